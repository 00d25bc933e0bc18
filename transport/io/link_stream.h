#pragma once

// One opening's byte stream: plain TCP, or TLS over it, read and written
// the same way. A new one is made for every opening, held by the handlers
// of its own operations, so a closed stream outlives what it still has in
// flight.

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <utility>
#include <variant>

#include "transport/io/tls.h"

namespace smpp {

class LinkStream {
 public:
  // tls: null for plain TCP.
  LinkStream(asio::io_context& io, asio::ssl::context* tls) : m_stream(plainOrTls(io, tls)) {}

  // The TCP socket beneath either kind.
  asio::ip::tcp::socket& Socket() {
    if (auto* tls = Tls()) return tls->next_layer();
    return std::get<asio::ip::tcp::socket>(m_stream);
  }
  // Null over plain TCP.
  TlsStream* Tls() { return std::get_if<TlsStream>(&m_stream); }

  template <class Buffers, class Handler>
  void AsyncReadSome(const Buffers& buffers, Handler&& handler) {
    std::visit([&](auto& s) { s.async_read_some(buffers, std::forward<Handler>(handler)); },
               m_stream);
  }
  template <class Buffers, class Handler>
  void AsyncWrite(const Buffers& buffers, Handler&& handler) {
    std::visit([&](auto& s) { asio::async_write(s, buffers, std::forward<Handler>(handler)); },
               m_stream);
  }

 private:
  using Stream = std::variant<asio::ip::tcp::socket, TlsStream>;
  static Stream plainOrTls(asio::io_context& io, asio::ssl::context* tls) {
    if (tls) return Stream(std::in_place_type<TlsStream>, io, *tls);
    return Stream(std::in_place_type<asio::ip::tcp::socket>, io);
  }

  Stream m_stream;
};

}  // namespace smpp
