#pragma once

// A scriptable SMPP peer on plain sockets, for the tests of faulty and
// hostile engines and clients: it sends exactly the bytes a test chooses and
// reads what comes back, on 127.0.0.1, with every wait bounded.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "transport/smpp/smpp_pdu.h"

namespace peer {

using namespace std::chrono_literals;

// One TCP connection, either side.
class RawConnection {
 public:
  explicit RawConnection(int fd) : m_fd(fd) {}
  // Connects to 127.0.0.1:port.
  static RawConnection To(int port);
  ~RawConnection();
  RawConnection(RawConnection&& other) noexcept;
  RawConnection& operator=(RawConnection&&) = delete;

  void Send(std::span<const std::uint8_t> bytes);
  void Send(const smpp::Pdu& pdu) { Send(smpp::Encode(pdu)); }
  // Writes what the socket takes without waiting; the octets written.
  std::size_t SendSome(std::span<const std::uint8_t> bytes);
  // The next whole PDU, or nothing when none came within timeout (or the
  // peer closed).
  std::optional<smpp::Pdu> Read(std::chrono::milliseconds timeout = 10s);
  // True when the peer closed (or reset) the connection within timeout;
  // what it sent meanwhile is read and dropped.
  bool WaitClosed(std::chrono::milliseconds timeout = 10s);
  // True when a write fails because the peer is gone, within timeout, while
  // writing chunk over and over whenever the socket takes it (at most
  // maxBytes in all): a client or server that stops reading.
  bool FloodUntilRefused(std::span<const std::uint8_t> chunk, std::size_t maxBytes,
                         std::chrono::milliseconds timeout);

 private:
  int m_fd;
  smpp::Decoder m_decoder;
};

// A listening socket on 127.0.0.1 with a port of its own.
class RawListener {
 public:
  RawListener();
  ~RawListener();
  RawListener(const RawListener&) = delete;
  RawListener& operator=(const RawListener&) = delete;

  int Port() const { return m_port; }
  std::optional<RawConnection> Accept(std::chrono::milliseconds timeout = 10s);

 private:
  int m_fd = -1;
  int m_port = 0;
};

// The engine side of a login: reads a bind and answers it with OK.
bool AnswerBind(RawConnection& connection);

}  // namespace peer
