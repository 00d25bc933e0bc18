#pragma once

// The PDU trace file: a line for every PDU (see trace_line.h), written on
// the I/O thread; past its size it moves to PATH.1 and starts again. "-"
// writes to standard error.

#include <cstdint>
#include <cstdio>
#include <span>
#include <string>

namespace smpp {

class PduTrace {
 public:
  // Throws std::runtime_error naming the file when it cannot be opened.
  PduTrace(std::string path, std::uint64_t maxBytes);
  ~PduTrace();
  PduTrace(const PduTrace&) = delete;
  PduTrace& operator=(const PduTrace&) = delete;

  void Write(bool incoming, const std::string& session, std::span<const std::uint8_t> octets);

 private:
  void open();

  const std::string m_path;
  const std::uint64_t m_maxBytes;
  std::FILE* m_file = nullptr;
  std::uint64_t m_written = 0;
};

}  // namespace smpp
