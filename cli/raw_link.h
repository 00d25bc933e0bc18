#pragma once

// A plain TCP connection speaking SMPP PDUs below the component, for the
// sub-commands that must see the engine's every PDU (replay, probe): the
// engine's own requests are answered here, and handed on too.

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "transport/smpp/smpp_pdu.h"

namespace talvo::cli {

struct SocketCloser {
  void operator()(const int* fd) const;
};
using Socket = std::unique_ptr<int, SocketCloser>;

// A connected socket, or none when nothing at host:port takes the
// connection; why then says why ("Connection refused").
Socket ConnectTo(const std::string& host, const std::string& port, std::string* why = nullptr);

class RawLink {
 public:
  using Clock = std::chrono::steady_clock;

  explicit RawLink(Socket socket) : m_socket(std::move(socket)) {}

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

  Socket m_socket;
  smpp::Decoder m_decoder;
  std::uint32_t m_nextSequence = 1;
  bool m_closed = false;
};

}  // namespace talvo::cli
