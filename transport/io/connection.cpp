#include "transport/io/connection.h"

#include "transport/io/tls.h"

namespace smpp {
namespace {

// A read or write that failed once the link was up; a TLS failure in the
// words of what happened to the record, not OpenSSL's.
std::string reasonOf(const asio::error_code& ec) {
  if (ec == asio::error::eof) return "the message engine closed the connection";
  return TlsErrorText(ec);
}

}  // namespace

Connection::Connection(asio::io_context& io, asio::ssl::context* tls,
                       const LibrarySettings& settings, SessionPool& session, std::size_t link,
                       std::function<void()> afterEvent, std::function<void(std::string)> warn)
    : m_io(io),
      m_tlsContext(tls),
      m_settings(settings),
      m_session(session),
      m_link(link),
      m_afterEvent(std::move(afterEvent)),
      m_warn(std::move(warn)),
      m_resolver(io),
      m_readBuffer(64 * 1024),
      m_stallTimer(io) {}

void Connection::Open(const Login& login) {
  // For example, Open sets generation 1 and a Close during the lookup makes it 2, so the lookup's
  // handler, still carrying 1, returns at once. Handlers hold a plain this, so the connection must
  // outlive them even when they are stale.
  const std::uint64_t generation = ++m_generation;
  m_resolver.async_resolve(
      login.Host, std::to_string(login.Port),
      [this, generation, host = login.Host](const asio::error_code& ec,
                                            const asio::ip::tcp::resolver::results_type& found) {
        onResolved(generation, host, ec, found);
      });
}

void Connection::onResolved(std::uint64_t generation, const std::string& host,
                            const asio::error_code& ec,
                            const asio::ip::tcp::resolver::results_type& found) {
  if (generation != m_generation) return;
  if (ec) {
    m_session.OpenFailed(ec.message(), Clock::now(), m_link);
    m_afterEvent();
    return;
  }
  // A stream of its own for each opening: handlers of the last one may
  // still hold theirs.
  m_stream = std::make_shared<LinkStream>(m_io, m_tlsContext);
  // The handler holds a reference to the stream, so the socket outlives the operation even if a
  // new opening replaces m_stream meanwhile.
  asio::async_connect(m_stream->Socket(), found,
                      [this, generation, host, stream = m_stream](
                          const asio::error_code& connectError, const asio::ip::tcp::endpoint&) {
                        onConnected(generation, host, connectError);
                      });
}

void Connection::onConnected(std::uint64_t generation, const std::string& host,
                             const asio::error_code& ec) {
  if (generation != m_generation) return;
  if (ec) {
    m_session.OpenFailed(ec.message(), Clock::now(), m_link);
    m_afterEvent();
    return;
  }
  asio::error_code ignored;
  m_stream->Socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  TlsStream* tls = m_stream->Tls();
  if (!tls) {
    opened();
    return;
  }
  // The TLS handshake, within the connect timeout the session keeps.
  m_session.Securing(m_link);
  const std::string name = m_settings.Tls.ServerName.empty() ? host : m_settings.Tls.ServerName;
  ExpectPeer(*tls, name, m_settings.Tls.Verify);
  tls->async_handshake(asio::ssl::stream_base::client,
                       [this, generation, name, stream = m_stream](const asio::error_code& e) {
                         onHandshake(generation, name, e);
                       });
}

void Connection::onHandshake(std::uint64_t generation, const std::string& name,
                             const asio::error_code& ec) {
  if (generation != m_generation) return;
  if (ec) {
    // A failed handshake is reported as OpenRefused, unlike lookup and connect errors, which use
    // OpenFailed. The generation check above ensures that m_stream is still the stream that was
    // shaking hands.
    m_session.OpenRefused(TlsFailure(ec, *m_stream->Tls()), Clock::now(), m_link);
    m_afterEvent();
    return;
  }
  if (!m_settings.Tls.Verify) {
    m_warn("The TLS certificate of " + name + " is not verified (tls_verify=0)");
  }
  opened();
}

// Both the plain and the TLS path end here. The session hears of the opening before the first read
// starts, so it cannot receive data on a link it does not yet know to be open.
void Connection::opened() {
  m_session.Opened(Clock::now(), m_link);
  startRead();
  m_afterEvent();
}

bool Connection::socketOpen() { return m_stream && m_stream->Socket().is_open(); }

bool Connection::IsOpen() { return socketOpen(); }

void Connection::Close(std::span<const std::uint8_t> lastWords) {
  // Advanced before anything is cancelled, so handlers completing with an abort error are already
  // stale and do not report a loss to the session.
  ++m_generation;
  m_resolver.cancel();
  if (m_stream) {
    asio::ip::tcp::socket& socket = m_stream->Socket();
    asio::error_code ignored;
    // Best effort and never blocking: a few octets a live peer takes at
    // once. Over TLS they would need a record of their own; the link closes
    // without.
    if (!lastWords.empty() && !m_stream->Tls() && socket.is_open() && !m_writeInFlight) {
      socket.non_blocking(true, ignored);
      socket.write_some(asio::buffer(lastWords.data(), lastWords.size()), ignored);
    }
    socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
    socket.close(ignored);
  }
  m_writing.clear();
  m_writeInFlight = false;
  m_readPaused = false;
  m_stallTimer.cancel();
}

// Output for a closed link is discarded rather than kept for the next opening. During a write
// nothing is started; the output stays with the session until a later call finds the link free.
void Connection::Flush() {
  auto& output = m_session.Output(m_link);
  if (!socketOpen()) {
    output.clear();
  } else if (!m_writeInFlight && !output.empty()) {
    startWrite();
  }
}

// What waits to be written is bounded: past the bound the engine is not
// read (so it cannot make us answer more), until the writes catch up.
bool Connection::outputFull() const {
  return m_writing.size() + m_session.OutputSize(m_link) > m_settings.Session.OutputLimit;
}

void Connection::startRead() {
  if (outputFull()) {
    pauseReading();
    return;
  }
  m_stream->AsyncReadSome(
      asio::buffer(m_readBuffer),
      [this, generation = m_generation, stream = m_stream](
          const asio::error_code& ec, std::size_t n) { onRead(generation, ec, n); });
}

void Connection::onRead(std::uint64_t generation, const asio::error_code& ec, std::size_t n) {
  if (generation != m_generation) return;
  if (ec) {
    m_session.Lost(reasonOf(ec), Clock::now(), m_link);
  } else {
    m_session.Received(std::span(m_readBuffer.data(), n), Clock::now(), m_link);
    // Received may lead the session to close or reopen this connection. The generation then
    // differs, and reading on would use a stream this handler no longer belongs to.
    if (generation == m_generation) startRead();
  }
  m_afterEvent();
}

void Connection::pauseReading() {
  if (m_readPaused) return;
  m_readPaused = true;
  armStallTimer();
}

// While reading waits for the writes, they must make progress: an engine
// that reads nothing for the response timeout has lost the link.
void Connection::armStallTimer() {
  const std::uint64_t generation = m_generation;
  m_stallTimer.expires_at(m_lastWriteProgress + m_settings.Session.ResponseTimeout);
  m_stallTimer.async_wait([this, generation](const asio::error_code& ec) {
    if (ec == asio::error::operation_aborted || generation != m_generation || !m_readPaused) {
      return;
    }
    const auto now = Clock::now();
    if (now - m_lastWriteProgress < m_settings.Session.ResponseTimeout) {
      armStallTimer();
      return;
    }
    m_session.Lost("the message engine read nothing we sent for " +
                       std::to_string(m_settings.Session.ResponseTimeout.count()) + " ms",
                   now, m_link);
    m_afterEvent();
  });
}

void Connection::startWrite() {
  m_writing.clear();
  // The swap takes the whole batch without copying and leaves the session an empty buffer.
  // m_writing must then stay unchanged until the write completes, because the stream reads
  // directly from it.
  m_writing.swap(m_session.Output(m_link));
  m_writeInFlight = true;
  // After an idle spell the old time could make a pause that follows look stalled at once. During
  // a pause only completed writes count, so starting one does not put off the timeout.
  if (!m_readPaused) m_lastWriteProgress = Clock::now();
  m_stream->AsyncWrite(asio::buffer(m_writing),
                       [this, generation = m_generation, stream = m_stream](
                           const asio::error_code& ec, std::size_t) { onWritten(generation, ec); });
}

void Connection::onWritten(std::uint64_t generation, const asio::error_code& ec) {
  if (generation != m_generation) return;
  // Cleared before m_afterEvent runs, so that a Flush made from there can start the next batch.
  m_writeInFlight = false;
  m_lastWriteProgress = Clock::now();
  if (ec) {
    m_session.Lost(reasonOf(ec), Clock::now(), m_link);
  } else if (m_readPaused && !outputFull()) {
    m_readPaused = false;
    m_stallTimer.cancel();
    startRead();
  }
  m_afterEvent();
}

}  // namespace smpp
