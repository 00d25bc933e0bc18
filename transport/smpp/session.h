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
#include <functional>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <unordered_map>
#include <vector>

#include "transport/smpp/account_share.h"
#include "transport/smpp/ack_queue.h"
#include "transport/smpp/clock.h"
#include "transport/smpp/digests.h"
#include "transport/smpp/engine_choice.h"
#include "transport/smpp/incoming_parts.h"
#include "transport/smpp/metrics.h"
#include "transport/smpp/outbox.h"
#include "transport/smpp/pacer.h"
#include "transport/smpp/receipt_journal.h"
#include "transport/smpp/receipt_queries.h"
#include "transport/smpp/receipt_tracker.h"
#include "transport/smpp/request_window.h"
#include "transport/smpp/sequence_counter.h"
#include "transport/smpp/session_events.h"
#include "transport/smpp/session_host.h"
#include "transport/smpp/session_settings.h"
#include "transport/smpp/smpp_pdu.h"
#include "transport/smpp/submission.h"

namespace smpp {

class Session {
 public:
  enum class State { Offline, Opening, Binding, Online, Unbinding, WaitingToReconnect };

  // The wall clock dates what the journal keeps; everything else runs on
  // the steady time the caller passes in.
  using WallClock = std::function<std::chrono::system_clock::time_point()>;

  // place: one of several sessions of an account, sharing its tracker and
  // pace; by default the account's only one.
  Session(SessionSettings settings, SessionHost& host, std::uint64_t seed, WallClock wallClock,
          SessionPlace place = {});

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
  // Whether the journal's answer of this serial is this session's (a
  // receipt it asked of while it awaited no answer).
  bool Asked(std::uint64_t serial) const { return m_askedUnawaited.contains(serial); }
  void Submit(OutgoingMessage message, Clock::time_point now);
  // A journal that writes ahead has written every record up to this one:
  // the messages they belong to may go.
  void Durable(std::uint64_t record, Clock::time_point now);
  // The journal has written these records' settlements: the answers that
  // waited for them go now.
  void SettlesWritten(const std::vector<std::uint64_t>& records);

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
  std::size_t Queued() const { return m_outbox.Queued(); }
  const Pacer& Pace() const { return m_outbox.Pace(); }
  // What the session counted, in the Prometheus text format.
  std::string MetricsText() const;
  const ReceiptTracker& Receipts() const { return m_receipts; }
  // The status of the last bind the engine refused in this attempt; 0 when
  // none was.
  std::uint32_t BindRefusal() const { return m_bindRefusal; }
  // Of the engine in use or tried next (servers=); 0 without a list.
  std::size_t EngineIndex() const { return m_engines.Listed() ? m_engines.Index() : 0; }
  // One of several sessions of an account: its engine is the index-th from
  // now on, that of the first session. Online on another, it unbinds there
  // once its answers are in and binds there, as a return would.
  void FollowEngine(std::size_t index, Clock::time_point now);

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
  static constexpr auto kHousekeepingPeriod = std::chrono::seconds(1);
  // An answer to the SMSC's unbind, written before its link closes.
  // (No member initialisers: {} serves as a default argument in this class.)
  struct LastWords {
    std::size_t Link;
    std::span<const std::uint8_t> Bytes;
  };

  // The session's life, as a table (session_lifecycle.cpp): in each state,
  // what each input leads to, and what the session does on the way. An
  // input a state has no row for changes nothing.
  enum class Input : std::uint8_t {
    Connect,         // the owner asks to connect
    Disconnect,      // the owner asks to disconnect
    Opened,          // a link's connection is open
    AllOpened,       // ... and no other is still opening
    Bound,           // a link's bind was accepted
    AllBound,        // ... and every link is bound
    Failed,          // opening or logging in failed
    LinkFailed,      // a link was lost, or its data cannot be read
    EngineUnbind,    // the SMSC asked to unbind a link
    UnbindAnswered,  // the SMSC answered our unbind on a link
    AllUnbound,      // every link is unbound
    Deadline,        // the state's deadline passed
    TryNext,         // an attempt failed and another engine of the list is next
    Return,          // online on a later engine, the first is due again
  };
  // What came with an input.
  struct Event {
    std::size_t Link = 0;
    ConnectionEvent::Kind Kind = ConnectionEvent::Kind::Failed;
    std::string Reason{};          // what is told; empty: only the state
    std::string WhileLoggingIn{};  // LinkFailed: the reason, when it ends a login
    LastWords Words{};             // written before the link closes
  };
  using Action = void (Session::*)(const Event&, Clock::time_point);
  struct Transition {
    State From;
    Input On;
    State To;
    State ToWhileReconnecting;  // after a lost link, until online again
    Action Do;
  };
  static const Transition kTransitions[];
  void process(Input input, const Event& event, Clock::time_point now);

