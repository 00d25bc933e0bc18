#pragma once

// Serves the session's metrics over plain HTTP at /metrics, on the driver's
// I/O thread: one short exchange per connection, each bounded in size and
// time, so that a stray client can hold nothing for long, and at most
// kMaxExchanges at once: beyond that connections wait in the listen queue,
// which takes none of the program's descriptors, so that scrapers (or
// anyone on the machine) can never starve the SMPP link of them.

#include <asio.hpp>

#include <functional>
#include <memory>
#include <string>

namespace smpp {

class MetricsServer {
 public:
  // Listens at once on address (an IP and a port); throws
  // std::runtime_error naming the address when it cannot. body is called
  // for every scrape, on the I/O thread.
  MetricsServer(asio::io_context& io, const std::string& host, std::uint16_t port,
                std::function<std::string()> body);
  ~MetricsServer();
  MetricsServer(const MetricsServer&) = delete;
  MetricsServer& operator=(const MetricsServer&) = delete;

  static constexpr std::size_t kMaxExchanges = 16;

  asio::ip::tcp::endpoint Endpoint() const { return m_acceptor.local_endpoint(); }
  void Stop();

  // Shared with the exchanges, which outlive nothing but may outlive the
  // server: a stopped server's handlers do nothing.
  struct State {
    bool Alive = true;
    std::size_t Open = 0;  // exchanges under way
    bool Full = false;     // not accepting until one ends
  };

 private:
  void accept();
  void onAccepted(const asio::error_code& ec, asio::ip::tcp::socket socket);

  asio::ip::tcp::acceptor m_acceptor;
  std::function<std::string()> m_body;
  std::shared_ptr<State> m_state;
};

}  // namespace smpp
