// The metrics endpoint serves scrapes while connections that say nothing
// hold every place it has: they make room, the scrape does not wait for
// them to time out.

#include "transport/observe/metrics_server.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

namespace smpp {
namespace {

using namespace std::chrono_literals;

// The server on its own I/O thread, as the driver runs it.
class Served {
 public:
  explicit Served(std::chrono::milliseconds requestTimeout)
      : m_server(
            m_io, "127.0.0.1", 0, [] { return std::string("talvo_up 1\n"); }, requestTimeout),
        m_port(m_server.Endpoint().port()),
        m_thread([this] { m_io.run(); }) {}
  ~Served() {
    asio::post(m_io, [this] { m_server.Stop(); });
    m_guard.reset();
    m_io.stop();
    m_thread.join();
  }
  std::uint16_t Port() const { return m_port; }

 private:
  asio::io_context m_io;
  asio::executor_work_guard<asio::io_context::executor_type> m_guard{m_io.get_executor()};
  MetricsServer m_server;
  const std::uint16_t m_port;
  std::thread m_thread;
};

int connectTo(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(port);
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  return fd;
}

// What the server answers a GET, read until it closes; empty when nothing
// came within a generous bound.
std::string scrape(std::uint16_t port) {
  const int fd = connectTo(port);
  const std::string request = "GET /metrics HTTP/1.1\r\nHost: x\r\n\r\n";
  EXPECT_EQ(::send(fd, request.data(), request.size(), MSG_NOSIGNAL),
            static_cast<ssize_t>(request.size()));
  std::string answer;
  char chunk[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 30'000) <= 0) break;
    const ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n <= 0) break;
    answer.append(chunk, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return answer;
}

// Whether the server has closed fd (it reads as the end), waiting a
// generous while for it.
bool closedByServer(int fd) {
  pollfd p{fd, POLLIN, 0};
  char c;
  return ::poll(&p, 1, 30'000) == 1 && ::recv(fd, &c, 1, 0) == 0;
}

TEST(MetricsServer, ScrapesAreServedWhileIdleConnectionsHoldEveryPlace) {
  // Idle connections would be timed out only long after the scrapes' bound.
  Served served(std::chrono::minutes(10));
  std::vector<int> idle;
  for (std::size_t i = 0; i < MetricsServer::kMaxExchanges; ++i) {
    idle.push_back(connectTo(served.Port()));
  }
  for (int i = 0; i < 17; ++i) {
    SCOPED_TRACE(i);
    const std::string answer = scrape(served.Port());
    EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
    EXPECT_NE(answer.find("talvo_up 1\n"), std::string::npos);
  }
  EXPECT_TRUE(closedByServer(idle.front())) << "the oldest idle one made room";
  for (const int fd : idle) ::close(fd);
}

TEST(MetricsServer, AConnectionThatSendsNoRequestIsClosed) {
  Served served(50ms);
  const int fd = connectTo(served.Port());
  EXPECT_TRUE(closedByServer(fd));
  ::close(fd);
  EXPECT_EQ(scrape(served.Port()).rfind("HTTP/1.1 200 OK", 0), 0u) << "and the server goes on";
}

}  // namespace
}  // namespace smpp
