// A session's receipts, incoming messages and delayed answers: queued in
// due order under one timer, sent when due, taken from the account's store
// at a bind, and given back to it when the session ends.

#include "tools/smsc-sim/sim_session.h"

#include <algorithm>

#include "tools/smsc-sim/simulator.h"

namespace smsc_sim {
namespace {

bool dueFirst(const ScheduledPdu& a, const ScheduledPdu& b) { return a.Due < b.Due; }

}  // namespace

void SimSession::Deliver(Scheduled pdu) { schedule(m_final, pdu.Due, std::move(pdu.Pdu)); }

void SimSession::bound(const std::string& account) {
  m_account = account;
  m_bindTimer.cancel();
  if (!m_receives) return;
  std::deque<Scheduled> stored = m_sim.takeStored(account);
  if (stored.empty()) return;
  const auto now = Clock::now();
  for (auto& r : stored) {
    r.Due = std::max(r.Due, now);
    m_final.push_back(std::move(r));
  }
  // Stored receipts are due no later than anything new: in due order still.
  std::stable_sort(m_final.begin(), m_final.end(), dueFirst);
  armTimer();
}

// Receipts sent and not answered may never have arrived: they go again,
// before those still queued.
void SimSession::keepForAccount() {
  std::vector<Scheduled> keep;
  for (auto& [sequence, r] : m_unanswered) keep.push_back(std::move(r));
  for (auto* queue : {&m_enroute, &m_final}) {
    for (auto& r : *queue) keep.push_back(std::move(r));
  }
  std::stable_sort(keep.begin(), keep.end(), dueFirst);
  m_sim.store(m_account, std::move(keep));
}

// Where this session's receipts go: to another session of the account when
// the options say so, here when this one receives, else to a session of the
// account that does (or they wait for one to bind).
void SimSession::routeReceipt(Scheduled receipt, std::deque<Scheduled>& here) {
  if (m_receives && m_sim.m_options.ReceiptToOtherSession) {
    m_sim.routeElsewhere(m_account, this, std::move(receipt));
  } else if (m_receives) {
    schedule(here, receipt.Due, std::move(receipt.Pdu));
  } else {
    m_sim.route(m_account, std::move(receipt));
  }
}

void SimSession::schedule(std::deque<Scheduled>& queue, Clock::time_point due, smpp::Pdu pdu) {
  // In due order; receipts with drawn delays are the only ones that are
  // not due after all before them.
  if (queue.empty() || queue.back().Due <= due) {
    queue.push_back({due, std::move(pdu)});
  } else {
    const auto at =
        std::upper_bound(queue.begin(), queue.end(), due,
                         [](Clock::time_point t, const Scheduled& s) { return t < s.Due; });
    queue.insert(at, {due, std::move(pdu)});
  }
  armTimer();
}

void SimSession::armTimer() {
  std::optional<Clock::time_point> next;
  if (!m_enroute.empty()) next = m_enroute.front().Due;
  if (!m_final.empty() && (!next || m_final.front().Due < *next)) next = m_final.front().Due;
  if (!m_responses.empty() && (!next || m_responses.begin()->first < *next)) {
    next = m_responses.begin()->first;
  }
  if (!next) return;
  if (*next <= Clock::now()) {
    // Due now: after what is being read, with no timer (a system call here).
    if (!m_sendDuePosted) {
      m_sendDuePosted = true;
      asio::post(m_sim.m_io, [self = shared_from_this()] { self->onDueNow(); });
    }
    return;
  }
  // What is due later goes out on a millisecond grid, as an engine sends in
  // batches: one wake-up and one write carry everything due within it, for
  // every session, rather than one each.
  next = Clock::time_point(std::chrono::ceil<std::chrono::milliseconds>(next->time_since_epoch()));
  if (m_timerDue && *m_timerDue <= *next) return;
  m_timerDue = next;
  m_timer.expires_at(*next);
  m_timer.async_wait(
      [self = shared_from_this()](const asio::error_code& ec) { self->onTimer(ec); });
}

void SimSession::onDueNow() {
  if (m_closed) return;
  m_sendDuePosted = false;
  sendDue();
}

void SimSession::onTimer(const asio::error_code& ec) {
  if (m_closed) return;
  if (ec == asio::error::operation_aborted) return;
  m_timerDue.reset();
  sendDue();
}

void SimSession::sendDue() {
  const auto now = Clock::now();
  for (auto* queue : {&m_enroute, &m_final}) {
    while (!queue->empty() && queue->front().Due <= now) {
      smpp::Pdu& pdu = queue->front().Pdu;
      pdu.Sequence = m_sequence.Next();
      send(pdu);
      ++m_sim.m_counters.Receipts;
      m_unanswered.emplace(pdu.Sequence, std::move(queue->front()));
      queue->pop_front();
    }
  }
  // Answers after the receipts due at the same time: with
  // --receipt-before-response a receipt must overtake its answer.
  while (!m_responses.empty() && m_responses.begin()->first <= now) {
    send(m_responses.begin()->second);
    m_responses.erase(m_responses.begin());
  }
  flush();
  armTimer();
}

}  // namespace smsc_sim
