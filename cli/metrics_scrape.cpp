/*
 * Finds the metrics endpoint from the text of a note, fetches its page over a plain socket and
 * reads counters out of it. The address parsed from the note is what ScrapeMetrics connects to,
 * and the body it returns is what the counting functions scan, line by line. Nothing here keeps
 * state between calls. An address that does not parse or a fetch that fails comes back as an empty
 * optional, while a sample that does not parse is passed over and the scan goes on.
 */
#include "cli/metrics_scrape.h"

#include <algorithm>

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <charconv>
#include <chrono>

namespace talvo::cli {

std::optional<MetricsAddress> MetricsAddressIn(std::string_view note) {
  constexpr std::string_view kHead = "Metrics are served at http://";
  constexpr std::string_view kTail = "/metrics";
  if (!note.starts_with(kHead) || !note.ends_with(kTail)) return std::nullopt;
  std::string_view hostPort = note.substr(kHead.size(), note.size() - kHead.size() - kTail.size());
  // The last colon, since an IPv6 host has its own: [::1]:9090 splits into [::1] and 9090, and the
  // brackets come off below because a numeric lookup takes the bare address.
  const auto colon = hostPort.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  MetricsAddress at;
  std::string_view host = hostPort.substr(0, colon);
  if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
    host = host.substr(1, host.size() - 2);
  }
  at.Host = std::string(host);
  const std::string_view port = hostPort.substr(colon + 1);
  // Port has 16 bits, so from_chars refuses 70000 as out of range; 0 parses but names no port to
  // connect to.
  if (std::from_chars(port.data(), port.data() + port.size(), at.Port).ec != std::errc() ||
      at.Port == 0) {
    return std::nullopt;
  }
  return at;
}

std::optional<std::uint64_t> CounterIn(std::string_view page, std::string_view name) {
  std::optional<std::uint64_t> sum;
  while (!page.empty()) {
    const auto end = page.find('\n');
    const std::string_view line = page.substr(0, end);
    page = end == std::string_view::npos ? std::string_view() : page.substr(end + 1);
    if (!line.starts_with(name) || line.size() == name.size()) continue;
    const char after = line[name.size()];
    if (after != ' ' && after != '{') continue;  // another metric with this prefix
    // The last space, as a label's value may contain some.
    const auto space = line.rfind(' ');
    double value = 0;
    const std::string_view number = line.substr(space + 1);
    if (std::from_chars(number.data(), number.data() + number.size(), value).ec != std::errc()) {
      continue;
    }
    // Parsed as a double because the format allows 1e+06 for a count. sum stays empty until the
    // first sample, so a counter at 0 differs from one the page lacks.
    sum = sum.value_or(0) + static_cast<std::uint64_t>(value);
  }
  return sum;
}

namespace {

// The value of a line's session label (sessions=N); none without one.
std::optional<std::size_t> sessionLabel(std::string_view line) {
  constexpr std::string_view kLabel = "session=\"";
  const auto label = line.find(kLabel);
  if (label == std::string_view::npos) return std::nullopt;
  std::size_t session = 0;
  const char* from = line.data() + label + kLabel.size();
  // The number becomes a vector index in the callers, so the limit of 64 keeps an odd label from
  // making them resize to a huge length.
  if (std::from_chars(from, line.data() + line.size(), session).ec != std::errc() ||
      session >= 64) {
    return std::nullopt;
  }
  return session;
}

// Each line of page in turn.
template <typename Fn>
void eachLine(std::string_view page, Fn fn) {
  while (!page.empty()) {
    const auto end = page.find('\n');
    fn(page.substr(0, end));
    page = end == std::string_view::npos ? std::string_view() : page.substr(end + 1);
  }
}

}  // namespace

std::vector<std::uint64_t> CounterBySession(std::string_view page, std::string_view name) {
  std::vector<std::uint64_t> bySession;
  eachLine(page, [&](std::string_view line) {
    if (!line.starts_with(name) || line.size() == name.size() || line[name.size()] != '{') return;
    const auto session = sessionLabel(line);
    const auto space = line.rfind(' ');
    double value = 0;
    if (!session || space == std::string_view::npos ||
        std::from_chars(line.data() + space + 1, line.data() + line.size(), value).ec !=
            std::errc()) {
      return;
    }
    // Samples of 5 for session 0 and 7 for session 2 give 5, 0, 7: resize fills the gap with
    // zeros.
    if (bySession.size() <= *session) bySession.resize(*session + 1);
    bySession[*session] += static_cast<std::uint64_t>(value);
  });
  return bySession;
}

std::size_t BoundSessionsIn(std::string_view page) {
  // Flags rather than a count, so two matching lines of one session count once.
  std::vector<bool> bound;
  eachLine(page, [&](std::string_view line) {
    if (!line.starts_with("talvo_link_state{") || !line.ends_with(" 1") ||
        line.find("state=\"bound\"") == std::string_view::npos) {
      return;
    }
    if (const auto session = sessionLabel(line)) {
      if (bound.size() <= *session) bound.resize(*session + 1);
      bound[*session] = true;
    }
  });
  return static_cast<std::size_t>(std::count(bound.begin(), bound.end(), true));
}

std::optional<std::string> ScrapeMetrics(const MetricsAddress& at) {
  addrinfo hints{};
  hints.ai_socktype = SOCK_STREAM;
  // Numeric only: no name is looked up, so no resolver can hold this up.
  hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
  addrinfo* found = nullptr;
  if (::getaddrinfo(at.Host.c_str(), std::to_string(at.Port).c_str(), &hints, &found) != 0) {
    return std::nullopt;
  }
  const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
  const bool connected = fd >= 0 && ::connect(fd, found->ai_addr, found->ai_addrlen) == 0;
  ::freeaddrinfo(found);
  if (!connected) {
    if (fd >= 0) ::close(fd);
    return std::nullopt;
  }
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: " + at.Host + "\r\n\r\n";
  std::string answer;
  if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
      static_cast<ssize_t>(request.size())) {
    // One deadline for the whole answer: each poll waits only for what is left of it, so bytes
    // trickling in cannot stretch it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(200);
    char chunk[16384];
    for (;;) {
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      pollfd p{fd, POLLIN, 0};
      if (left.count() <= 0 || ::poll(&p, 1, static_cast<int>(left.count())) <= 0) break;
      const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
      if (n <= 0) break;  // the endpoint closes after its answer
      answer.append(chunk, static_cast<std::size_t>(n));
    }
  }
  ::close(fd);
  const auto body = answer.find("\r\n\r\n");
  // An answer left empty by a failed send ends here too, as it has no status line.
  if (answer.rfind("HTTP/1.1 200", 0) != 0 || body == std::string::npos) return std::nullopt;
  return answer.substr(body + 4);
}

}  // namespace talvo::cli
