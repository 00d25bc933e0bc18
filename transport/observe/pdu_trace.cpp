/*
 * Appends one formatted line per PDU to a stream and flushes it at once. When the byte count
 * reaches the limit, Write closes the file, renames it and calls the same open() as the
 * constructor; a failure there throws at construction but later only ends the trace.
 */
#include "transport/observe/pdu_trace.h"

#include <fcntl.h>
#include <unistd.h>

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
  // For its owner alone (it holds numbers and texts), and never through a
  // symlink planted at its path.
  const int fd =
      ::open(m_path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_NOFOLLOW | O_CLOEXEC, 0600);
  m_file = fd < 0 ? nullptr : ::fdopen(fd, "a");
  if (!m_file) {
    // Saved first, since close() may overwrite errno.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot open the trace file " + m_path + ": " +
                             (error == ELOOP ? std::string("it is a symbolic link")
                                             : std::string(std::strerror(error))));
  }
  std::error_code ignored;
  // The file is opened for appending, so what it already holds counts towards the limit.
  m_written = std::filesystem::file_size(m_path, ignored);
}

void PduTrace::Write(bool incoming, const std::string& session,
                     std::span<const std::uint8_t> octets) {
  if (!m_file) return;
  const std::string line = TraceLine(std::chrono::system_clock::now(), incoming, session, octets);
  std::fwrite(line.data(), 1, line.size(), m_file);
  std::fflush(m_file);
  m_written += line.size();
  // Checked after the write, so a line is not split between files and the last one may pass the
  // limit.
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
