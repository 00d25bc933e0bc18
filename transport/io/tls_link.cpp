#include "transport/io/tls_link.h"

#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <optional>
#include <vector>

#include "transport/io/tls.h"

namespace smpp {

// One read is kept outstanding from the first Read on and never cancelled:
// a TLS record half read when the time runs out stays in the stream's
// engine, and what the read brings waits in Received for the next call.
struct TlsLink::State {
  asio::io_context Io;
  std::unique_ptr<asio::ssl::context> Context;
  std::optional<TlsStream> Stream;
  std::vector<std::uint8_t> Buffer = std::vector<std::uint8_t>(64 * 1024);
  std::vector<std::uint8_t> Received;
  bool Reading = false;
  bool Closed = false;

  // Runs the loop until done() or the time runs out; false when it ran out.
  template <class Done>
  bool RunUntil(const Done& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!done()) {
      Io.restart();
      if (Io.run_one_until(deadline) == 0 && !done()) return false;
    }
    return true;
  }

  void StartRead() {
    if (Reading || Closed) return;
    Reading = true;
    Stream->async_read_some(
        asio::buffer(Buffer), [this](const asio::error_code& ec, std::size_t n) {
          Reading = false;
          if (ec) {
            Closed = true;
            return;
          }
          Received.insert(Received.end(), Buffer.begin(), Buffer.begin() + static_cast<long>(n));
        });
  }

  // Closes the socket, and lets every operation still in flight end (their
  // handlers hold what waits on them).
  void Close() {
    Closed = true;
    asio::error_code ignored;
    Stream->lowest_layer().close(ignored);
    Io.restart();
    Io.run();
  }
};

TlsLink::TlsLink(std::unique_ptr<State> state) : m_state(std::move(state)) {}

TlsLink::~TlsLink() {
  if (m_state) m_state->Close();
}

std::variant<std::unique_ptr<TlsLink>, std::string> TlsLink::Open(
    int fd, const TlsSettings& tls, const std::string& name, std::chrono::milliseconds timeout) {
  auto state = std::make_unique<State>();
  try {
    state->Context = MakeTlsClientContext(tls);
  } catch (const std::exception& e) {
    ::close(fd);
    return std::string(e.what());
  }
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  const bool v6 = ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 &&
                  address.ss_family == AF_INET6;
  state->Stream.emplace(state->Io, *state->Context);
  asio::error_code ec;
  state->Stream->lowest_layer().assign(v6 ? asio::ip::tcp::v6() : asio::ip::tcp::v4(), fd, ec);
  if (ec) {
    ::close(fd);
    return "TLS: " + ec.message();
  }
  ExpectPeer(*state->Stream, name, tls.Verify);
  bool done = false;
  asio::error_code result;
  state->Stream->async_handshake(asio::ssl::stream_base::client, [&](const asio::error_code& e) {
    done = true;
    result = e;
  });
  if (!state->RunUntil([&] { return done; }, timeout)) {
    state->Close();
    return "TLS: no handshake within " + std::to_string(timeout.count()) + " ms";
  }
  if (result) {
    std::string why = TlsFailure(result, *state->Stream);
    state->Close();
    return why;
  }
  return std::unique_ptr<TlsLink>(new TlsLink(std::move(state)));
}

bool TlsLink::Write(std::span<const std::uint8_t> octets, std::chrono::milliseconds timeout) {
  State& s = *m_state;
  if (s.Closed) return false;
  bool done = false;
  asio::error_code result;
  asio::async_write(*s.Stream, asio::buffer(octets.data(), octets.size()),
                    [&](const asio::error_code& e, std::size_t) {
                      done = true;
                      result = e;
                    });
  if (!s.RunUntil([&] { return done; }, timeout)) {
    s.Close();  // the write's handler has run by then
    return false;
  }
  if (result) s.Closed = true;
  return !result;
}

std::size_t TlsLink::Read(std::span<std::uint8_t> into, std::chrono::milliseconds timeout) {
  State& s = *m_state;
  if (s.Received.empty() && !s.Closed) {
    s.StartRead();
    s.RunUntil([&] { return !s.Received.empty() || s.Closed; }, timeout);
  }
  const std::size_t n = std::min(into.size(), s.Received.size());
  std::copy_n(s.Received.begin(), n, into.begin());
  s.Received.erase(s.Received.begin(), s.Received.begin() + static_cast<long>(n));
  return n;
}

bool TlsLink::Closed() const { return m_state->Closed && m_state->Received.empty(); }

}  // namespace smpp
