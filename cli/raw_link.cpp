/*
 * Opens a TCP connection, puts TLS on it if asked, and exchanges PDUs over either. A socket from
 * ConnectTo goes into a RawLink directly or through StartTls; from there only write and receive
 * tell the two apart. They share m_closed: once it is set nothing more is written, though Next
 * still hands on complete PDUs the decoder already holds.
 */
#include "cli/raw_link.h"

#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace talvo::cli {

void SocketCloser::operator()(const int* fd) const {
  ::close(*fd);
  delete fd;
}

Socket ConnectTo(const std::string& host, const std::string& port, std::string* why) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* found = nullptr;
  if (const int failed = ::getaddrinfo(host.c_str(), port.c_str(), &hints, &found)) {
    if (why) *why = std::string("cannot resolve ") + host + ": " + ::gai_strerror(failed);
    return nullptr;
  }
  std::unique_ptr<addrinfo, decltype(&::freeaddrinfo)> list(found, &::freeaddrinfo);
  for (const addrinfo* a = found; a; a = a->ai_next) {
    const int fd = ::socket(a->ai_family, a->ai_socktype | SOCK_CLOEXEC, a->ai_protocol);
    if (fd < 0) {
      if (why) *why = std::strerror(errno);
      continue;
    }
    // Owned before connecting, so a refused attempt closes its descriptor when the round ends,
    // after errno was read.
    Socket socket(new int(fd));
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return socket;
    // A later address may still succeed and leaves this text in place: why counts only when null
    // is returned.
    if (why) *why = std::strerror(errno);
  }
  return nullptr;
}

std::variant<RawLink, std::string> StartTls(Socket socket, const smpp::TlsSettings& tls,
                                            const std::string& host,
                                            std::chrono::milliseconds timeout) {
  const int fd = *socket;
  // Frees the int alone; letting the Socket's closer run would close the descriptor as well.
  delete socket.release();  // the descriptor is the TLS link's now
  auto opened =
      smpp::TlsLink::Open(fd, tls, tls.ServerName.empty() ? host : tls.ServerName, timeout);
  if (auto* why = std::get_if<std::string>(&opened)) return std::move(*why);
  return RawLink(std::move(std::get<std::unique_ptr<smpp::TlsLink>>(opened)));
}

// How long a write may wait for the engine to read.
constexpr std::chrono::seconds kWriteWait{10};

bool RawLink::write(const smpp::Pdu& pdu) {
  if (m_closed) return false;
  const auto octets = smpp::Encode(pdu);
  if (m_tls) {
    m_closed = !m_tls->Write(octets, kWriteWait);
    return !m_closed;
  }
  std::size_t done = 0;
  while (done < octets.size()) {
    // send may take only part of the octets, hence done. MSG_NOSIGNAL makes a broken connection an
    // error here instead of a SIGPIPE, which by default ends the process.
    const ssize_t n = ::send(*m_socket, octets.data() + done, octets.size() - done, MSG_NOSIGNAL);
    if (n <= 0) {
      m_closed = true;
      return false;
    }
    done += static_cast<std::size_t>(n);
  }
  return true;
}

std::uint32_t RawLink::Send(smpp::Pdu pdu) {
  // Numbers start at 1, which leaves 0 to mean failure; a failed write still uses its number up.
  pdu.Sequence = m_nextSequence++;
  return write(pdu) ? pdu.Sequence : 0;
}

std::optional<smpp::Pdu> RawLink::Next(Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    // The decoder is asked before the socket: one read may hold several PDUs, and they come out
    // one a call, even with a zero timeout.
    const smpp::DecodeResult r = m_decoder.Next();
    if (r.Status == smpp::DecodeStatus::Complete) {
      const smpp::Pdu& pdu = r.Pdu;
      std::uint32_t answer = 0;
      if (pdu.CommandId == smpp::kDeliverSm) answer = smpp::kDeliverSmResp;
      if (pdu.CommandId == smpp::kDataSm) answer = smpp::kDataSmResp;
      if (pdu.CommandId == smpp::kEnquireLink) answer = smpp::kEnquireLinkResp;
      if (pdu.CommandId == smpp::kUnbind) answer = smpp::kUnbindResp;
      if (answer) write(smpp::HeaderOnly(answer, pdu.Sequence));
      return pdu;
    }
    if (r.Status == smpp::DecodeStatus::Recoverable) {
      // Refused but not handed on; the wait goes on under the same deadline.
      write(smpp::HeaderOnly(smpp::kGenericNack, r.Pdu.Sequence, r.ErrorStatus));
      continue;
    }
    if (r.Status == smpp::DecodeStatus::Fatal || m_closed) {
      m_closed = true;
      return std::nullopt;
    }
    const auto left = deadline - Clock::now();
    if (left <= Clock::duration::zero()) return std::nullopt;
    std::uint8_t buffer[65536];
    const std::size_t n = receive(buffer, left);
    if (m_closed) return std::nullopt;
    if (n) m_decoder.Feed(std::span(buffer, n));
  }
}

std::size_t RawLink::receive(std::span<std::uint8_t> into, Clock::duration timeout) {
  // At most a second a read. Next loops to its deadline, so 2.5 s become waits of about 1000, 1000
  // and 500 ms.
  const auto wait = std::min<long long>(
      std::chrono::duration_cast<std::chrono::milliseconds>(timeout).count(), 1000);
  if (m_tls) {
    const std::size_t n = m_tls->Read(into, std::chrono::milliseconds(wait));
    // No octets may just mean the time ran out, so the TLS link is asked which it was.
    m_closed = !n && m_tls->Closed();
    return n;
  }
  pollfd fd{*m_socket, POLLIN, 0};
  if (::poll(&fd, 1, static_cast<int>(wait)) <= 0) return 0;
  const ssize_t n = ::recv(*m_socket, into.data(), into.size(), 0);
  if (n <= 0) {
    m_closed = true;
    return 0;
  }
  return static_cast<std::size_t>(n);
}

}  // namespace talvo::cli
