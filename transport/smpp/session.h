#pragma once

// One SMPP 3.4 session, as a state machine that does no I/O:
// it is told what happened (a request, bytes received, the connection opened
// or lost, time passing) and answers through its host (open or close the
// connection, typed events) and its output buffer (bytes to write).
// Sequence numbers, window, timers and the receipt map belong to it; the
// clock is whatever time the caller passes in. Joining incoming parts and
// matching receipts are classes of their own that it holds.
//
// A session runs over one connection (a transceiver, transmitter or
// receiver bind: link 0) or two (a transmitter, link 0, and a receiver,
// link 1, with the same login). Both are up, or neither: the session is
// online once each is bound, and losing either is losing the link.

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <vector>

#include "transport/smpp/ack_queue.h"
#include "transport/smpp/incoming_parts.h"
#include "transport/smpp/metrics.h"
#include "transport/smpp/pacer.h"
#include "transport/smpp/receipt_journal.h"
#include "transport/smpp/receipt_tracker.h"
#include "transport/smpp/request_window.h"
#include "transport/smpp/sequence_counter.h"
#include "transport/smpp/sequential_map.h"
#include "transport/smpp/session_events.h"
#include "transport/smpp/session_settings.h"
#include "transport/smpp/smpp_pdu.h"
#include "transport/smpp/submission.h"

namespace smpp {

struct Login {
  std::string Host;
  std::int32_t Port = 0;
  std::string SystemId;
  std::string Password;
};

// What a session asks of the connection and tells its owner. Every call
// comes from inside a call into the session.
class SessionHost {
 public:
  // Start opening the connection of a link; answer with Session::Opened or
  // OpenFailed for that link.
  virtual void Open(const Login& login, std::size_t link) = 0;
  // Close the link's connection at once; no answer. lastWords (an answer to
  // the SMSC's unbind) are written first when the connection takes them at
  // once.
  virtual void Close(std::size_t link, std::span<const std::uint8_t> lastWords) = 0;

  virtual void OnConnection(ConnectionEvent event) = 0;
  // Every part of a message was accepted; messageIds are the SMSC's ids of
  // its parts, comma-separated.
  virtual void OnSubmitted(std::string smsId, std::string messageIds) = 0;
  // A message failed and will get no receipts.
  virtual void OnSubmitFailed(std::string smsId, std::string reason) = 0;
  virtual void OnIncoming(IncomingMessage message) = 0;
  virtual void OnReceipt(ReceiptReport report) = 0;
  // Something the session gave up on, for the log.
  virtual void OnWarning(std::string text) = 0;
  // Something the owner must act on ("unknownError").
  virtual void OnError(std::string text) = 0;
  // The incoming message or receipt just given waits for the owner: call
  // Session::Handled(token) once it has been handled, and its deliver_sm is
  // answered then (ack=after_handling).
  virtual void OnAwaitingHandling(std::uint64_t token) = 0;
  // Every PDU's octets as they go out or come in, when the settings ask
  // for a trace.
  virtual void OnPdu(bool incoming, std::size_t link, std::span<const std::uint8_t> octets) {
    (void)incoming, (void)link, (void)octets;
  }

 protected:
  ~SessionHost() = default;
};

class Session {
 public:
  enum class State { Offline, Opening, Binding, Online, Unbinding, WaitingToReconnect };

  // The wall clock dates what the journal keeps; everything else runs on
  // the steady time the caller passes in.
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  Session(SessionSettings settings, SessionHost& host, std::uint64_t seed, WallClock wallClock);

  // Requests.
  void SetLogin(Login login) { m_login = std::move(login); }
  const Login& CurrentLogin() const { return m_login; }
  void Connect(Clock::time_point now);
  void Disconnect(Clock::time_point now);
  // The owner has handled what OnAwaitingHandling(token) announced.
  void Handled(std::uint64_t token, Clock::time_point now);
  // Every message is written down in journal from now on (it outlives the
  // session, or is cleared before it goes). What an earlier run left is
  // taken over once online: awaited receipts are matched again, messages
  // never answered are reported as errors (OutcomeUnknown), not refusals.
  void SetJournal(ReceiptJournal* journal, std::vector<StoredMessage> earlier);
  // Messages of a program that stopped, taken over from the shared journal
  // while this session runs: reported as an earlier run's are.
  void TakeOver(std::vector<StoredMessage> orphans, Clock::time_point now);
  // What the shared journal found for a receipt handed to it.
  void Resolved(ResolvedReceipt resolved, Clock::time_point now);
  // Offline: the journal goes, keeping the messages that await receipts
  // for whoever opens it next (this session again, on its next connect).
  void ReleaseJournal();
  void Submit(OutgoingMessage message, Clock::time_point now);
  // A journal that writes ahead has written every record up to this one:
  // the messages they belong to may go.
  void Durable(std::uint64_t record, Clock::time_point now);

