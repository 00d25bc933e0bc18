#pragma once

// The TCP (or TLS) connection of one link of a session, run on the driver's
// I/O thread: it opens, feeds what it reads to the session, writes what the
// session has for its link, and bounds what waits to be written. Every
// handler belongs to one opening: a closed or reopened connection ignores
// the handlers of the last one.

#include <asio.hpp>

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "transport/io/tls.h"
#include "transport/smpp/session.h"

namespace smpp {

class Connection {
 public:
  // tls, when given, outlives the connection. afterEvent runs after every
  // call into the session.
  Connection(asio::io_context& io, asio::ssl::context* tls, const SessionSettings& settings,
             Session& session, std::size_t link, std::function<void()> afterEvent);
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  void Open(const Login& login);
  // At once; lastWords are written first when the socket takes them at once.
  void Close(std::span<const std::uint8_t> lastWords);
  bool IsOpen();
  // Starts writing what the session has for this link; drops it when the
  // connection is closed.
  void Flush();

 private:
  void secure(std::uint64_t generation, const std::string& host);
  void startRead();
  void startWrite();
  bool outputFull() const;
  void pauseReading();
  void armStallTimer();
  // The TLS stream's socket, or the plain one.
  asio::ip::tcp::socket& socket();

  asio::io_context& m_io;
  asio::ssl::context* const m_tlsContext;
  const SessionSettings& m_settings;
  Session& m_session;
  const std::size_t m_link;
  const std::function<void()> m_afterEvent;

  asio::ip::tcp::resolver m_resolver;
  asio::ip::tcp::socket m_socket;    // plain TCP
  std::shared_ptr<TlsStream> m_tls;  // over TLS: this opening's stream
  std::uint64_t m_generation = 0;    // a new one per opening and closing
  std::vector<std::uint8_t> m_readBuffer;
  std::vector<std::uint8_t> m_writing;
  bool m_writeInFlight = false;
  bool m_readPaused = false;  // until the writes catch up (OutputLimit)
  Clock::time_point m_lastWriteProgress{};
  asio::steady_timer m_stallTimer;
};

}  // namespace smpp
