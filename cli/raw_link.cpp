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
    Socket socket(new int(fd));
    if (::connect(fd, a->ai_addr, a->ai_addrlen) == 0) return socket;
    if (why) *why = std::strerror(errno);
  }
  return nullptr;
}

bool RawLink::write(const smpp::Pdu& pdu) {
  if (m_closed) return false;
  const auto octets = smpp::Encode(pdu);
  std::size_t done = 0;
  while (done < octets.size()) {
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
  pdu.Sequence = m_nextSequence++;
  return write(pdu) ? pdu.Sequence : 0;
}

std::optional<smpp::Pdu> RawLink::Next(Clock::duration timeout) {
  const auto deadline = Clock::now() + timeout;
  for (;;) {
    const smpp::DecodeResult r = m_decoder.Next();
    if (r.Status == smpp::DecodeStatus::Complete) {
      const smpp::Pdu& pdu = r.Pdu;
      std::uint32_t answer = 0;
      if (pdu.CommandId == smpp::kDeliverSm) answer = smpp::kDeliverSmResp;
      if (pdu.CommandId == smpp::kEnquireLink) answer = smpp::kEnquireLinkResp;
      if (pdu.CommandId == smpp::kUnbind) answer = smpp::kUnbindResp;
      if (answer) write(smpp::HeaderOnly(answer, pdu.Sequence));
      return pdu;
    }
    if (r.Status == smpp::DecodeStatus::Recoverable) {
      write(smpp::HeaderOnly(smpp::kGenericNack, r.Pdu.Sequence, r.ErrorStatus));
      continue;
    }
    if (r.Status == smpp::DecodeStatus::Fatal || m_closed) {
      m_closed = true;
      return std::nullopt;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    if (left.count() <= 0) return std::nullopt;
    pollfd fd{*m_socket, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(std::min<long long>(left.count(), 1000))) <= 0) continue;
    std::uint8_t buffer[65536];
    const ssize_t n = ::recv(*m_socket, buffer, sizeof buffer, 0);
    if (n <= 0) {
      m_closed = true;
      return std::nullopt;
    }
    m_decoder.Feed(std::span(buffer, static_cast<std::size_t>(n)));
  }
}

}  // namespace talvo::cli
