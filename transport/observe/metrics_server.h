#pragma once

// Serves the session's metrics over plain HTTP at /metrics, on the driver's
// I/O thread: one short exchange per connection, each bounded in size and
// time, so that a stray client can hold nothing for long.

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

  asio::ip::tcp::endpoint Endpoint() const { return m_acceptor.local_endpoint(); }
  void Stop();

 private:
  void accept();

  asio::ip::tcp::acceptor m_acceptor;
  std::function<std::string()> m_body;
  std::shared_ptr<bool> m_alive;  // handlers of a stopped server do nothing
};

}  // namespace smpp
