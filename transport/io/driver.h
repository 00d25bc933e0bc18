#pragma once

// One transport driver: an SMPP session (over one connection, or two with
// tx+rx; or several sessions of the account with sessions=N) run on its
// own I/O thread, with
// every notification delivered on the thread that created the driver,
// through that thread's message queue, in the order the session made them.

#include <asio.hpp>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "component/talvoclient.h"
#include "platform/winapi/winapi.h"
#include "transport/bridge/envelope_bridge.h"
#include "transport/io/batch_queue.h"
#include "transport/io/connection.h"
#include "transport/io/library_settings.h"
#include "transport/io/owner_hand_over.h"
#include "transport/io/tls.h"
#include "transport/observe/metrics_server.h"
#include "transport/observe/pdu_trace.h"
#include "transport/smpp/session_pool.h"
#include "transport/stores/batched_journal.h"

namespace smpp {

// Carries notifications from the I/O thread to the owner thread in batches:
// one queued task drains everything gathered since the last one.
class NotificationPump : public std::enable_shared_from_this<NotificationPump> {
 public:
  using HandledFn = std::function<void(std::vector<std::uint64_t>)>;

  NotificationPump(std::int32_t clientIndex, TInfoReceivedCallback callback,
                   winapi::ThreadQueue owner)
      : m_clientIndex(clientIndex), m_callback(callback), m_owner(owner) {}

  void Push(Notification notification);
  // Several, with one wake-up of the owner at most; notifications is left
  // empty.
  void PushAll(std::vector<Notification>& notifications);
  // Who hears of handled marks; empty once the driver is going away.
  void SetHandled(HandledFn handled);

 private:
  void drain();
  void tellHandled(std::vector<std::uint64_t>& handled);  // and empties it
  static constexpr auto kTellHandledEvery = std::chrono::milliseconds(1);

  const std::int32_t m_clientIndex;
  const TInfoReceivedCallback m_callback;
  const winapi::ThreadQueue m_owner;
  BatchQueue<Notification> m_pending;
  std::mutex m_handledMutex;
  HandledFn m_handled;
};

class Driver final : private SessionHost {
 public:
  // settingsError, when set, is reported on every "connect" instead of
  // connecting; settingsProblems (settings ignored) once, on the first.
  Driver(std::int32_t clientIndex, TInfoReceivedCallback callback, LibrarySettings settings,
         std::optional<std::string> settingsError, std::vector<std::string> settingsProblems = {});
  ~Driver();
  Driver(const Driver&) = delete;
  Driver& operator=(const Driver&) = delete;

  void SetLogin(Login login);
  // A request from the owner's side; the answer is heap text or null.
  char* Request(std::string_view type, const char* data);

 private:
  // SessionHost, on the I/O thread.
  void Open(const Login& login, std::size_t link) override;
  void Close(std::size_t link, std::span<const std::uint8_t> lastWords) override;
  void OnConnection(ConnectionEvent event) override;
  void OnSubmitted(std::string smsId, std::string messageIds) override;
  void OnSubmitFailed(std::string smsId, std::string reason) override;
  void OnIncoming(IncomingMessage message) override;
  void OnReceipt(ReceiptReport report) override;
  void OnUnawaitedReceipt(Receipt receipt) override;
  void OnWarning(std::string text) override;
  void OnError(std::string text) override;
  void OnAwaitingHandling(std::uint64_t token) override;
  void OnPdu(bool incoming, std::size_t link, std::span<const std::uint8_t> octets) override;

  void connect();
  void openReceiptStore();
  std::string submit(const char* envelopeText);
  void drainInbox();
  void afterEvent();
  void handOver(bool idle);
  void armTimer();
  void closeAll();

  static std::unique_ptr<asio::ssl::context> tlsContext(const LibrarySettings& settings,
                                                        std::optional<std::string>& error);
  static std::unique_ptr<PduTrace> trace(const LibrarySettings& settings,
                                         std::optional<std::string>& error,
                                         std::function<void(std::string)> warn);
  std::vector<std::unique_ptr<Connection>> makeConnections();
  std::unique_ptr<MetricsServer> serveMetrics();

  const LibrarySettings m_settings;
  std::optional<std::string> m_settingsError;        // set once, before the I/O thread starts
  std::vector<std::string> m_settingsProblems;       // told on the first connect
  std::unique_ptr<asio::ssl::context> m_tlsContext;  // with tls=1
  std::unique_ptr<PduTrace> m_trace;                 // with trace=PATH
  const std::int32_t m_clientIndex;
  std::shared_ptr<NotificationPump> m_pump;
  std::atomic<bool> m_online{false};

  // Run by the I/O thread alone: asio may then queue the handlers that
  // handlers post on that thread without a lock.
  asio::io_context m_io{1};
  asio::executor_work_guard<asio::io_context::executor_type> m_work;
  asio::steady_timer m_timer;
  std::optional<Clock::time_point> m_timerArmedFor;
  std::promise<void>* m_shutdown = nullptr;  // told when the session is offline
  SessionPool m_session;                     // one session of the account, or sessions=N
  std::vector<std::unique_ptr<Connection>> m_connections;  // one per link of each session
  std::unique_ptr<MetricsServer> m_metrics;                // with metrics_listen

  BatchQueue<OutgoingMessage> m_inbox;
  // What the session reports during one event, handed to the owner at its
  // end (or a little later, owner_hand_over.h): one lock and one wake-up
  // for a whole batch read.
  std::vector<Notification> m_toOwner;
  OwnerHandOver m_handOver;

  // With receipt_store=file:PATH or redis://, for the account of the last
  // connect.
  std::unique_ptr<BatchedJournal> m_store;
  std::string m_storeAccount;
  bool m_storeUnplacedTold = false;  // a file store with no folder to go in, told once

  std::thread m_thread;  // last: it starts once everything above exists
};

}  // namespace smpp