  // What the connection of a link did.
  void Opened(Clock::time_point now, std::size_t link = 0);
  // The link's TCP connection is up and its TLS handshake under way: if the
  // connect timeout passes now, it is the handshake that did not finish.
  void Securing(std::size_t link = 0);
  void OpenFailed(const std::string& reason, Clock::time_point now, std::size_t link = 0);
  // The connection opened but cannot be used (a TLS handshake failed): the
  // reason is told as it is.
  void OpenRefused(const std::string& reason, Clock::time_point now, std::size_t link = 0);
  void Received(std::span<const std::uint8_t> bytes, Clock::time_point now, std::size_t link = 0);
  void Lost(const std::string& reason, Clock::time_point now, std::size_t link = 0);

  // Time passed: acts on every deadline at or before now.
  void Tick(Clock::time_point now);
  std::optional<Clock::time_point> NextDeadline() const;

  std::size_t Links() const { return m_links.size(); }
  // Bytes to write on a link, in order; the host takes them (swap) and
  // writes them.
  std::vector<std::uint8_t>& Output(std::size_t link = 0) { return m_links[link].Output; }
  std::size_t OutputSize(std::size_t link = 0) const { return m_links[link].Output.size(); }

  State CurrentState() const { return m_state; }
  std::size_t Outstanding() const { return m_requests.InFlight(); }
  std::size_t Queued() const { return m_sendQueue.size(); }
  const Pacer& Pace() const { return m_pacer; }
  // What the session counted, in the Prometheus text format.
  std::string MetricsText() const;
  const ReceiptTracker& Receipts() const { return m_receipts; }

 private:
  // One connection and the bind on it.
  struct Link {
    enum class Phase { Closed, Opening, Binding, Bound, Unbound };
    std::uint32_t BindCommand = kBindTransceiver;
    Phase Now = Phase::Closed;
    std::vector<std::uint8_t> Output;
    Decoder Input;
    Clock::time_point LastReceived{};               // the last complete PDU
    std::optional<Clock::time_point> PartialSince;  // a PDU begun and not complete
    std::optional<Clock::time_point> EnquireDeadline;
    bool Securing = false;      // opening: TCP is up, TLS is not yet
    std::uint64_t Opening = 0;  // which connection of the link: answers for an old one are moot
  };
  // Submissions go on the first link: a transceiver or transmitter.
  static constexpr std::size_t kSubmitLink = 0;
  // An answer to the SMSC's unbind, written before its link closes.
  // (No member initialisers: {} serves as a default argument in this class.)
  struct LastWords {
    std::size_t Link;
    std::span<const std::uint8_t> Bytes;
  };
  // Where a message's receipts are matched.
  enum class ReceiptRoute : std::uint8_t {
    Tracked,  // here, by the receipt tracker
    Shared,   // by the shared journal, whichever program's session they reach
    None,     // nowhere: none asked for, they go to another session, or a part
              // came without a message id, so no receipt can name it
  };
  struct MessageState {
    std::string SmsId;
    std::vector<std::string> Parts;
    std::size_t Answered = 0;
    std::size_t Unsent = 0;
    std::string MessageIds;
    bool Failed = false;
    ReceiptRoute Route = ReceiptRoute::Tracked;
    std::uint32_t Tracker = 0;  // with ReceiptRoute::Tracked
    std::uint64_t Record = 0;   // in the journal
  };
  // After a throttling answer the session pauses, then sends one part at a
  // time (a probe) until the SMSC accepts one.
  struct Throttle {
    std::optional<Clock::time_point> Until;  // no submissions before then
    std::chrono::milliseconds Pause{};       // the next pause; grows while refused
    bool Recovering = false;                 // sending one probe at a time
    std::optional<std::uint32_t> Probe;      // its sequence number
  };

  void send(const Pdu& pdu, std::size_t link);
  void sendRequest(Pdu& pdu, RequestKind kind, Clock::time_point now, std::size_t link);
  void sendPart(std::string& encoded, std::uint64_t message, std::size_t part,
                Clock::time_point now);
  void pump(Clock::time_point now);
  void probeAnswered(std::uint32_t sequence, bool throttled);