  // The table's actions.
  void startFresh(const Event&, Clock::time_point now);
  void startAttempt(const Event&, Clock::time_point now);
  void abandonAttempt(const Event&, Clock::time_point now);
  void stopReconnecting(const Event&, Clock::time_point now);
  void sendBind(const Event& event, Clock::time_point now);
  void awaitBind(const Event&, Clock::time_point now);
  void markBound(const Event& event, Clock::time_point now);
  void goOnline(const Event&, Clock::time_point now);
  void failAttempt(const Event& event, Clock::time_point now);
  void failLogin(const Event& event, Clock::time_point now);
  void openingTimedOut(const Event&, Clock::time_point now);
  void bindTimedOut(const Event&, Clock::time_point now);
  void answerUnbind(const Event& event, Clock::time_point now);
  void linkDown(const Event& event, Clock::time_point now);
  void beginUnbind(const Event&, Clock::time_point now);
  void beginReturn(const Event& event, Clock::time_point now);
  void stopReturning(const Event&, Clock::time_point now);
  void sendUnbinds(const Event& event, Clock::time_point now);
  void linkUnbound(const Event& event, Clock::time_point now);
  void closeUnbound(const Event& event, Clock::time_point now);
  void finishDisconnect(const Event& event, Clock::time_point now);

  void send(const Pdu& pdu, std::size_t link);
  void sendRequest(Pdu& pdu, RequestKind kind, Clock::time_point now, std::size_t link);
  std::uint32_t sendPart(const std::string& encoded, std::uint64_t message, std::size_t part,
                         Clock::time_point now);
  void pump(Clock::time_point now);
  void askLateReceipts(Clock::time_point now);
  void handleQueryResp(const Pdu& pdu, std::uint32_t sequence, Clock::time_point now);
  void queryUnanswered(std::uint32_t sequence, Clock::time_point now);

  void scheduleReconnect(Clock::time_point now);
  // The login with the address of the engine in use.
  Login engineLogin() const;
  void tellEngine();
  // Online on a later engine once the first is due: nothing more is sent,
  // and once nothing sent awaits its answer the session goes back. True
  // while it holds back what waits.
  bool holdForReturn(Clock::time_point now);
  void closeConnection(LastWords lastWords = {});
  bool allLinks(Link::Phase phase) const;
  void forgetRequests();
  void failAll(const std::string& reason, const std::string& cause);
  void notify(ConnectionEvent::Kind kind, std::string reason = {});

  bool answers(std::uint32_t commandId, const PendingRequest& pending) const;
  void handle(const Pdu& pdu, Clock::time_point now, std::size_t link);
  void handleResponse(const Pdu& pdu, Clock::time_point now, std::size_t link);
  void handleBindResp(const Pdu& pdu, Clock::time_point now, std::size_t link);
  void handleDeliver(const Pdu& pdu, Clock::time_point now, std::size_t link);
  void handleReceipt(const Pdu& pdu, Clock::time_point now, std::size_t link);
  void handleSharedReceipt(const Pdu& pdu, Clock::time_point now, std::size_t link);
  void matchReceipt(const Receipt& receipt, Clock::time_point now);
  bool awaitsNoAnswer() const;
  void tellUnawaited(Receipt receipt);
  void tellIncoming(IncomingMessage message, const std::string& rest);
  void reportReceipts(Clock::time_point now);
  void countReceipt(const ReceiptReport& report, Clock::time_point now);
  std::uint64_t awaitHandling(const Pdu& deliverSm, Clock::time_point now, std::size_t link);
  void acknowledge(const AwaitedAck& ack);
  void answer(const AwaitedAck& ack);
  void tickAcks(Clock::time_point now);
  void housekeeping(Clock::time_point now);
  // What the digests hold is told once a minute, and at a disconnect
  // (closing) whatever is still untold.
  void tellDigests(Clock::time_point now, bool closing);
  void restore(Clock::time_point now);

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
  EngineChoice m_engines;
  bool m_returnHeld = false;  // the first engine is due: nothing more is sent here
  bool m_returning = false;   // unbinding to go back to it; connecting was told
  std::uint32_t m_bindRefusal = 0;
  Clock::time_point m_stateDeadline{};
  SequenceCounter m_sequence;  // one numbering for every link
  std::vector<Link> m_links;   // never resized after construction
  Clock::time_point m_onlineSince{};

  RequestWindow m_requests;
  Metrics m_metrics;
  // Its own, or else (shared, and not leading) an empty one the digests
  // read, so that what the shared tracker gathered is told once.
  ReceiptTracker m_ownReceipts;
  ReceiptTracker& m_receipts;   // m_ownReceipts, or the account's
  const bool m_leads;           // alone, or the first of the account's sessions
  AccountShare* const m_share;  // with other sessions of the account
  ReceiptQueries m_queries;
  // query_sm in flight, by sequence number.
  std::unordered_map<std::uint32_t, ReceiptQueries::Query> m_asked;
  std::optional<Clock::time_point> m_queriesPacedUntil;  // the next query waits for its turn
  Outbox m_outbox;
  std::vector<ReceiptReport> m_reports;
  IncomingParts m_incoming;
  Clock::time_point m_nextHousekeeping{};

  std::vector<StoredMessage> m_earlier;  // taken over once online
  // Receipts asked of a shared journal while no answer was awaited, by the
  // serial of the question: told as they came if no message has them.
  std::unordered_map<std::uint64_t, Receipt> m_askedUnawaited;

  AckQueue m_acks;  // answers to deliver_sm and data_sm waiting for the owner
  // Answers handled whose settlement the journal is writing, by record.
  std::unordered_map<std::uint64_t, AwaitedAck> m_answersAfterSettle;
  bool m_stuckTold = false;  // the owner was reported stuck; again once it has caught up
  Digests m_digests;
};

}  // namespace smpp
