// Asking after late receipts: query_sm for parts whose final receipt is
// late, at the pace of the submissions, and what the answers become.

#include "transport/smpp/session.h"

#include <algorithm>

#include "transport/smpp/receipt.h"
#include "transport/smpp/smpp_status.h"

namespace smpp {

// Parts whose final receipt is late are asked after, a window's worth at a
// time and at the pace of the submissions; those no longer awaited (their
// receipt came meanwhile) are passed over.
void Session::askLateReceipts(Clock::time_point now) {
  m_queriesPacedUntil.reset();
  while (m_queries.Enabled() && m_asked.size() < m_settings.Window) {
    const auto due = m_queries.NextDeadline();
    if (!due || *due > now) return;
    if (!m_outbox.TakeTurn(now)) {
      m_queriesPacedUntil = m_outbox.NextTurn(now);
      return;
    }
    auto query = m_queries.NextDue(now);
    if (!query || (!m_outbox.Shared() && !m_receipts.AwaitsFinal(query->MessageId))) continue;
    Pdu ask;
    ask.CommandId = kQuerySm;
    ask.MessageId = query->MessageId;
    ask.SourceAddrTon = query->SourceTon;
    ask.SourceAddrNpi = query->SourceNpi;
    ask.SourceAddr = query->SourceAddr;
    sendRequest(ask, RequestKind::Query, now, kSubmitLink);
    m_asked.emplace(ask.Sequence, std::move(*query));
  }
}

// The state the engine answers is told as the receipt it stands for; a
// message still on its way is asked after again; an engine that does not
// answer query_sm is told once and not asked again.
void Session::handleQueryResp(const Pdu& pdu, std::uint32_t sequence, Clock::time_point now) {
  const auto asked = m_asked.find(sequence);
  if (asked == m_asked.end()) return;
  ReceiptQueries::Query query = std::move(asked->second);
  m_asked.erase(asked);
  if (pdu.CommandId == kGenericNack || pdu.CommandStatus != ESME_ROK) {
    if (!m_queries.Enabled()) return;  // told already, for a query in flight with this one
    m_queries.Refused();
    m_host.OnError(
        "The message engine answered query_sm with " +
        StatusText(pdu.CommandId == kGenericNack && !pdu.CommandStatus ? ESME_RINVCMDID
                                                                       : pdu.CommandStatus) +
        " (for message id " + query.MessageId + "): late receipts are not asked after any more");
    return;
  }
  const auto word = FinalStateWord(pdu.MessageState);
  if (!word) {
    m_queries.Again(std::move(query), now);
    return;
  }
  std::string reason(*word);
  reason += " err:";
  const std::string code = std::to_string(pdu.ErrorCode);
  reason += std::string(3 - std::min<std::size_t>(3, code.size()), '0') + code;
  if (m_outbox.Shared()) {
    if (const auto outcome = ReceiptOutcome(*word)) {
      m_outbox.Journal()->Resolve(query.MessageId, *outcome, reason, 0);
    }
    return;
  }
  const std::size_t before = m_reports.size();
  m_receipts.Receipt(query.MessageId, *word, now, m_reports);
  for (std::size_t i = before; i < m_reports.size(); ++i) {
    if (m_reports[i].Outcome == DeliveryOutcome::Failed) m_reports[i].Reason = reason;
  }
}

// No answer in time: asked again an interval later.
void Session::queryUnanswered(std::uint32_t sequence, Clock::time_point now) {
  const auto asked = m_asked.find(sequence);
  if (asked == m_asked.end()) return;
  m_queries.Again(std::move(asked->second), now);
  m_asked.erase(asked);
}

}  // namespace smpp
