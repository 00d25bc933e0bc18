#include "transport/io/driver.h"

#include <chrono>
#include <cstdlib>
#include <random>
#include <utility>

#include <openssl/crypto.h>

#include "component/talvoclient_vocabulary.h"
#include "transport/io/event_loop.h"
#include "transport/io/heap_text.h"
#include "transport/stores/quiet_pipe.h"
#include "transport/stores/receipt_store.h"

namespace smpp {
namespace {

// One for every driver of the process, from a start drawn once.
ConcatReferences& processReferences() {
  static ConcatReferences references(static_cast<std::uint16_t>(std::random_device{}()));
  return references;
}

}  // namespace

void NotificationPump::Push(Notification notification) {
  if (m_pending.Push(std::move(notification))) {
    // When the owner thread has ended there is nobody left to tell.
    winapi::PostToThread(m_owner, [self = shared_from_this()] { self->drain(); });
  }
}

void NotificationPump::PushAll(std::vector<Notification>& notifications) {
  if (notifications.empty()) return;
  if (m_pending.PushAll(notifications)) {
    winapi::PostToThread(m_owner, [self = shared_from_this()] { self->drain(); });
  }
}

void NotificationPump::SetHandled(HandledFn handled) {
  const std::lock_guard lock(m_handledMutex);
  m_handled = std::move(handled);
}

void NotificationPump::drain() {
  // Every callback before a mark has returned once the mark is reached; the
  // marks of a batch are told together, one hand-over to the I/O thread,
  // and a slow owner's every millisecond as well: a batch of hundreds took
  // that owner a while, and a program killed in it had answered none of
  // what it had handled, which the engine then delivered again.
  std::vector<std::uint64_t> handled;
  auto batch = m_pending.Take();
  auto told = std::chrono::steady_clock::now();
  for (const auto& n : batch) {
    if (n.HandledMark) {
      handled.push_back(n.HandledMark);
      const auto now = std::chrono::steady_clock::now();
      if (now - told >= kTellHandledEvery) {
        told = now;
        tellHandled(handled);
      }
      continue;
    }
    m_callback(m_clientIndex, n.Type, n.Data.c_str());
  }
  m_pending.GiveBack(std::move(batch));
  tellHandled(handled);
}

void NotificationPump::tellHandled(std::vector<std::uint64_t>& handled) {
  if (handled.empty()) return;
  const std::lock_guard lock(m_handledMutex);
  if (m_handled) m_handled(std::exchange(handled, {}));
}

Driver::Driver(std::int32_t clientIndex, TInfoReceivedCallback callback, LibrarySettings settings,
               std::optional<std::string> settingsError, std::vector<std::string> settingsProblems)
    : m_settings(settings),
      m_settingsError(std::move(settingsError)),
      m_settingsProblems(std::move(settingsProblems)),
      m_tlsContext(tlsContext(settings, m_settingsError)),
      m_trace(trace(settings, m_settingsError,
                    [this](std::string text) { OnWarning(std::move(text)); })),
      m_clientIndex(clientIndex),
      m_pump(
          std::make_shared<NotificationPump>(clientIndex, callback, winapi::CurrentThreadQueue())),
      m_work(m_io.get_executor()),
      m_timer(m_io),
      m_session(settings.Session, *this, std::random_device{}(), &std::chrono::system_clock::now),
      m_connections(makeConnections()),
      m_metrics(serveMetrics()),
      m_thread([this] {
        QuietBrokenPipes();  // the receipt store's connection writes here too
        RunEventLoop(m_io, m_settings.IdleSpin, [this] { handOver(true); });
        OPENSSL_thread_stop();  // what OpenSSL kept for this thread
      }) {
  m_pump->SetHandled([this](std::vector<std::uint64_t> tokens) {
    asio::post(m_io, [this, tokens = std::move(tokens)] {
      const auto now = Clock::now();
      for (const std::uint64_t token : tokens) m_session.Handled(token, now);
      afterEvent();
    });
  });
}

std::unique_ptr<asio::ssl::context> Driver::tlsContext(const LibrarySettings& settings,
                                                       std::optional<std::string>& error) {
  if (!settings.Tls.Enabled || error) return nullptr;
  try {
    return MakeTlsClientContext(settings.Tls);
  } catch (const std::exception& e) {
    error = e.what();  // told on connect, like any other bad setting
    return nullptr;
  }
}

// What the trace cannot do (a full disk) is told as the session's warnings
// are: it writes on the I/O thread, inside an event.
std::unique_ptr<PduTrace> Driver::trace(const LibrarySettings& settings,
                                        std::optional<std::string>& error,
                                        std::function<void(std::string)> warn) {
  if (settings.TracePath.empty() || error) return nullptr;
  try {
    return std::make_unique<PduTrace>(settings.TracePath, settings.TraceMaxBytes, std::move(warn));
  } catch (const std::exception& e) {
    error = e.what();  // told on connect, like any other bad setting
    return nullptr;
  }
}

std::vector<std::unique_ptr<Connection>> Driver::makeConnections() {
  std::vector<std::unique_ptr<Connection>> connections;
  for (std::size_t link = 0; link < m_session.Links(); ++link) {
    connections.push_back(std::make_unique<Connection>(
        m_io, m_tlsContext.get(), m_settings, m_session, link, [this] { afterEvent(); },
        [this](std::string text) { OnWarning(std::move(text)); }));
  }
  return connections;
}

std::unique_ptr<MetricsServer> Driver::serveMetrics() {
  if (m_settings.MetricsListen.empty() || m_settingsError) return nullptr;
  const auto address = SplitListenAddress(m_settings.MetricsListen);
  try {
    auto server = std::make_unique<MetricsServer>(m_io, address->first, address->second,
                                                  [this] { return m_session.MetricsText(); });
    const auto at = server->Endpoint();
    std::string where = "Metrics are served at http://";
    // Appended, not "[" + ...: GCC 12 at -O2 warns falsely (-Wrestrict) on that.
    if (at.address().is_v6()) {
      where.append("[").append(at.address().to_string()).append("]");
    } else {
      where.append(at.address().to_string());
    }
    where.append(":").append(std::to_string(at.port())).append("/metrics");
    m_pump->Push(WarningNotification(std::move(where)));  // not on the I/O thread
    return server;
  } catch (const std::exception& e) {
    m_settingsError = e.what();  // told on connect, like any other bad setting
    return nullptr;
  }
}

void Driver::closeAll() {
  for (auto& connection : m_connections) connection->Close({});
}

Driver::~Driver() {
  // Marks the owner handles from now on have nobody to tell: what they
  // answer the SMSC delivers again.
  m_pump->SetHandled(nullptr);
  // No session is left held at the SMSC: an open one is unbound first, for
  // as long as the unbind timeout allows.
  std::promise<void> offline;
  std::future<void> ended = offline.get_future();
  asio::post(m_io, [this, &offline] {
    m_shutdown = &offline;
    m_session.Disconnect(Clock::now());
    afterEvent();
  });
  ended.wait_for(m_settings.Session.UnbindTimeout + std::chrono::milliseconds(200));
  asio::post(m_io, [this] {
    m_shutdown = nullptr;
    handOver(true);
    // Let go here, on the I/O thread, whatever state the session is left in.
    m_session.ReleaseJournal();
    m_store.reset();
    closeAll();
    if (m_metrics) m_metrics->Stop();
    m_timer.cancel();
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
  for (auto& problem : std::exchange(m_settingsProblems, {})) OnError(std::move(problem));
  if (m_settingsError) {
    OnConnection({ConnectionEvent::Kind::Connecting, {}});
    OnConnection({ConnectionEvent::Kind::Failed, *m_settingsError});
    OnConnection({ConnectionEvent::Kind::Offline, {}});
    afterEvent();
    return;
  }
  const ReceiptStoreSettings& store = m_settings.ReceiptStore;
  if (!store.Path.empty() || store.Redis) openReceiptStore();
  if (!store.Unplaced.empty() && !std::exchange(m_storeUnplacedTold, true)) {
    OnError(store.Unplaced);
  }
  m_session.Connect(Clock::now());
  afterEvent();
}

// The store holds the account's records: opened on the first connect, and
// again when the login names another account. With servers= the account is
// the first engine's, whichever is in use and whatever the login's address.
void Driver::openReceiptStore() {
  const Login& login = m_session.CurrentLogin();
  const auto& servers = m_settings.Session.Servers;
  const std::string account = (servers.empty() ? login.Host + ":" + std::to_string(login.Port)
                                               : EngineText(servers.front())) +
                              "/" + login.SystemId;
  if (m_store && account == m_storeAccount) return;
  m_session.ReleaseJournal();
  m_store.reset();
  m_storeAccount = account;
  auto report = [pump = m_pump](bool error, std::string text) {
    pump->Push(error ? Notification{talvo::kInfoUnknownError, std::move(text)}
                     : WarningNotification(std::move(text)));
  };
  ReceiptStoreCallbacks callbacks{
      .Report = std::move(report),
      .Resolved =
          [this](ResolvedReceipt resolved) {
            asio::post(m_io, [this, resolved = std::move(resolved)]() mutable {
              m_session.Resolved(std::move(resolved), Clock::now());
              afterEvent();
            });
          },
      .Orphans =
          [this](std::vector<StoredMessage> orphans) {
            asio::post(m_io, [this, orphans = std::move(orphans)]() mutable {
              m_session.TakeOver(std::move(orphans), Clock::now());
              afterEvent();
            });
          },
      .Durable =
          [this](std::uint64_t record) {
            asio::post(m_io, [this, record] {
              m_session.Durable(record, Clock::now());
              afterEvent();
            });
          },
      .SettlesWritten =
          [this](std::vector<std::uint64_t> records) {
            asio::post(m_io, [this, records = std::move(records)] {
              m_session.SettlesWritten(records);
              afterEvent();
            });
          }};
  try {
    m_store = OpenReceiptStore(m_settings.ReceiptStore, m_settings.Session.Receipts, account,
                               std::move(callbacks));
  } catch (const std::exception& e) {
    OnError("The receipt store " + ReceiptStoreName(m_settings.ReceiptStore) + " cannot be used (" +
            e.what() + "): receipts are awaited in memory only");
    return;
  }
  if (!m_store) return;
  m_session.SetJournal(m_store.get(), m_store->TakeEarlier());
}

// Reads and checks the message on the caller's thread, so that the answer
// can say what is wrong; the session gets only messages it can send.
std::string Driver::submit(const char* envelopeText) {
  if (m_settings.Session.Bind == BindMode::Receiver) {
    return "Not sent: this connection only receives messages (bind=rx)";
  }
  if (!m_online.load(std::memory_order_acquire)) return "Not connected to the message engine";
  auto read = ReadEnvelope(envelopeText);
  if (auto* refusal = std::get_if<std::string>(&read)) return std::move(*refusal);
  auto prepared = PrepareSubmission(std::get<TextMessage>(read), processReferences(),
                                    m_settings.Session.Submit);
  if (auto* refusal = std::get_if<std::string>(&prepared)) return std::move(*refusal);
  if (m_inbox.Push(std::get<OutgoingMessage>(std::move(prepared)))) {
    asio::post(m_io, [this] { drainInbox(); });
  }
  return talvo::kAnswerAccepted;
}

void Driver::drainInbox() {
  const auto now = Clock::now();
  auto batch = m_inbox.Take();
  for (auto& message : batch) m_session.Submit(std::move(message), now);
  m_inbox.GiveBack(std::move(batch));
  afterEvent();
}

// SessionHost

void Driver::Open(const Login& login, std::size_t link) { m_connections.at(link)->Open(login); }

void Driver::Close(std::size_t link, std::span<const std::uint8_t> lastWords) {
  m_connections.at(link)->Close(lastWords);
}

void Driver::OnConnection(ConnectionEvent event) {
  // The answer to "envelope" follows the state the owner is told about, and
  // is set before the owner can hear of it.
  using Kind = ConnectionEvent::Kind;
  if (event.What == Kind::Online || event.What == Kind::Offline || event.What == Kind::LinkDown ||
      event.What == Kind::Connecting) {
    m_online.store(event.What == Kind::Online, std::memory_order_release);
  }
  m_toOwner.push_back(ConnectionNotification(event));
}

void Driver::OnSubmitted(std::string smsId, std::string messageIds) {
  m_toOwner.push_back(SubmittedNotification(smsId, messageIds));
}

void Driver::OnSubmitFailed(std::string smsId, std::string reason) {
  m_toOwner.push_back(SubmitFailedNotification(smsId, reason));
}

void Driver::OnIncoming(IncomingMessage message) {
  m_toOwner.push_back(IncomingNotification(message, m_session.CurrentLogin().SystemId));
}

void Driver::OnReceipt(ReceiptReport report) {
  m_toOwner.push_back(ReceiptNotification(report, m_session.CurrentLogin().SystemId));
}

void Driver::OnUnawaitedReceipt(Receipt receipt) {
  m_toOwner.push_back(UnawaitedReceiptNotification(receipt));
}

void Driver::OnWarning(std::string text) {
  m_toOwner.push_back(WarningNotification(std::move(text)));
}

void Driver::OnError(std::string text) {
  m_toOwner.push_back({talvo::kInfoUnknownError, std::move(text)});
}

void Driver::OnAwaitingHandling(std::uint64_t token) { m_toOwner.push_back({"", {}, token}); }

void Driver::OnPdu(bool incoming, std::size_t link, std::span<const std::uint8_t> octets) {
  // The driver's client index and the link: "3.0", "3.1" for a tx+rx pair.
  if (m_trace) {
    m_trace->Write(incoming, std::to_string(m_clientIndex) + "." + std::to_string(link), octets);
  }
}

// I/O

void Driver::afterEvent() {
  if (m_store && m_session.CurrentState() == Session::State::Offline) {
    // Closed while offline, so that another program (or another driver in
    // this one) may take the account's records over; opened again on the
    // next connect, which awaits them again.
    m_session.ReleaseJournal();
    m_store.reset();
    m_storeAccount.clear();
  }
  if (m_shutdown && m_session.CurrentState() == Session::State::Offline) {
    m_shutdown->set_value();
    m_shutdown = nullptr;
  }
  // What this event handed over is written together, before it goes.
  if (m_store) m_store->Commit();
  for (auto& connection : m_connections) connection->Flush();
  armTimer();
  // After the writes, so that the wire does not wait for the owner.
  handOver(false);
}

// idle: the thread is about to sleep, and hands over whatever it gathered.
void Driver::handOver(bool idle) {
  if (m_toOwner.empty()) return;
  if (idle) {
    m_handOver.HandedOver();
  } else {
    const bool backlog =
        m_session.Queued() > 0 && m_session.CurrentState() == Session::State::Online;
    if (!m_handOver.Now(m_toOwner.size(), backlog, Clock::now())) return;
  }
  m_pump->PushAll(m_toOwner);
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

}  // namespace smpp
