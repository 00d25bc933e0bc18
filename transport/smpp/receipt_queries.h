#pragma once

// Engines lose receipts. With receipt_query_after_ms set, a part whose
// final receipt is that late is asked after with query_sm, and again each
// interval while the engine says it is still on its way. This keeps what
// to ask and when; the session asks, and feeds the answer to the receipt
// tracker as the receipt it stands for.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include "transport/smpp/clock.h"
#include "transport/smpp/smpp_pdu.h"

namespace smpp {

class ReceiptQueries {
 public:
  struct Query {
    std::string MessageId;
    std::uint8_t SourceTon = 0, SourceNpi = 0;
    std::string SourceAddr;
  };

  // after: how late a final receipt may be before it is asked for; 0: never.
  explicit ReceiptQueries(std::chrono::milliseconds after) : m_after(after) {}

  bool Enabled() const { return m_after.count() > 0 && !m_refused; }
  // A part was accepted at: its final receipt is due by at + after.
  void Accepted(Query query, Clock::time_point at);
  // The next query due at now, out of the queue; none when none is.
  std::optional<Query> NextDue(Clock::time_point now);
  // Still on its way: asked again an interval from now.
  void Again(Query query, Clock::time_point now) { Accepted(std::move(query), now); }
  // Asked, but the link went before the answer: first in line again.
  void Unanswered(Query query);
  // The engine does not answer query_sm: nothing is asked any more.
  void Refused();
  // Forgotten with the link (restored ones come back from the store).
  void Clear() { m_due.clear(); }

  std::optional<Clock::time_point> NextDeadline() const;
  std::size_t Waiting() const { return m_due.size(); }

 private:
  std::chrono::milliseconds m_after;
  bool m_refused = false;
  // In order of due time: every part waits the same interval.
  std::deque<std::pair<Clock::time_point, Query>> m_due;
};

// What query_sm asks of a submitted part: its id, and the source address
// its submit_sm gave (read from the encoded PDU; empty when unreadable).
ReceiptQueries::Query QueryFor(std::string_view messageId, std::string_view encodedSubmitSm);

// A query_sm_resp's message_state as a receipt's stat word ("DELIVRD"),
// for a final state; none while the message is still on its way (enroute,
// accepted, unknown).
std::optional<std::string_view> FinalStateWord(std::uint8_t messageState);

}  // namespace smpp
