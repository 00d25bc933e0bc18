#pragma once

// Serves the session's metrics over plain HTTP at /metrics, on the driver's
// I/O thread: one short exchange per connection, each bounded in size and
// time, so that a stray client can hold nothing for long, and at most
// kMaxExchanges at once, so that scrapers (or anyone on the machine) can
// never starve the SMPP link of descriptors. A connection that has sent no
// whole request yet is idle: it is closed after requestTimeout, and the
// oldest idle one makes room for a new connection when all are taken, so
// that connections that say nothing cannot keep a scrape from being served.
// Only when every exchange is answering do new ones wait in the listen
// queue.

#include <asio.hpp>

#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <string>

namespace smpp {

class MetricsServer {
 public:
  // Listens at once on address (an IP and a port); throws
  // std::runtime_error naming the address when it cannot. body is called
  // for every scrape, on the I/O thread.
  MetricsServer(asio::io_context& io, const std::string& host, std::uint16_t port,
                std::function<std::string()> body,
                std::chrono::milliseconds requestTimeout = kRequestTimeout);
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  static constexpr std::size_t kMaxExchanges = 16;
  // A scraper sends its request at once; a connection gets this long to.
  static constexpr std::chrono::milliseconds kRequestTimeout{2000};

  asio::ip::tcp::endpoint Endpoint() const { return m_acceptor.local_endpoint(); }
  void Stop();

  // Shared with the exchanges, which outlive nothing but may outlive the
  // server: a stopped server's handlers do nothing.
  struct State {
    bool Alive = true;
    std::size_t Open = 0;  // exchanges under way
    bool Full = false;     // not accepting until one ends
    // Those still waiting for their request, oldest first: each closes
    // itself, and leaves this list, once it has one or goes.
    std::list<std::function<void()>> Idle;
  };

 private:
  void accept();
  void onAccepted(const asio::error_code& ec, asio::ip::tcp::socket socket);

  asio::ip::tcp::acceptor m_acceptor;
  std::function<std::string()> m_body;
  const std::chrono::milliseconds m_requestTimeout;
  std::shared_ptr<State> m_state;
};

}  // namespace smpp
