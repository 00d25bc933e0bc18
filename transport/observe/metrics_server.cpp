/*
 * Accepts connections and answers GET /metrics with the text that body returns. The accept loop
 * hands each connection to an Exchange, which reads the request head, writes one response and
 * closes; its pending timer and socket handlers hold the shared pointers that keep it alive.
 * Server and exchanges meet in the shared State, whose count and idle list let a new connection
 * push out the oldest silent one. No lock guards State, so all of this must run on one thread.
 */
#include "transport/observe/metrics_server.h"

#include <array>
#include <iterator>
#include <stdexcept>

namespace smpp {
namespace {

constexpr std::size_t kMaxRequest = 8192;
constexpr auto kExchangeTimeout = std::chrono::seconds(5);

using State = MetricsServer::State;

// One connection: read the request head, answer, close.
class Exchange : public std::enable_shared_from_this<Exchange> {
 public:
  // ended is called once, as its descriptor is closed.
  Exchange(asio::ip::tcp::socket socket, std::function<std::string()> body,
           std::shared_ptr<State> state, std::function<void()> ended)
      : m_socket(std::move(socket)),
        m_timer(m_socket.get_executor()),
        m_body(std::move(body)),
        m_state(std::move(state)),
        m_ended(std::move(ended)) {}
  // Covers an exchange whose handlers are destroyed without having run, as when the io_context
  // goes first; after an ordinary close this does nothing.
  ~Exchange() { close(); }
  Exchange(const Exchange&) = delete;
  Exchange& operator=(const Exchange&) = delete;

  // Idle until its request has come: listed, so that it can make room.
  void Start(std::chrono::milliseconds requestTimeout) {
    // The list holds a weak pointer, so being listed does not keep an exchange alive.
    m_state->Idle.push_back([weak = weak_from_this()] {
      if (const auto self = weak.lock()) self->close();
    });
    m_idle = std::prev(m_state->Idle.end());
    m_listed = true;
    // Armed once for the whole head, not for each read, so a client sending one octet at a time
    // gains no time.
    arm(requestTimeout);
    read();
  }

 private:
  void arm(std::chrono::steady_clock::duration after) {
    m_timer.expires_after(after);
    m_timer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
      if (!ec) self->close();
    });
  }

  void read() {
    m_socket.async_read_some(asio::buffer(m_chunk), [self = shared_from_this()](
                                                        const asio::error_code& ec, std::size_t n) {
      if (ec) return self->close();
      self->m_request.append(self->m_chunk.data(), n);
      if (self->m_request.find("\r\n\r\n") != std::string::npos) return self->answer();
      // Checked after a chunk is added, so up to 8192 + 1024 = 9216 octets may be held, and a head
      // that is complete by then is still answered.
      if (self->m_request.size() > kMaxRequest)
        return self->respond("431 Request Header Fields Too Large", "");
      self->read();
    });
  }

  void answer() {
    const auto lineEnd = m_request.find("\r\n");
    const std::string line = m_request.substr(0, lineEnd);
    // The character after the path matters: "/metrics?x=1" is served, while "/metricsx" falls
    // through to the 404.
    if (line.rfind("GET /metrics ", 0) == 0 || line.rfind("GET /metrics?", 0) == 0) {
      respond("200 OK", m_body());
    } else if (line.rfind("GET ", 0) == 0) {
      respond("404 Not Found", "Only /metrics is served here.\n");
    } else {
      respond("405 Method Not Allowed", "");
    }
  }

  void respond(const std::string& status, const std::string& body) {
    // Answering now: no longer idle, with time to write the answer.
    leaveIdle();
    m_timer.cancel();
    arm(kExchangeTimeout);
    // Kept in a member because async_write reads the buffer after this method has returned.
    m_response = "HTTP/1.1 " + status +
                 "\r\nContent-Type: text/plain; version=0.0.4; charset=utf-8\r\nContent-Length: " +
                 std::to_string(body.size()) + "\r\nConnection: close\r\n\r\n" + body;
    asio::async_write(
        m_socket, asio::buffer(m_response),
        [self = shared_from_this()](const asio::error_code&, std::size_t) { self->close(); });
  }

