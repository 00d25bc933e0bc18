// What the simulator keeps per account: receipts and messages routed to a
// session of the account that receives, or stored until one binds; and
// whether a bind is refused now.

#include "tools/smsc-sim/simulator.h"

#include <algorithm>

#include "transport/smpp/smpp_status.h"

namespace smsc_sim {

// At most this many receipts wait for an account to bind again; the oldest
// go first.
constexpr std::size_t kStoredPerAccount = 1'000'000;

void Simulator::store(const std::string& account, std::vector<ScheduledPdu> receipts) {
  // Another session of the account that receives takes them at once.
  for (const auto& session : m_sessions) {
    if (!session->Receives(account)) continue;
    for (auto& r : receipts) session->Deliver(std::move(r));
    return;
  }
  auto& queue = m_stored[account];
  for (auto& r : receipts) {
    queue.push_back(std::move(r));
    ++m_counters.Stored;
  }
  while (queue.size() > kStoredPerAccount) {
    queue.pop_front();
    --m_counters.Stored;
  }
}

std::deque<ScheduledPdu> Simulator::takeStored(const std::string& account) {
  std::deque<ScheduledPdu> taken;
  const auto it = m_stored.find(account);
  if (it == m_stored.end()) return taken;
  taken.swap(it->second);
  m_stored.erase(it);
  m_counters.Stored -= taken.size();
  return taken;
}

std::uint32_t Simulator::bindRefusal(const std::string& account, std::uint32_t command) const {
  using namespace smpp;
  if (!m_options.BindModes.empty() && !m_options.BindModes.count(command)) return ESME_RBINDFAIL;
  if (const auto held = m_held.find(account); held != m_held.end() && Clock::now() < held->second) {
    return ESME_RALYBND;
  }
  if (m_options.MaxSessions) {
    const auto bound = std::count_if(m_sessions.begin(), m_sessions.end(),
                                     [&](const auto& s) { return s->BoundTo(account); });
    if (static_cast<std::uint32_t>(bound) >= m_options.MaxSessions) return ESME_RALYBND;
  }
  return 0;
}

void Simulator::routeElsewhere(const std::string& account, const SimSession* from,
                               ScheduledPdu pdu) {
  for (const auto& session : m_sessions) {
    if (session.get() != from && session->Receives(account)) {
      session->Deliver(std::move(pdu));
      return;
    }
  }
  route(account, std::move(pdu));  // no other: the same one after all
}

// Receipts and messages for a session that does not receive go to one of
// the account's sessions that does, or wait for one to bind.
void Simulator::route(const std::string& account, ScheduledPdu pdu) {
  for (const auto& session : m_sessions) {
    if (session->Receives(account)) {
      session->Deliver(std::move(pdu));
      return;
    }
  }
  std::vector<ScheduledPdu> one;
  one.push_back(std::move(pdu));
  store(account, std::move(one));
}

}  // namespace smsc_sim
