#include "transport/observe/pdu_trace.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "transport/smpp/trace_line.h"

namespace smpp {

PduTrace::PduTrace(std::string path, std::uint64_t maxBytes)
    : m_path(std::move(path)), m_maxBytes(maxBytes) {
  open();
}

PduTrace::~PduTrace() {
  if (m_file && m_file != stderr) std::fclose(m_file);
}

void PduTrace::open() {
  if (m_path == "-") {
    m_file = stderr;
    return;
  }
  m_file = std::fopen(m_path.c_str(), "a");
  if (!m_file) {
    throw std::runtime_error("cannot open the trace file " + m_path + ": " + std::strerror(errno));
  }
  std::error_code ignored;
  m_written = std::filesystem::file_size(m_path, ignored);
}

void PduTrace::Write(bool incoming, const std::string& session,
                     std::span<const std::uint8_t> octets) {
  if (!m_file) return;
  const std::string line = TraceLine(std::chrono::system_clock::now(), incoming, session, octets);
  std::fwrite(line.data(), 1, line.size(), m_file);
  std::fflush(m_file);
  m_written += line.size();
  if (m_file != stderr && m_written >= m_maxBytes) {
    std::fclose(m_file);
    m_file = nullptr;
    std::error_code ignored;
    std::filesystem::rename(m_path, m_path + ".1", ignored);
    m_written = 0;
    try {
      open();
    } catch (const std::exception&) {
      m_file = nullptr;  // the trace stops; the connection goes on
    }
  }
}

}  // namespace smpp
