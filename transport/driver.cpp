#include "transport/driver.h"

#include <openssl/crypto.h>

#include <cstdio>

#include "component/talvoclient_vocabulary.h"
#include "transport/heap_text.h"

namespace smpp {
namespace {

std::string reasonOf(const asio::error_code& ec) {
  if (ec == asio::error::eof) return "the message engine closed the connection";
  return ec.message();
}

}  // namespace

void NotificationPump::Push(Notification notification) {
  if (m_pending.Push(std::move(notification))) {
    // When the owner thread has ended there is nobody left to tell.
    winapi::PostToThread(m_owner, [self = shared_from_this()] { self->drain(); });
  }
}

void NotificationPump::drain() {
  for (const auto& n : m_pending.Take()) m_callback(m_clientIndex, n.Type, n.Data.c_str());
}

Driver::Driver(std::int32_t clientIndex, TInfoReceivedCallback callback, SessionSettings settings,
               std::optional<std::string> settingsError)
    : m_settings(settings),
      m_settingsError(std::move(settingsError)),
      m_tlsContext(tlsContext(settings, m_settingsError)),
      m_pump(
          std::make_shared<NotificationPump>(clientIndex, callback, winapi::CurrentThreadQueue())),
      m_work(m_io.get_executor()),
      m_resolver(m_io),
      m_socket(m_io),
      m_timer(m_io),
      m_readBuffer(64 * 1024),
      m_stallTimer(m_io),
      m_session(settings, *this, std::random_device{}()),
      m_thread([this] {
        m_io.run();
        OPENSSL_thread_stop();  // what OpenSSL kept for this thread
      }) {}

std::unique_ptr<asio::ssl::context> Driver::tlsContext(const SessionSettings& settings,
                                                       std::optional<std::string>& error) {
  if (!settings.Tls.Enabled || error) return nullptr;
  try {
    return MakeTlsClientContext(settings.Tls);
  } catch (const std::exception& e) {
    error = e.what();  // told on connect, like any other bad setting
    return nullptr;
  }
}

Driver::~Driver() {
  // No session is left held at the SMSC: an open one is unbound first, for
  // as long as the unbind timeout allows.
  std::promise<void> offline;
  std::future<void> ended = offline.get_future();
  asio::post(m_io, [this, &offline] {
    m_shutdown = &offline;
    m_session.Disconnect(Clock::now());
    afterEvent();
  });
  ended.wait_for(m_settings.UnbindTimeout + std::chrono::milliseconds(200));
  asio::post(m_io, [this] {
    m_shutdown = nullptr;
    Close();
    m_timer.cancel();
    m_stallTimer.cancel();
    m_io.stop();
  });
  m_work.reset();
  m_thread.join();
}

void Driver::SetLogin(Login login) {
  asio::post(m_io,
             [this, login = std::move(login)]() mutable { m_session.SetLogin(std::move(login)); });
}

char* Driver::Request(std::string_view type, const char* data) {
  if (type == talvo::kRequestConnect) {
    asio::post(m_io, [this] { connect(); });
    return nullptr;
  }
  if (type == talvo::kRequestDisconnect) {
    asio::post(m_io, [this] {
      m_session.Disconnect(Clock::now());
      afterEvent();
    });
    return nullptr;
  }
  if (type == talvo::kRequestEnvelope) return HeapText(submit(data));
  return HeapText("Unsupported request: " + std::string(type));
}

void Driver::connect() {
  if (m_settingsError) {
    OnConnection({ConnectionEvent::Kind::Connecting, {}});
    OnConnection({ConnectionEvent::Kind::Failed, *m_settingsError});
    OnConnection({ConnectionEvent::Kind::Offline, {}});
    return;
  }
  m_session.Connect(Clock::now());
  afterEvent();
}

// Reads and checks the message on the caller's thread, so that the answer
// can say what is wrong; the session gets only messages it can send.
std::string Driver::submit(const char* envelopeText) {
  if (m_settings.Bind == BindMode::Receiver) {
    return "Not sent: this connection only receives messages (bind=rx)";
  }
  if (!m_online.load(std::memory_order_acquire)) return "Not connected to the message engine";
  auto read = ReadEnvelope(envelopeText);
  if (auto* refusal = std::get_if<std::string>(&read)) return std::move(*refusal);
  const auto reference = static_cast<std::uint8_t>(m_reference.fetch_add(1));
  auto prepared =
      PrepareSubmission(std::get<TextMessage>(read), reference, m_settings.IntermediateReceipts);
  if (auto* refusal = std::get_if<std::string>(&prepared)) return std::move(*refusal);
  if (m_inbox.Push(std::get<OutgoingMessage>(std::move(prepared)))) {
    asio::post(m_io, [this] { drainInbox(); });
  }
  return talvo::kAnswerAccepted;
}

void Driver::drainInbox() {
  const auto now = Clock::now();
  for (auto& message : m_inbox.Take()) m_session.Submit(std::move(message), now);
  afterEvent();
}

// SessionHost

void Driver::Open(const Login& login) {
  const std::uint64_t generation = ++m_generation;
  m_resolver.async_resolve(
      login.Host, std::to_string(login.Port),
      [this, generation, host = login.Host](const asio::error_code& ec,
                                            asio::ip::tcp::resolver::results_type found) {
        if (generation != m_generation) return;
        if (ec) {
          m_session.OpenFailed(ec.message(), Clock::now());
          afterEvent();
          return;
        }
        // A stream of its own for each connection: handlers of the last
        // one may still hold theirs.
        m_tls = m_tlsContext ? std::make_shared<TlsStream>(m_io, *m_tlsContext) : nullptr;
        asio::async_connect(socket(), found,
                            [this, generation, host](const asio::error_code& connectError,
                                                     const asio::ip::tcp::endpoint&) {
                              if (generation != m_generation) return;
                              if (connectError) {
                                m_session.OpenFailed(connectError.message(), Clock::now());
                              } else {
                                asio::error_code ignored;
                                socket().set_option(asio::ip::tcp::no_delay(true), ignored);
                                if (m_tls) {
                                  secure(generation, host);
                                  return;
                                }
                                m_session.Opened(Clock::now());
                                startRead();
                              }
                              afterEvent();
                            });
      });
}

// The TLS handshake, within the connect timeout the session keeps.
void Driver::secure(std::uint64_t generation, const std::string& host) {
  const std::string name = m_settings.Tls.ServerName.empty() ? host : m_settings.Tls.ServerName;
  ExpectPeer(*m_tls, name, m_settings.Tls.Verify);
  m_tls->async_handshake(asio::ssl::stream_base::client, [this, generation, stream = m_tls,
                                                          name](const asio::error_code& ec) {
    if (generation != m_generation) return;
    if (ec) {
      m_session.OpenRefused(TlsFailure(ec, *stream), Clock::now());
    } else {
      if (!m_settings.Tls.Verify) {
        std::fprintf(stderr,
                     "talvoclient: warning: the TLS certificate of %s is not verified "
                     "(tls_verify=0)\n",
                     name.c_str());
      }
      m_session.Opened(Clock::now());
      startRead();
    }
    afterEvent();
  });
}

asio::ip::tcp::socket& Driver::socket() { return m_tls ? m_tls->next_layer() : m_socket; }

void Driver::Close(std::span<const std::uint8_t> lastWords) {
  ++m_generation;
  m_resolver.cancel();
  asio::error_code ignored;
  // Best effort and never blocking: a few octets a live peer takes at once.
  // Over TLS they would need a record of their own; the link closes without.
  if (!lastWords.empty() && !m_tls && m_socket.is_open() && !m_writeInFlight) {
    m_socket.non_blocking(true, ignored);
    m_socket.write_some(asio::buffer(lastWords.data(), lastWords.size()), ignored);
  }
  socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket().close(ignored);
  m_writing.clear();
  m_writeInFlight = false;
  m_readPaused = false;
  m_stallTimer.cancel();
}

void Driver::OnConnection(ConnectionEvent event) {
  // The answer to "envelope" follows the state the owner is told about, and
  // is set before the owner can hear of it.
  using Kind = ConnectionEvent::Kind;
  if (event.What == Kind::Online || event.What == Kind::Offline || event.What == Kind::LinkDown ||
      event.What == Kind::Connecting) {
    m_online.store(event.What == Kind::Online, std::memory_order_release);
  }
  m_pump->Push(ConnectionNotification(event));
}

void Driver::OnSubmitted(std::string smsId, std::string messageIds) {
  m_pump->Push(SubmittedNotification(smsId, messageIds));
}

void Driver::OnSubmitFailed(std::string smsId, std::string reason) {
  m_pump->Push(SubmitFailedNotification(smsId, reason));
}

void Driver::OnIncoming(IncomingMessage message) {
  m_pump->Push(IncomingNotification(message, m_session.CurrentLogin().SystemId));
}

void Driver::OnReceipt(ReceiptReport report) {
  m_pump->Push(ReceiptNotification(report, m_session.CurrentLogin().SystemId));
}

void Driver::OnWarning(std::string text) { m_pump->Push(WarningNotification(std::move(text))); }

// I/O

void Driver::afterEvent() {
  if (m_shutdown && m_session.CurrentState() == Session::State::Offline) {
    m_shutdown->set_value();
    m_shutdown = nullptr;
  }
  if (!socket().is_open()) {
    m_session.Output().clear();
  } else if (!m_writeInFlight && !m_session.Output().empty()) {
    startWrite();
  }
  armTimer();
}

void Driver::armTimer() {
  const auto next = m_session.NextDeadline();
  if (!next) return;
  // An armed timer that fires before the next deadline is left alone: the
  // tick it brings re-arms for what is due then.
  if (m_timerArmedFor && *m_timerArmedFor <= *next) return;
  m_timerArmedFor = *next;
  m_timer.expires_at(*next);
  m_timer.async_wait([this](const asio::error_code& ec) {
    if (ec == asio::error::operation_aborted) return;
    m_timerArmedFor.reset();
    m_session.Tick(Clock::now());
    afterEvent();
  });
}

// What waits to be written is bounded: past the bound the engine is not
// read (so it cannot make us answer more), until the writes catch up.
bool Driver::outputFull() const {
  return m_writing.size() + m_session.OutputSize() > m_settings.OutputLimit;
}

void Driver::startRead() {
  if (outputFull()) {
    pauseReading();
    return;
  }
  const std::uint64_t generation = m_generation;
  auto onRead = [this, generation, stream = m_tls](const asio::error_code& ec, std::size_t n) {
    if (generation != m_generation) return;
    if (ec) {
      m_session.Lost(reasonOf(ec), Clock::now());
    } else {
      m_session.Received(std::span(m_readBuffer.data(), n), Clock::now());
      if (generation == m_generation) startRead();
    }
    afterEvent();
  };
  if (m_tls) {
    m_tls->async_read_some(asio::buffer(m_readBuffer), std::move(onRead));
  } else {
    m_socket.async_read_some(asio::buffer(m_readBuffer), std::move(onRead));
  }
}

void Driver::pauseReading() {
  if (m_readPaused) return;
  m_readPaused = true;
  armStallTimer();
}

// While reading waits for the writes, they must make progress: an engine
// that reads nothing for the response timeout has lost the link.
void Driver::armStallTimer() {
  const std::uint64_t generation = m_generation;
  m_stallTimer.expires_at(m_lastWriteProgress + m_settings.ResponseTimeout);
  m_stallTimer.async_wait([this, generation](const asio::error_code& ec) {
    if (ec == asio::error::operation_aborted || generation != m_generation || !m_readPaused) {
      return;
    }
    const auto now = Clock::now();
    if (now - m_lastWriteProgress < m_settings.ResponseTimeout) {
      armStallTimer();
      return;
    }
    m_session.Lost("the message engine read nothing we sent for " +
                       std::to_string(m_settings.ResponseTimeout.count()) + " ms",
                   now);
    afterEvent();
  });
}

void Driver::startWrite() {
  m_writing.clear();
  m_writing.swap(m_session.Output());
  m_writeInFlight = true;
  if (!m_readPaused) m_lastWriteProgress = Clock::now();
  const std::uint64_t generation = m_generation;
  auto onWritten = [this, generation, stream = m_tls](const asio::error_code& ec, std::size_t) {
    if (generation != m_generation) return;
    m_writeInFlight = false;
    m_lastWriteProgress = Clock::now();
    if (ec) {
      m_session.Lost(reasonOf(ec), Clock::now());
    } else if (m_readPaused && !outputFull()) {
      m_readPaused = false;
      m_stallTimer.cancel();
      startRead();
    }
    afterEvent();
  };
  if (m_tls) {
    asio::async_write(*m_tls, asio::buffer(m_writing), std::move(onWritten));
  } else {
    asio::async_write(m_socket, asio::buffer(m_writing), std::move(onWritten));
  }
}

}  // namespace smpp
