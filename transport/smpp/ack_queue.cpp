/*
 * Keeps unanswered acks in arrival order and finds one from its token by arithmetic, not by
 * search. Every pop from the front raises m_first, which keeps the tokens already handed out
 * pointing at their entries.
 */
#include "transport/smpp/ack_queue.h"

namespace smpp {

// With stride 3, tag 1, m_first 5 and two waiting, the new one included, the token is (5 + 2 - 1)
// * 3 + 1 = 19; slotOf turns it back into count 6, place 1.
std::uint64_t AckQueue::Await(const AwaitedAck& ack) {
  m_waiting.push_back({ack, false});
  return (m_first + m_waiting.size() - 1) * m_stride + m_tag;
}

std::optional<std::size_t> AckQueue::slotOf(std::uint64_t token) const {
  if (token % m_stride != m_tag) return std::nullopt;
  const std::uint64_t count = token / m_stride;
  if (count < m_first || count - m_first >= m_waiting.size()) return std::nullopt;
  return static_cast<std::size_t>(count - m_first);
}

void AckQueue::Settles(std::uint64_t token, std::uint64_t record) {
  if (const auto slot = slotOf(token)) m_waiting[*slot].Ack.Record = record;
}

std::optional<AwaitedAck> AckQueue::Handled(std::uint64_t token) {
  const auto slot = slotOf(token);
  if (!slot) return std::nullopt;
  Entry& entry = m_waiting[*slot];
  std::optional<AwaitedAck> send;
  if (!entry.Done) {
    entry.Done = true;
    send = entry.Ack;
  }
  dropDone();
  return send;
}

std::vector<AwaitedAck> AckQueue::TakeOverdue(Clock::time_point now) {
  std::vector<AwaitedAck> overdue;
  while (!m_waiting.empty() && m_waiting.front().Ack.Deadline <= now) {
    overdue.push_back(m_waiting.front().Ack);
    m_waiting.pop_front();
    ++m_first;
    // Done entries now at the front were answered already and must not be returned as overdue.
    dropDone();
  }
  return overdue;
}

void AckQueue::dropDone() {
  while (!m_waiting.empty() && m_waiting.front().Done) {
    m_waiting.pop_front();
    ++m_first;
  }
}

std::optional<Clock::time_point> AckQueue::NextDeadline() const {
  if (m_waiting.empty()) return std::nullopt;
  return m_waiting.front().Ack.Deadline;
}

}  // namespace smpp
