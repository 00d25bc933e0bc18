#pragma once

// The PDU trace file: a line for every PDU (see trace_line.h), written on
// the I/O thread; past its size it moves to PATH.1 and starts again. "-"
// writes to standard error. A write that fails (a full disk) is told once,
// and so is the first that works again, with the lines left out between.

#include <cstdint>
#include <cstdio>
#include <functional>
#include <span>
#include <string>

namespace smpp {

class PduTrace {
 public:
  // Throws std::runtime_error naming the file when it cannot be opened.
  // tell hears what the trace cannot do (without it: standard error).
  PduTrace(std::string path, std::uint64_t maxBytes, std::function<void(std::string)> tell = {});
  ~PduTrace();
  PduTrace(const PduTrace&) = delete;
  PduTrace& operator=(const PduTrace&) = delete;

  void Write(bool incoming, const std::string& session, std::span<const std::uint8_t> octets);

 private:
  void open();
  // False when the line did not go whole.
  bool write(const std::string& line);
  void failed(const char* why);

  const std::string m_path;
  const std::uint64_t m_maxBytes;
  const std::function<void(std::string)> m_tell;
  std::FILE* m_file = nullptr;
  std::uint64_t m_written = 0;
  std::uint64_t m_lost = 0;  // lines left out since the last write that failed
};

}  // namespace smpp