  void startAttempt(Clock::time_point now);
  void failAttempt(ConnectionEvent::Kind kind, const std::string& reason, Clock::time_point now);
  void linkDown(const std::string& reason, Clock::time_point now, LastWords lastWords = {});
  void linkFailed(std::size_t link, const std::string& reason, const std::string& whileLoggingIn,
                  Clock::time_point now);
  void scheduleReconnect(Clock::time_point now);
  void linkUnbound(std::size_t link, LastWords lastWords = {});
  void finishDisconnect(LastWords lastWords = {});
  void closeConnection(LastWords lastWords = {});
  bool allLinks(Link::Phase phase) const;
  void forgetRequests();
  void failAll(const std::string& reason);
  void failMessage(std::uint64_t key, const std::string& reason);
  void notify(ConnectionEvent::Kind kind, std::string reason = {});

  bool answers(std::uint32_t commandId, const PendingRequest& pending) const;
  void handle(const Pdu& pdu, Clock::time_point now, std::size_t link);
  void handleResponse(const Pdu& pdu, Clock::time_point now, std::size_t link);
  void handleBindResp(const Pdu& pdu, Clock::time_point now, std::size_t link);
  void handleSubmitResp(const Pdu& pdu, const PendingRequest& pending, Clock::time_point now);
  void handleDeliver(const Pdu& pdu, Clock::time_point now, std::size_t link);
  void reportReceipts(Clock::time_point now);
  void countReceipt(const ReceiptReport& report, Clock::time_point now);
  std::uint64_t awaitHandling(const Pdu& deliverSm, Clock::time_point now, std::size_t link);
  void acknowledge(const AwaitedAck& ack);
  void tickAcks(Clock::time_point now);
  void housekeeping(Clock::time_point now);
  // What the digests hold is told once a minute, and at a disconnect
  // (closing) whatever is still untold.
  void tellDigests(Clock::time_point now, bool closing);
  void tellRepeatedIds(Clock::time_point now, bool closing);
  void tellUnmatched(Clock::time_point now, bool closing);
  void tellLenientReads(Clock::time_point now, bool closing);
  // Something the user must act on that may happen at every message: told
  // at most once a minute, with how often it happened since.
  struct Digest {
    std::uint64_t Told = 0;
    std::optional<Clock::time_point> At;
    // How many happened since the last telling, when it is time to tell
    // (now is then the telling); nothing otherwise.
    std::optional<std::uint64_t> Due(std::uint64_t happened, Clock::time_point now, bool closing);
  };
  void restore(Clock::time_point now);
  void settle(std::uint64_t record);
  bool shared() const { return m_journal && m_journal->Shared(); }
  void settleGivenUp();

  void tickAttempt(Clock::time_point now);
  bool tickKeepAlive(Clock::time_point now);
  void tickRequests(Clock::time_point now);
  std::string where() const;

  SessionSettings m_settings;
  SessionHost& m_host;
  const WallClock m_wallClock;
  const bool m_tracing;
  std::mt19937_64 m_rng;
  Login m_login;
  State m_state = State::Offline;
  bool m_reconnecting = false;
  bool m_heldTold = false;  // a reconnect refused for a held session was reported
  int m_attempt = 0;
  Clock::time_point m_stateDeadline{};
  SequenceCounter m_sequence;  // one numbering for every link
  std::vector<Link> m_links;   // never resized after construction
  Clock::time_point m_onlineSince{};

  RequestWindow m_requests;

  // By key, which counts up: a burst queues many messages here.
  SequentialMap<MessageState> m_messages;
  std::uint64_t m_nextMessage = 1;
  std::deque<std::pair<std::uint64_t, std::size_t>> m_sendQueue;  // message, part
  // Messages whose records a journal that writes ahead has not written yet,
  // in hand-over (and so record) order: record, message.
  std::deque<std::pair<std::uint64_t, std::uint64_t>> m_awaitingRecord;
  Throttle m_throttle;
  Pacer m_pacer;
  Metrics m_metrics;
  std::optional<Clock::time_point> m_pacedUntil;  // parts wait for the pacer's next token

  ReceiptTracker m_receipts;
  std::vector<ReceiptReport> m_reports;
  IncomingParts m_incoming;
  Clock::time_point m_nextHousekeeping{};

  ReceiptJournal* m_journal = nullptr;
  std::vector<StoredMessage> m_earlier;  // taken over once online

  AckQueue m_acks;           // answers to deliver_sm waiting for the owner
  bool m_stuckTold = false;  // the owner was reported stuck; again once it has caught up
  Digest m_repeatedIds;
  Digest m_unmatched;
  std::uint64_t m_unmatchedShared = 0;  // receipts the shared journal found no message for
  std::string m_lastUnmatchedShared;
  Digest m_lenient;                  // answers read leniently
  std::uint64_t m_lenientReads = 0;  // ever
  std::string m_lastLenient;
};

}  // namespace smpp
