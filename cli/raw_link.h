#pragma once

// A connection speaking SMPP PDUs below the component, plain TCP or TLS
// over it, for the sub-commands that must see the engine's every PDU
// (replay, probe): the engine's own requests are answered here, and handed
// on too.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <variant>

#include "transport/io/tls_link.h"  // and the TLS settings it takes
#include "transport/smpp/smpp_pdu.h"

namespace talvo::cli {

struct SocketCloser {
  void operator()(const int* fd) const;
};
using Socket = std::unique_ptr<int, SocketCloser>;

// A connected socket, or none when nothing at host:port takes the
// connection; why then says why ("Connection refused").
Socket ConnectTo(const std::string& host, const std::string& port, std::string* why = nullptr);

class RawLink;

// TLS on a connected socket, its handshake and the engine's certificate
// checked as the library does (for tls.ServerName, else host): the link, or
// what went wrong in words.
std::variant<RawLink, std::string> StartTls(Socket socket, const smpp::TlsSettings& tls,
                                            const std::string& host,
                                            std::chrono::milliseconds timeout);

class RawLink {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RawLink(Socket socket) : m_socket(std::move(socket)) {}
  explicit RawLink(std::unique_ptr<smpp::TlsLink> tls) : m_tls(std::move(tls)) {}

  // Sends a request with the next sequence number, which it returns; 0
  // when the connection is gone.
  std::uint32_t Send(smpp::Pdu pdu);
  // The next PDU from the engine within timeout, or nothing (the time ran
  // out, or the connection closed: Closed() says which). enquire_link,
  // deliver_sm and unbind are answered before they are handed on.
  std::optional<smpp::Pdu> Next(Clock::duration timeout);
  bool Closed() const { return m_closed; }

 private:
  bool write(const smpp::Pdu& pdu);

  // Octets that came within timeout; 0 when the time ran out or the
  // connection closed (m_closed then).
  std::size_t receive(std::span<std::uint8_t> into, Clock::duration timeout);

  Socket m_socket;                       // plain TCP
  std::unique_ptr<smpp::TlsLink> m_tls;  // or TLS
  smpp::Decoder m_decoder;
  std::uint32_t m_nextSequence = 1;
  bool m_closed = false;
};

}  // namespace talvo::cli