  void leaveIdle() {
    if (!m_listed) return;
    m_listed = false;
    m_state->Idle.erase(m_idle);
  }

  // May be called again: a read that closing cancels comes back here with an error and stops at
  // m_closed. m_ended runs last, when the descriptor is already free for another connection.
  void close() {
    leaveIdle();
    if (m_closed) return;
    m_closed = true;
    asio::error_code ignored;
    m_timer.cancel();
    m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    m_socket.close(ignored);
    m_ended();
  }

  asio::ip::tcp::socket m_socket;
  asio::steady_timer m_timer;
  std::function<std::string()> m_body;
  std::shared_ptr<State> m_state;
  std::function<void()> m_ended;
  std::list<std::function<void()>>::iterator m_idle;
  bool m_listed = false;
  bool m_closed = false;
  std::array<char, 1024> m_chunk{};
  std::string m_request;
  std::string m_response;
};

}  // namespace

MetricsServer::MetricsServer(asio::io_context& io, const std::string& host, std::uint16_t port,
                             std::function<std::string()> body,
                             std::chrono::milliseconds requestTimeout)
    : m_acceptor(io),
      m_body(std::move(body)),
      m_requestTimeout(requestTimeout),
      m_state(std::make_shared<State>()) {
  try {
    const asio::ip::tcp::endpoint at(asio::ip::make_address(host), port);
    m_acceptor.open(at.protocol());
    m_acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true));
    m_acceptor.bind(at);
    m_acceptor.listen();
  } catch (const std::exception& e) {
    throw std::runtime_error("cannot serve metrics at " + host + ":" + std::to_string(port) + ": " +
                             e.what());
  }
  accept();
}

MetricsServer::~MetricsServer() { Stop(); }

void MetricsServer::Stop() {
  // Cleared for the handlers still queued: they hold State themselves and check Alive before
  // touching the server, which may be destroyed by then. Exchanges under way finish on their own.
  m_state->Alive = false;
  asio::error_code ignored;
  m_acceptor.close(ignored);
}

void MetricsServer::accept() {
  m_acceptor.async_accept(
      [this, state = m_state](const asio::error_code& ec, asio::ip::tcp::socket socket) {
        if (state->Alive) onAccepted(ec, std::move(socket));
      });
}

void MetricsServer::onAccepted(const asio::error_code& ec, asio::ip::tcp::socket socket) {
  if (ec == asio::error::operation_aborted) return;
  if (ec) {
    // An error such as running out of descriptors: try again, not at once.
    auto timer = std::make_shared<asio::steady_timer>(m_acceptor.get_executor(),
                                                      std::chrono::milliseconds(100));
    // The handler's own copy keeps the timer alive; without it the timer would be destroyed on
    // return and the wait cancelled.
    timer->async_wait([this, state = m_state, timer](const asio::error_code&) {
      if (state->Alive) accept();
    });
    return;
  }
  // With 16 open, 3 of them idle, one more makes 17 and 4; closing the front one calls its ended
  // callback at once, so Open is 16 again before the next test.
  ++m_state->Open;
  std::make_shared<Exchange>(std::move(socket), m_body, m_state, [this, state = m_state] {
    --state->Open;
    if (state->Alive && state->Full) {
      state->Full = false;
      accept();
    }
  })->Start(m_requestTimeout);
  // Every exchange was taken: the oldest that has sent no request yet (not
  // the one just come) makes room, its descriptor closed at once.
  if (m_state->Open > kMaxExchanges && m_state->Idle.size() > 1) m_state->Idle.front()();
  // Each answering, none to make room: the next ones wait in the listen
  // queue until one ends.
  if (m_state->Open >= kMaxExchanges && m_state->Idle.empty()) {
    m_state->Full = true;
    return;
  }
  accept();
}

}  // namespace smpp
