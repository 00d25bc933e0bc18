#include "transport/smpp/outbox.h"

#include <algorithm>

#include "common/unknown_outcome.h"
#include "transport/smpp/smpp_status.h"

namespace smpp {

Outbox::Outbox(const SessionSettings& settings, SessionHost& host, ReceiptTracker& receipts,
               ReceiptQueries& queries, Metrics& metrics, Pacer* sharedPace)
    : m_settings(settings),
      m_host(host),
      m_receipts(receipts),
      m_queries(queries),
      m_metrics(metrics),
      m_ownPacer(settings.MaxRate),
      m_accountPace(sharedPace) {
  m_throttle.Pause = settings.ThrottlePause;
}

void Outbox::Settle(std::uint64_t record) {
  if (m_journal && record) m_journal->Settled(record);
}

void Outbox::SettleGivenUp() {
  for (const std::uint64_t record : m_receipts.TakeGivenUpRecords()) Settle(record);
}

void Outbox::Online(Clock::time_point now) {
  m_throttle.Pause = m_settings.ThrottlePause;
  // The account's cap starts afresh when its first session binds, not
  // with every one that joins it; what this link learns starts here.
  m_ownPacer.Restart(now);
}

Outbox::ReceiptRoute Outbox::routeFor() const {
  if (m_settings.Submit.Receipts != ReceiptRequest::None && Shared()) {
    // Whichever program's session its receipts reach matches them.
    return ReceiptRoute::Shared;
  }
  if (m_settings.Bind == BindMode::Transmitter ||
      m_settings.Submit.Receipts == ReceiptRequest::None) {
    // Receipts come to another session (with tx+rx they come to our
    // receiver), or were not asked for: none is awaited here.
    return ReceiptRoute::None;
  }
  return ReceiptRoute::Tracked;
}

void Outbox::Submit(OutgoingMessage message, Clock::time_point now) {
  const std::uint64_t key = m_nextMessage++;
  Message m;
  m.SmsId = std::move(message.SmsId);
  m.Parts = std::move(message.Parts);
  m.Unsent = m.Parts.size();
  m.Route = routeFor();
  if (m_journal) m.Record = m_journal->Handed(m.SmsId, m.Parts.size());
  if (m.Route == ReceiptRoute::Tracked) {
    m.Tracker = m_receipts.Track(m.SmsId, m.Parts.size(), now, m.Record);
    SettleGivenUp();
  }
  const std::size_t parts = m.Parts.size();
  const std::uint64_t record = m.Record;
  m_messages.emplace(key, std::move(m));
  ++m_metrics.Messages;
  if (m_journal && m_journal->WritesAhead()) {
    m_awaitingRecord.emplace_back(record, key);  // queued once Durable says so
    return;
  }
  for (std::size_t i = 0; i < parts; ++i) m_sendQueue.emplace_back(key, i);
}

void Outbox::Durable(std::uint64_t record) {
  while (!m_awaitingRecord.empty() && m_awaitingRecord.front().first <= record) {
    const std::uint64_t key = m_awaitingRecord.front().second;
    m_awaitingRecord.pop_front();
    const Message* m = m_messages.find(key);
    if (!m || m->Failed) continue;
    for (std::size_t i = 0; i < m->Parts.size(); ++i) m_sendQueue.emplace_back(key, i);
  }
}

std::optional<Outbox::Part> Outbox::NextPart(Clock::time_point now, std::size_t submitsInFlight) {
  if (m_throttle.Until) {
    if (now < *m_throttle.Until) return std::nullopt;
    m_throttle.Until.reset();
  }
  // After a throttling answer one part at a time goes as a probe, once
  // everything in flight is answered; the window opens again when the SMSC
  // accepts it. So throttled parts are accepted in the order given.
  const std::size_t window = m_throttle.Recovering ? 1 : m_settings.Window;
  m_pacedUntil.reset();
  while (!m_sendQueue.empty() && submitsInFlight < window) {
    const auto [key, index] = m_sendQueue.front();
    Message* m = m_messages.find(key);
    if (!m || m->Failed) {
      m_sendQueue.pop_front();
      continue;
    }
    if (!takeToken(now)) {
      m_pacedUntil = nextToken(now);
      return std::nullopt;
    }
    m_sendQueue.pop_front();
    --m->Unsent;
    return Part{m->Parts[index], key, index};
  }
  return std::nullopt;
}

void Outbox::Sent(std::uint32_t sequence) {
  ++m_metrics.Parts;
  if (m_throttle.Recovering) m_throttle.Probe = sequence;
}

void Outbox::probeAnswered(std::uint32_t sequence, bool throttled) {
  if (!m_throttle.Probe || *m_throttle.Probe != sequence) return;
  m_throttle.Probe.reset();
  m_throttle.Recovering = throttled;
}

void Outbox::Answered(const Pdu& resp, const PendingRequest& pending, std::uint32_t sequence,
                      Clock::time_point now, std::vector<ReceiptReport>& reports) {
  const std::uint32_t status = resp.CommandId == kGenericNack && resp.CommandStatus == ESME_ROK
                                   ? ESME_RSYSERR
                                   : resp.CommandStatus;
  const bool throttled = IsThrottling(status);
  // Parts sent before the first throttling answer are refused with it and
  // say nothing new; the pause grows only when a probe is refused again.
  const bool newsOfThrottling =
      !m_throttle.Recovering || (m_throttle.Probe && *m_throttle.Probe == sequence);
  probeAnswered(sequence, throttled);
  if (throttled) {
    m_ownPacer.Throttled(now);
    ++m_metrics.Throttled;
  } else if (status == ESME_ROK) {
    m_ownPacer.Accepted(now);
    ++m_metrics.PartsAccepted;
    m_metrics.SubmitToAccepted.Add(now - (pending.Deadline - m_settings.ResponseTimeout));
  } else {
    ++m_metrics.PartsRefused[status];
  }
  Message* found = m_messages.find(pending.Message);
  if (!found) return;
  Message& m = *found;
  if (throttled && !m.Failed) {
    ++m.Unsent;
    requeue(pending, now, newsOfThrottling);
    return;
  }
  ++m.Answered;
  if (status != ESME_ROK) {
    fail(m, StatusText(status));
  } else {
    // Only an accepted probe (or any answer outside recovery) says the SMSC
    // has room again; parts that were already in flight say nothing.
    if (!m_throttle.Recovering) m_throttle.Pause = m_settings.ThrottlePause;
    accepted(m, pending.Part, resp.MessageId, now, reports);
  }
  finishIfDone(pending.Message, m);
}

// Not a failure: the same part goes again first, after a pause that grows
// while the SMSC keeps refusing.
void Outbox::requeue(const PendingRequest& pending, Clock::time_point now, bool newsOfThrottling) {
  // Back in submission order, ahead of everything handed over later.
  const std::pair<std::uint64_t, std::size_t> item(pending.Message, pending.Part);
  m_sendQueue.insert(std::lower_bound(m_sendQueue.begin(), m_sendQueue.end(), item), item);
  if (newsOfThrottling) {
    m_throttle.Until = now + m_throttle.Pause;
    m_throttle.Pause = std::min(m_throttle.Pause * 2, m_settings.ThrottlePauseMax);
  }
  m_throttle.Recovering = true;
}

void Outbox::accepted(Message& m, std::size_t part, const std::string& messageId,
                      Clock::time_point now, std::vector<ReceiptReport>& reports) {
  if (!m.MessageIds.empty()) m.MessageIds += ',';
  m.MessageIds += messageId;
  if (m.Failed) return;
  if (messageId.empty() && m.Route != ReceiptRoute::None) {
    // Accepted all the same; but no receipt can name it, so the message
    // does not wait days for one.
    if (m.Route == ReceiptRoute::Tracked) m_receipts.Forget(m.Tracker);
    m.Route = ReceiptRoute::None;
    m_host.OnWarning("The message engine accepted SMS ID " + m.SmsId +
                     " without a message id: its receipts cannot be matched");
  }
  if (m.Route != ReceiptRoute::None && m_queries.Enabled()) {
    m_queries.Accepted(QueryFor(messageId, m.Parts[part]), now);
  }
  if (m.Route == ReceiptRoute::Shared) {
    m_journal->Accepted(m.Record, messageId);
  } else if (m.Route == ReceiptRoute::Tracked) {
    if (m_journal) m_journal->Accepted(m.Record, messageId);
    m_receipts.PartAccepted(m.Tracker, messageId, now, reports);
    SettleGivenUp();  // messages whose id the engine repeated await nothing
  }
}

void Outbox::Overdue(const PendingRequest& pending, std::uint32_t sequence) {
  probeAnswered(sequence, false);
  Message* m = m_messages.find(pending.Message);
  if (!m) return;
  ++m->Answered;
  unknown(*m, "no answer to submit_sm came within " + DurationText(m_settings.ResponseTimeout));
  finishIfDone(pending.Message, *m);
}

// A failure is told at once, and once; the message stays until its parts
// in flight are answered, so that their answers find it.
void Outbox::fail(Message& m, const std::string& reason) {
  if (m.Failed) return;
  m.Failed = true;
  m_host.OnSubmitFailed(m.SmsId, reason);
  if (m.Route == ReceiptRoute::Tracked) m_receipts.Forget(m.Tracker);
  Settle(m.Record);
}

// The engine may have taken a part whose answer never came: that is not a
// refusal, and the message is not sent again.
void Outbox::unknown(Message& m, const std::string& cause) {
  if (m.Failed) return;
  m.Failed = true;
  m_host.OnError(talvo::UnknownOutcomeText(
      m.SmsId, cause + "; it was not sent again, and may have been delivered"));
  if (m.Route == ReceiptRoute::Tracked) m_receipts.Forget(m.Tracker);
  Settle(m.Record);
}

void Outbox::finishIfDone(std::uint64_t key, Message& m) {
  // A failed message's unsent parts will not go.
  if (m.Answered + (m.Failed ? m.Unsent : 0) < m.Parts.size()) return;
  if (!m.Failed) {
    if (m.Route == ReceiptRoute::None) Settle(m.Record);  // no receipt to wait for
    m_host.OnSubmitted(std::move(m.SmsId), std::move(m.MessageIds));
  }
  m_messages.erase(key);
}

void Outbox::Closed() {
  // The pause keeps its length: it shortens again once the SMSC takes parts.
  m_throttle.Until.reset();
  m_throttle.Recovering = false;
  m_throttle.Probe.reset();
}

void Outbox::LinkLost(const std::string& reason, const std::string& cause) {
  // Every message handed over is answered: in the order they were given.
  // The keys first, as whoever hears of a failure may hand over another.
  std::vector<std::uint64_t> keys;
  keys.reserve(m_messages.size());
  m_messages.forEachKey([&keys](std::uint64_t key) { keys.push_back(key); });
  for (const std::uint64_t key : keys) {
    Message* m = m_messages.find(key);
    if (!m) continue;
    if (m->Answered + m->Unsent < m->Parts.size()) {
      unknown(*m, cause);  // a part of it is with the engine, unanswered
    } else {
      fail(*m, reason);  // what is not answered was never sent
    }
  }
  m_messages.clear();
  m_sendQueue.clear();
  m_awaitingRecord.clear();
  Closed();
}

bool Outbox::TakeTurn(Clock::time_point now) {
  if (m_throttle.Until && now < *m_throttle.Until) return false;
  return takeToken(now);
}

std::optional<Clock::time_point> Outbox::NextTurn(Clock::time_point now) const {
  if (m_throttle.Until && now < *m_throttle.Until) return m_throttle.Until;
  return nextToken(now);
}

// The session's pace is what throttling taught this bind, as engines cap
// each bind; the account's cap binds them all.
bool Outbox::takeToken(Clock::time_point now) {
  if (m_accountPace) {
    const auto own = m_ownPacer.NextToken(now), account = m_accountPace->NextToken(now);
    if ((own && *own > now) || (account && *account > now)) return false;
    m_accountPace->Take(now);
  }
  return m_ownPacer.Take(now);
}

std::optional<Clock::time_point> Outbox::nextToken(Clock::time_point now) const {
  const auto own = m_ownPacer.NextToken(now);
  if (!m_accountPace) return own;
  const auto account = m_accountPace->NextToken(now);
  if (!own || !account) return own ? own : account;
  return std::max(*own, *account);
}

std::optional<Clock::time_point> Outbox::NextDeadline() const {
  if (m_sendQueue.empty()) return std::nullopt;
  std::optional<Clock::time_point> next = m_throttle.Until;
  if (m_pacedUntil && (!next || *m_pacedUntil < *next)) next = m_pacedUntil;
  return next;
}

}  // namespace smpp
