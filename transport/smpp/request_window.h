#pragma once

// The requests a session has in flight, by sequence number, each with the
// time its answer is due. The submit_sm among them fill the window; theirs
// and query_sm's are taken when overdue: a bind, enquire_link or unbind left
// unanswered is the state machine's own timeout.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <utility>

#include <absl/container/flat_hash_map.h>

#include "transport/smpp/receipt_tracker.h"

namespace smpp {

enum class RequestKind : std::uint8_t { Bind, Submit, EnquireLink, Unbind, Query };

struct PendingRequest {
  RequestKind Kind = RequestKind::Submit;
  std::uint64_t Message = 0;  // submit_sm: the message and part it carries
  std::size_t Part = 0;
  Clock::time_point Deadline{};
  std::size_t Link = 0;  // the one its answer must come on
};

class RequestWindow {
 public:
  void Offer(std::uint32_t sequence, const PendingRequest& request);
  // Null when nothing with that number is in flight (a late answer).
  const PendingRequest* Find(std::uint32_t sequence) const;
  // Its answer came: out of the window. The sequence must be in flight.
  PendingRequest Complete(std::uint32_t sequence);
  // The next submit_sm or query_sm whose answer is overdue at now, out of
  // the window.
  std::optional<std::pair<std::uint32_t, PendingRequest>> TakeOverdue(Clock::time_point now);
  // Every request in flight will get no answer that matters.
  void Clear();

  std::size_t SubmitsInFlight() const { return m_submits; }
  std::size_t InFlight() const { return m_pending.size(); }
  // When the oldest submit_sm is due (possibly one answered since: an early
  // look costs nothing).
  std::optional<Clock::time_point> NextDeadline() const;

 private:
  absl::flat_hash_map<std::uint32_t, PendingRequest> m_pending;
  // submit_sm deadlines in sending order, which is deadline order.
  std::deque<std::pair<Clock::time_point, std::uint32_t>> m_deadlines;
  std::size_t m_submits = 0;
};

}  // namespace smpp
