#pragma once

// The messages a session has been handed, from hand-over to their last
// answer: their records, the queue of parts to send, the wait for a journal
// that writes ahead, and the pace (the account's cap, and the pause and
// probes that throttling answers call for). The session tells it what
// happened, one word an event, and asks it for the next part to send.
//
// A message is done when every part has an answer, or its outcome was told
// and no part of it is still in flight (finishIfDone). Accepted is told when
// it is done; refused at the first refusal; unknown when an answer never
// came, by its timeout or because the link ended first.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "transport/smpp/clock.h"
#include "transport/smpp/metrics.h"
#include "transport/smpp/pacer.h"
#include "transport/smpp/receipt_journal.h"
#include "transport/smpp/receipt_queries.h"
#include "transport/smpp/receipt_tracker.h"
#include "transport/smpp/request_window.h"
#include "transport/smpp/sequential_map.h"
#include "transport/smpp/session_host.h"
#include "transport/smpp/session_settings.h"
#include "transport/smpp/smpp_pdu.h"
#include "transport/smpp/submission.h"

namespace smpp {

class Outbox {
 public:
  // A part that may go now: its submit_sm, ready but for its sequence
  // number, and where its answer belongs.
  struct Part {
    std::string& Encoded;
    std::uint64_t Message;
    std::size_t Index;
  };

  // queries: where accepted parts go to be asked after if their receipts
  // are late. sharedPace, when given, is the account's cap, kept by all of
  // its sessions (and restarted by whoever holds it): a part goes when it
  // and the outbox's own pace, which throttling teaches, both allow it.
  Outbox(const SessionSettings& settings, SessionHost& host, ReceiptTracker& receipts,
         ReceiptQueries& queries, Metrics& metrics, Pacer* sharedPace = nullptr);

  // Records go to journal from now on; null: none.
  void SetJournal(ReceiptJournal* journal) { m_journal = journal; }
  ReceiptJournal* Journal() const { return m_journal; }
  // A journal that programs share matches the receipts, not this session.
  bool Shared() const { return m_journal && m_journal->Shared(); }
  // The message the record belongs to needs it no longer.
  void Settle(std::uint64_t record);
  // Records of messages the receipt tracker gave up on.
  void SettleGivenUp();

  // The link is up: the pace starts afresh, the throttling pause short.
  void Online(Clock::time_point now);
  // A message handed over while online. Its parts wait for its record when
  // the journal writes ahead.
  void Submit(OutgoingMessage message, Clock::time_point now);
  // The journal has written every record up to this one.
  void Durable(std::uint64_t record);
  // The next part to send now, given how many submit_sm are in flight;
  // none when nothing waits, the window is full, or the pace or a throttling
  // pause holds it back. The caller sends it at once and says with which
  // sequence number (Sent).
  std::optional<Part> NextPart(Clock::time_point now, std::size_t submitsInFlight);
  void Sent(std::uint32_t sequence);
  // A part's answer came; receipts it makes due go to reports.
  void Answered(const Pdu& resp, const PendingRequest& pending, std::uint32_t sequence,
                Clock::time_point now, std::vector<ReceiptReport>& reports);
  // A part's answer did not come in time: the message's outcome is unknown.
  void Overdue(const PendingRequest& pending, std::uint32_t sequence);
  // The connection closed: what was in flight will get no answer that
  // matters.
  void Closed();
  // The session ended under every message not yet done, each told in the
  // order handed over: one with a part still unanswered as of unknown
  // outcome, for cause (the engine may have it); one never wholly sent as
  // failed, for reason.
  void LinkLost(const std::string& reason, const std::string& cause);

  // Another request that goes at the pace of the submissions (a query_sm)
  // may go now; it took its turn. Else when it may (NextTurn).
  bool TakeTurn(Clock::time_point now);
  std::optional<Clock::time_point> NextTurn(Clock::time_point now) const;

  // When the next part may go, while parts wait for the pace or a pause.
  std::optional<Clock::time_point> NextDeadline() const;
  std::size_t Queued() const { return m_sendQueue.size(); }
  // The session's own pace, as throttling left it.
  const Pacer& Pace() const { return m_ownPacer; }

 private:
  // Where a message's receipts are matched.
  enum class ReceiptRoute : std::uint8_t {
    Tracked,  // here, by the receipt tracker
    Shared,   // by the shared journal, whichever program's session they reach
    None,     // nowhere: none asked for, they go to another session, or a part
              // came without a message id, so no receipt can name it
  };
  struct Message {
    std::string SmsId;
    std::vector<std::string> Parts;
    std::size_t Answered = 0;
    std::size_t Unsent = 0;
    std::string MessageIds;
    bool Failed = false;  // refused or unknown, and told so
    ReceiptRoute Route = ReceiptRoute::Tracked;
    std::uint32_t Tracker = 0;  // with ReceiptRoute::Tracked
    std::uint64_t Record = 0;   // in the journal
  };
  // After a throttling answer the outbox pauses, then sends one part at a
  // time (a probe) until the SMSC accepts one.
  struct Throttle {
    std::optional<Clock::time_point> Until;  // no submissions before then
    std::chrono::milliseconds Pause{};       // the next pause; grows while refused
    bool Recovering = false;                 // sending one probe at a time
    std::optional<std::uint32_t> Probe;      // its sequence number
  };

  ReceiptRoute routeFor() const;
  void accepted(Message& m, std::size_t part, const std::string& messageId, Clock::time_point now,
                std::vector<ReceiptReport>& reports);
  void requeue(const PendingRequest& pending, Clock::time_point now, bool newsOfThrottling);
  void probeAnswered(std::uint32_t sequence, bool throttled);
  void fail(Message& m, const std::string& reason);
  void unknown(Message& m, const std::string& cause);
  void finishIfDone(std::uint64_t key, Message& m);

  const SessionSettings& m_settings;
  SessionHost& m_host;
  ReceiptTracker& m_receipts;
  ReceiptQueries& m_queries;
  Metrics& m_metrics;
  ReceiptJournal* m_journal = nullptr;

  // By key, which counts up: a burst queues many messages here.
  SequentialMap<Message> m_messages;
  std::uint64_t m_nextMessage = 1;
  std::deque<std::pair<std::uint64_t, std::size_t>> m_sendQueue;  // message, part
  // Messages whose records a journal that writes ahead has not written yet,
  // in hand-over (and so record) order: record, message.
  std::deque<std::pair<std::uint64_t, std::uint64_t>> m_awaitingRecord;
  Throttle m_throttle;
  // A token of both, or of the first alone.
  bool takeToken(Clock::time_point now);
  std::optional<Clock::time_point> nextToken(Clock::time_point now) const;

  Pacer m_ownPacer;
  Pacer* m_accountPace;                           // the account's cap; null: m_ownPacer's
  std::optional<Clock::time_point> m_pacedUntil;  // parts wait for the pacer's next token
};

}  // namespace smpp
