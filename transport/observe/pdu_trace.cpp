/*
 * Appends one line per PDU to the trace and renames the file once it has reached its size. Write
 * formats the line, passes it to write, counts the lines lost between a failure and the recovery,
 * and calls open again after a rename. A null m_file means that the trace has stopped, and later
 * calls return at once.
 */
#include "transport/observe/pdu_trace.h"

#include <fcntl.h>
#include <stdio_ext.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <stdexcept>

#include "transport/smpp/trace_line.h"

namespace smpp {

PduTrace::PduTrace(std::string path, std::uint64_t maxBytes, std::function<void(std::string)> tell)
    : m_path(std::move(path)),
      m_maxBytes(maxBytes),
      m_tell(tell ? std::move(tell) : [](std::string text) {
        std::fprintf(stderr, "talvoclient: %s\n", text.c_str());
      }) {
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
    // Saved before close, which may change errno. The descriptor is still ours here: only a
    // successful fdopen hands it to the stream.
    const int error = errno;
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("cannot open the trace file " + m_path + ": " +
                             (error == ELOOP ? std::string("it is a symbolic link")
                                             : std::string(std::strerror(error))));
  }
  std::error_code ignored;
  // An existing file's octets count too, so a restart does not put off the move.
  m_written = std::filesystem::file_size(m_path, ignored);
}

void PduTrace::Write(bool incoming, const std::string& session,
                     std::span<const std::uint8_t> octets) {
  if (!m_file) return;
  const std::string line = TraceLine(std::chrono::system_clock::now(), incoming, session, octets);
  if (!write(line)) {
    // errno is what write left behind; only the first loss of a run is told.
    if (m_lost++ == 0) failed(std::strerror(errno));
    return;
  }
  if (m_lost > 0) {
    m_tell("The trace " + m_path + " is written again; " + std::to_string(m_lost) +
           (m_lost == 1 ? " PDU was" : " PDUs were") + " left out of it");
    m_lost = 0;
  }
  // The size is tested after the line is in: with a limit of 1000, 950 written and a line of 80
  // give 1030, and the file moves.
  m_written += line.size();
  if (m_file != stderr && m_written >= m_maxBytes) {
    std::fclose(m_file);
    m_file = nullptr;
    std::error_code ignored;
    // Replaces an earlier ".1". Should it fail, open appends to the same file and counts its size,
    // so the next line written tries again.
    std::filesystem::rename(m_path, m_path + ".1", ignored);
    m_written = 0;
    try {
      open();
    } catch (const std::exception& e) {
      m_file = nullptr;  // the trace stops; the connection goes on
      m_tell(std::string(e.what()) + " after moving it to " + m_path +
             ".1: the trace stops; the connection goes on");
    }
  }
}

bool PduTrace::write(const std::string& line) {
  errno = 0;
  const bool whole = std::fwrite(line.data(), 1, line.size(), m_file) == line.size();
  // The line's octets leave now: a failure is seen at this line, and what a
  // failed write left in the buffer does not go out later, half a line.
  const bool flushed = std::fflush(m_file) == 0;
  if (whole && flushed) return true;
  if (errno == 0) errno = EIO;
  const int error = errno;
  __fpurge(m_file);
  std::clearerr(m_file);
  errno = error;
  return false;
}

void PduTrace::failed(const char* why) {
  m_tell("The trace " + m_path + " cannot be written (" + why +
         "): PDUs are left out of it until it can; the connection goes on");
}

}  // namespace smpp
