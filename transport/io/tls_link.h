#pragma once

// SMPP over TLS for a program that speaks PDUs itself, one call at a time
// (talvo-sms probe): a connected socket taken over, the handshake and the
// checks of the engine's certificate as the library makes them (tls.h), and
// reads and writes that wait no longer than asked. The header names no
// asio, so that the command line, which may include none, can use it.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <variant>

#include "transport/io/library_settings.h"

namespace smpp {

class TlsLink {
 public:
  // Takes over fd, a connected TCP socket (closed when this fails too), and
  // shakes hands within timeout, the engine's certificate checked for name
  // unless tls says not to. The link, or what went wrong in words.
  static std::variant<std::unique_ptr<TlsLink>, std::string> Open(
      int fd, const TlsSettings& tls, const std::string& name, std::chrono::milliseconds timeout);
  ~TlsLink();
  TlsLink(const TlsLink&) = delete;
  TlsLink& operator=(const TlsLink&) = delete;

  // All of octets, within timeout; false when the connection is gone (it is
  // closed when the time ran out).
  bool Write(std::span<const std::uint8_t> octets, std::chrono::milliseconds timeout);
  // Octets that came within timeout, at most into's size: how many; 0 when
  // the time ran out or the connection closed (Closed() says which).
  std::size_t Read(std::span<std::uint8_t> into, std::chrono::milliseconds timeout);
  bool Closed() const;

 private:
  struct State;
  explicit TlsLink(std::unique_ptr<State> state);

  std::unique_ptr<State> m_state;
};

}  // namespace smpp
