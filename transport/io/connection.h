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

#include "transport/io/library_settings.h"
#include "transport/io/link_stream.h"
#include "transport/smpp/session_pool.h"

namespace smpp {

class Connection {
 public:
  // tls, when given, outlives the connection. afterEvent runs after every
  // call into the session; warn tells the owner what it should know of the
  // link (a certificate left unverified).
  Connection(asio::io_context& io, asio::ssl::context* tls, const LibrarySettings& settings,
             SessionPool& session, std::size_t link, std::function<void()> afterEvent,
             std::function<void(std::string)> warn);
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
  // The steps of an opening, each ignoring what an earlier opening left.
  void onResolved(std::uint64_t generation, const std::string& host, const asio::error_code& ec,
                  const asio::ip::tcp::resolver::results_type& found);
  void onConnected(std::uint64_t generation, const std::string& host, const asio::error_code& ec);
  void onHandshake(std::uint64_t generation, const std::string& name, const asio::error_code& ec);
  void opened();

  void onRead(std::uint64_t generation, const asio::error_code& ec, std::size_t n);
  void onWritten(std::uint64_t generation, const asio::error_code& ec);
  void startRead();
  void startWrite();
  bool outputFull() const;
  void pauseReading();
  void armStallTimer();
  bool socketOpen();

  asio::io_context& m_io;
  asio::ssl::context* const m_tlsContext;
  const LibrarySettings& m_settings;
  SessionPool& m_session;
  const std::size_t m_link;
  const std::function<void()> m_afterEvent;
  const std::function<void(std::string)> m_warn;

  asio::ip::tcp::resolver m_resolver;
  std::shared_ptr<LinkStream> m_stream;  // this opening's; null before the first
  std::uint64_t m_generation = 0;        // a new one per opening and closing
  std::vector<std::uint8_t> m_readBuffer;
  std::vector<std::uint8_t> m_writing;
  bool m_writeInFlight = false;
  bool m_readPaused = false;  // until the writes catch up (OutputLimit)
  Clock::time_point m_lastWriteProgress{};
  asio::steady_timer m_stallTimer;
};

}  // namespace smpp
