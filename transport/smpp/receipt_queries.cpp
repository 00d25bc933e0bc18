/*
 * Queues message parts to ask the engine about, and reads a submit_sm's source address and an
 * answer's state. A query enters at the back through Accepted, leaves through NextDue, and returns
 * at the back by Again or at the front by Unanswered. Nothing sorts the queue, so the times given
 * must not go backwards.
 */
#include "transport/smpp/receipt_queries.h"

#include <cstring>

namespace smpp {

void ReceiptQueries::Accepted(Query query, Clock::time_point at) {
  if (!Enabled()) return;
  m_due.emplace_back(at + m_after, std::move(query));
}

std::optional<ReceiptQueries::Query> ReceiptQueries::NextDue(Clock::time_point now) {
  if (!Enabled() || m_due.empty() || m_due.front().first > now) return std::nullopt;
  Query query = std::move(m_due.front().second);
  m_due.pop_front();
  return query;
}

void ReceiptQueries::Unanswered(Query query) {
  if (!Enabled()) return;
  // The front's own due time keeps the queue in order; when it is empty, the clock's epoch makes
  // the query due at once for any later now.
  const Clock::time_point due = m_due.empty() ? Clock::time_point{} : m_due.front().first;
  m_due.emplace_front(due, std::move(query));
}

void ReceiptQueries::Refused() {
  // Enabled() stays false from here on: Clear empties the queue but leaves this set.
  m_refused = true;
  m_due.clear();
}

std::optional<Clock::time_point> ReceiptQueries::NextDeadline() const {
  if (!Enabled() || m_due.empty()) return std::nullopt;
  return m_due.front().first;
}

ReceiptQueries::Query QueryFor(std::string_view messageId, std::string_view encoded) {
  ReceiptQueries::Query query{std::string(messageId), 0, 0, {}};
  // submit_sm's body: service_type (a C-octet string), source_addr_ton,
  // source_addr_npi, source_addr (at most 21 octets with its zero).
  std::size_t at = kHeaderLength;
  const auto zeroAfter = [&](std::size_t from, std::size_t max) -> std::size_t {
    const std::size_t limit = std::min(encoded.size(), from + max);
    for (std::size_t i = from; i < limit; ++i) {
      if (encoded[i] == '\0') return i;
    }
    return std::string_view::npos;
  };
  const std::size_t serviceEnd = zeroAfter(at, 6);
  // Both octets after the zero must exist: with the zero at 16, they are 17 and 18, so 19 octets
  // are needed.
  if (serviceEnd == std::string_view::npos || serviceEnd + 3 > encoded.size()) return query;
  at = serviceEnd + 1;
  query.SourceTon = static_cast<std::uint8_t>(encoded[at]);
  query.SourceNpi = static_cast<std::uint8_t>(encoded[at + 1]);
  const std::size_t sourceEnd = zeroAfter(at + 2, 21);
  // With no zero in reach the address stays empty, but the ton and npi already read are kept.
  if (sourceEnd != std::string_view::npos) {
    query.SourceAddr = std::string(encoded.substr(at + 2, sourceEnd - at - 2));
  }
  return query;
}

std::optional<std::string_view> FinalStateWord(std::uint8_t messageState) {
  switch (messageState) {
    case 2:
      return "DELIVRD";
    case 3:
      return "EXPIRED";
    case 4:
      return "DELETED";
    case 5:
      return "UNDELIV";
    case 8:
      return "REJECTD";
    default:
      // Values outside 1 to 8 end here too. The word UNKNOWN would count as Failed in
      // ReceiptOutcome, so 7 gives none.
      return std::nullopt;  // 1 enroute, 6 accepted, 7 unknown: still on its way
  }
}

}  // namespace smpp
