/*
 * Plays either end of an SMPP link on plain loopback sockets, so that a test decides which bytes
 * go out and when. A connection comes from RawConnection::To or from a listener's Accept, and owns
 * its descriptor until it is destroyed or moved from. Received bytes go through the connection's
 * decoder, which keeps partial PDUs between calls to Read. Timed waits work against a steady-clock
 * deadline, so that several partial reads share one timeout.
 */
#include "tests/integration/raw_peer.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <stdexcept>
#include <string>

namespace peer {
namespace {

using Clock = std::chrono::steady_clock;

// Port and address go in network byte order; port 0 lets the kernel choose a free port at bind.
sockaddr_in loopback(int port) {
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return address;
}

// Waits for events on fd until the deadline; true when they came.
bool waitFor(int fd, short events, Clock::time_point deadline) {
  // The time left is worked out anew each round, so a signal that interrupts poll does not restart
  // the timeout. It is cut to whole milliseconds: with less than 1 ms left the wait is over.
  for (;;) {
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
    if (left <= 0) return false;
    pollfd p{fd, events, 0};
    const int n = ::poll(&p, 1, static_cast<int>(left));
    // Also true for an error or hangup, which poll reports unasked; the caller's next socket call
    // then shows which it was.
    if (n > 0) return true;
    if (n < 0 && errno != EINTR) return false;
  }
}

}  // namespace

RawConnection RawConnection::To(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) throw std::runtime_error("socket failed");
  const sockaddr_in address = loopback(port);
  if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    throw std::runtime_error("cannot connect to 127.0.0.1:" + std::to_string(port));
  }
  // Small PDUs go out at once instead of being held back until earlier data is acknowledged.
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return RawConnection(fd);
}

RawConnection::~RawConnection() {
  if (m_fd >= 0) ::close(m_fd);
}

RawConnection::RawConnection(RawConnection&& other) noexcept
    : m_fd(other.m_fd), m_decoder(std::move(other.m_decoder)) {
  // Leaves the source without a descriptor, so that its destructor does not close the one now
  // owned here.
  other.m_fd = -1;
}

void RawConnection::Send(std::span<const std::uint8_t> bytes) {
  while (!bytes.empty()) {
    // MSG_NOSIGNAL turns writing to a closed peer into an error return, where SIGPIPE would end
    // the test program.
    const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      waitFor(m_fd, POLLOUT, Clock::now() + 10s);
      continue;
    }
    if (n <= 0) throw std::runtime_error("send failed");
    // send may take only a part: of 100 bytes with 60 taken, the next round offers the last 40.
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
}

// Never blocks. Zero stands both for a full socket buffer and for a failed send, so the caller
// cannot tell them apart.
std::size_t RawConnection::SendSome(std::span<const std::uint8_t> bytes) {
  const ssize_t n = ::send(m_fd, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
  return n > 0 ? static_cast<std::size_t>(n) : 0;
}

std::optional<smpp::Pdu> RawConnection::Read(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The decoder is asked before the socket, because one recv may have brought several PDUs;
    // waiting first could time out with a whole PDU already here.
    smpp::DecodeResult r = m_decoder.Next();
    if (r.Status == smpp::DecodeStatus::Complete) return r.Pdu;
    // Undecodable bytes give the same empty result as a timeout or a closed link.
    if (r.Status != smpp::DecodeStatus::NeedMore) return std::nullopt;
    if (!waitFor(m_fd, POLLIN, deadline)) return std::nullopt;
    std::uint8_t buffer[65536];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    if (n <= 0) return std::nullopt;
    m_decoder.Feed(std::span(buffer, static_cast<std::size_t>(n)));
  }
}

// Throws away whatever arrives while waiting, so PDUs that matter must be taken with Read first.
bool RawConnection::WaitClosed(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    if (!waitFor(m_fd, POLLIN, deadline)) return false;
    std::uint8_t buffer[65536];
    const ssize_t n = ::recv(m_fd, buffer, sizeof buffer, 0);
    // A reset or other hard error counts as closed, just like an orderly end of stream.
    if (n == 0 || (n < 0 && errno != EINTR && errno != EAGAIN)) return true;
  }
}

bool RawConnection::FloodUntilRefused(std::span<const std::uint8_t> chunk, std::size_t maxBytes,
                                      std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::size_t sent = 0;
  while (Clock::now() < deadline) {
    // After maxBytes nothing more is sent, but the loop goes on watching for the close until the
    // deadline. The last send may go past the limit by less than one chunk.
    if (sent < maxBytes) {
      const ssize_t n = ::send(m_fd, chunk.data(), chunk.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      if (n > 0) {
        sent += static_cast<std::size_t>(n);
        continue;
      }
      if (n < 0 && errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return true;
    }
    // Full (or done): the peer's closing shows as an error on the socket.
    pollfd p{m_fd, POLLOUT, 0};
    // POLLERR and POLLHUP are reported though only POLLOUT is asked for. The 50 ms limit lets the
    // loop check its deadline while the buffer stays full.
    if (::poll(&p, 1, 50) > 0 && (p.revents & (POLLERR | POLLHUP))) return true;
  }
  return false;
}

RawListener::RawListener() {
  m_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (m_fd < 0) throw std::runtime_error("socket failed");
  sockaddr_in address = loopback(0);
  socklen_t length = sizeof address;
  // getsockname replaces port 0 in address with the port the kernel chose. The descriptor is
  // closed by hand on failure, since a destructor does not run for an object whose constructor
  // throws.
  if (::bind(m_fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(m_fd, 8) != 0 ||
      ::getsockname(m_fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    ::close(m_fd);
    throw std::runtime_error("cannot listen on 127.0.0.1");
  }
  m_port = ntohs(address.sin_port);
}

RawListener::~RawListener() { ::close(m_fd); }

std::optional<RawConnection> RawListener::Accept(std::chrono::milliseconds timeout) {
  // Waiting in poll first puts a time limit on accept4, which would otherwise block until a client
  // came.
  if (!waitFor(m_fd, POLLIN, Clock::now() + timeout)) return std::nullopt;
  const int fd = ::accept4(m_fd, nullptr, nullptr, SOCK_CLOEXEC);
  if (fd < 0) return std::nullopt;
  return RawConnection(fd);
}

// Takes the next PDU whatever it is, and returns false without answering unless it is a
// bind_transceiver. The answer repeats the request's sequence number, by which SMPP pairs the two.
bool AnswerBind(RawConnection& connection) {
  const auto bind = connection.Read();
  if (!bind || bind->CommandId != smpp::kBindTransceiver) return false;
  smpp::Pdu resp = smpp::HeaderOnly(smpp::kBindTransceiverResp, bind->Sequence);
  resp.SystemId = "rogue";
  connection.Send(resp);
  return true;
}

}  // namespace peer
