/*
 * Keeps in-flight requests in a map by sequence number, beside a queue of deadlines for submits
 * and queries. Completing a request leaves its queue entry behind, and TakeOverdue later discards
 * such stale entries by checking them against the map.
 */
#include "transport/smpp/request_window.h"

namespace smpp {

void RequestWindow::Offer(std::uint32_t sequence, const PendingRequest& request) {
  m_pending[sequence] = request;
  if (request.Kind == RequestKind::Submit) ++m_submits;
  if (request.Kind == RequestKind::Submit || request.Kind == RequestKind::Query) {
    // TakeOverdue stops at the first entry not yet due, so deadlines must be offered in
    // non-decreasing order.
    m_deadlines.emplace_back(request.Deadline, sequence);
  }
}

const PendingRequest* RequestWindow::Find(std::uint32_t sequence) const {
  const auto it = m_pending.find(sequence);
  return it == m_pending.end() ? nullptr : &it->second;
}

PendingRequest RequestWindow::Complete(std::uint32_t sequence) {
  const auto it = m_pending.find(sequence);
  // Copied because the erase below destroys the map's element.
  const PendingRequest request = it->second;
  m_pending.erase(it);
  if (request.Kind == RequestKind::Submit) --m_submits;
  return request;
}

std::optional<std::pair<std::uint32_t, PendingRequest>> RequestWindow::TakeOverdue(
    Clock::time_point now) {
  while (!m_deadlines.empty() && m_deadlines.front().first <= now) {
    const std::uint32_t sequence = m_deadlines.front().second;
    m_deadlines.pop_front();
    const auto it = m_pending.find(sequence);
    // Answered, or the number taken again by a later request.
    if (it == m_pending.end() || it->second.Deadline > now) continue;
    // Going through Complete also lowers the submit count, so a timed-out submit frees its place.
    return std::pair(sequence, Complete(sequence));
  }
  // Keep the deadline queue from holding answered requests for long.
  while (!m_deadlines.empty() && !m_pending.contains(m_deadlines.front().second)) {
    m_deadlines.pop_front();
  }
  return std::nullopt;
}

void RequestWindow::Clear() {
  m_pending.clear();
  m_deadlines.clear();
  m_submits = 0;
}

std::optional<Clock::time_point> RequestWindow::NextDeadline() const {
  if (m_deadlines.empty()) return std::nullopt;
  return m_deadlines.front().first;
}

}  // namespace smpp
