#include "transport/smpp/session.h"

#include <algorithm>

#include "transport/smpp/message_coding.h"
#include "transport/smpp/receipt.h"
#include "transport/smpp/smpp_status.h"

namespace smpp {

using Kind = ConnectionEvent::Kind;

// Whether a response of commandId can answer a request of kind (a
// generic_nack answers any).
bool Session::answers(std::uint32_t commandId, const PendingRequest& pending) const {
  if (commandId == kGenericNack) return true;
  switch (pending.Kind) {
    case RequestKind::Bind:
      return commandId == (m_links[pending.Link].BindCommand | kResponseBit);
    case RequestKind::Submit:
      return commandId == kSubmitSmResp;
    case RequestKind::EnquireLink:
      return commandId == kEnquireLinkResp;
    case RequestKind::Unbind:
      return commandId == kUnbindResp;
    case RequestKind::Query:
      return commandId == kQuerySmResp;
  }
  return false;
}

void Session::send(const Pdu& pdu, std::size_t link) {
  auto& output = m_links[link].Output;
  const std::size_t start = output.size();
  Encode(pdu, output);
  if (m_tracing) m_host.OnPdu(false, link, std::span(output).subspan(start));
}

void Session::sendRequest(Pdu& pdu, RequestKind kind, Clock::time_point now, std::size_t link) {
  pdu.Sequence = m_sequence.Next();
  send(pdu, link);
  m_requests.Offer(pdu.Sequence,
                   {.Kind = kind, .Deadline = now + m_settings.ResponseTimeout, .Link = link});
}

std::uint32_t Session::sendPart(const std::string& encoded, std::uint64_t message, std::size_t part,
                                Clock::time_point now) {
  const std::uint32_t sequence = m_sequence.Next();
  auto& output = m_links[kSubmitLink].Output;
  const std::size_t start = output.size();
  output.insert(output.end(), encoded.begin(), encoded.end());
  // sequence_number is the header's last four octets, big-endian.
  for (int i = 0; i < 4; ++i)
    output[start + 15 - i] = static_cast<std::uint8_t>(sequence >> (8 * i));
  if (m_tracing) {
    m_host.OnPdu(false, kSubmitLink, std::span(output).subspan(output.size() - encoded.size()));
  }
  m_requests.Offer(sequence, {.Kind = RequestKind::Submit,
                              .Message = message,
                              .Part = part,
                              .Deadline = now + m_settings.ResponseTimeout,
                              .Link = kSubmitLink});
  return sequence;
}

// Submission

void Session::Submit(OutgoingMessage message, Clock::time_point now) {
  if (m_state != State::Online) {
    m_host.OnSubmitFailed(std::move(message.SmsId), "Not connected to the message engine");
    return;
  }
  if (m_share) m_share->Sent = true;
  m_outbox.Submit(std::move(message), now);
  pump(now);
}

void Session::Durable(std::uint64_t record, Clock::time_point now) {
  m_outbox.Durable(record);
  pump(now);
}

void Session::pump(Clock::time_point now) {
  if (m_state != State::Online || holdForReturn(now)) return;
  while (const auto part = m_outbox.NextPart(now, m_requests.SubmitsInFlight())) {
    m_outbox.Sent(sendPart(part->Encoded, part->Message, part->Index, now));
  }
  askLateReceipts(now);
}

// Receiving

void Session::Received(std::span<const std::uint8_t> bytes, Clock::time_point now,
                       std::size_t link) {
  if (m_state == State::Offline || m_state == State::WaitingToReconnect) return;
  Link& in = m_links.at(link);
  if (in.Now == Link::Phase::Closed) return;
  in.Input.Feed(bytes);
  bool whole = false;
  DecodeResult r;  // one for every PDU of this read, so that its room is kept
  for (;;) {
    in.Input.Next(r);
    if (r.Status == DecodeStatus::NeedMore) break;
    // Only whole PDUs show the SMSC alive: a trickle of octets does not.
    in.LastReceived = now;
    whole = true;
    if (m_tracing && r.Status != DecodeStatus::Fatal)
      m_host.OnPdu(true, link, in.Input.LastBytes());
    if (r.Status == DecodeStatus::Fatal) {
      const std::string reason = "Unreadable data from the message engine: " + r.Error;
      process(Input::LinkFailed, {.Link = link, .Reason = reason, .WhileLoggingIn = reason}, now);
      return;
    }
    if (r.Status == DecodeStatus::Recoverable) {
      if (!r.Pdu.IsResponse()) {
        Pdu nack = HeaderOnly(kGenericNack, r.Pdu.Sequence, r.ErrorStatus);
        send(nack, link);
        continue;
      }
      // An unreadable answer still answers its request, as a refusal.
      r.Pdu.CommandStatus = r.Pdu.CommandStatus ? r.Pdu.CommandStatus : ESME_RSYSERR;
      r.Pdu.MessageId.clear();
    }
    if (!r.Oddity.empty()) {
      m_digests.LenientRead(r.Oddity);
      m_host.OnWarning(std::move(r.Oddity));
    }
    handle(r.Pdu, now, link);
    if (m_state == State::Offline || m_state == State::WaitingToReconnect ||
        in.Now == Link::Phase::Closed) {
      return;
    }
  }
  // A PDU left unfinished began in this read when an earlier one completed
  // in it; otherwise it is the one still on its way.
  if (in.Input.Buffered() == 0) {
    in.PartialSince.reset();
  } else if (whole || !in.PartialSince) {
    in.PartialSince = now;
  }
  pump(now);
  reportReceipts(now);
}

void Session::handle(const Pdu& pdu, Clock::time_point now, std::size_t link) {
  if (pdu.IsResponse()) {
    handleResponse(pdu, now, link);
    return;
  }
  switch (pdu.CommandId) {
    case kEnquireLink: {
      Pdu resp = HeaderOnly(kEnquireLinkResp, pdu.Sequence);
      send(resp, link);
      return;
    }
    case kUnbind: {
      // Answered, then closed: the answer goes out before the connection
      // does, or it would be thrown away with the rest of the output.
      const std::vector<std::uint8_t> resp = Encode(HeaderOnly(kUnbindResp, pdu.Sequence));
      process(Input::EngineUnbind,
              {.Link = link,
               .Reason = "The message engine ended the session (unbind)",
               .Words = {link, resp}},
              now);
      return;
    }
    case kDeliverSm:
    case kDataSm:  // some engines' way, the text in message_payload
      handleDeliver(pdu, now, link);
      return;
    case kAlertNotification:
      // Told, and never answered: alert_notification takes no response.
      m_host.OnWarning(AlertText(ReadAlert(pdu)));
      return;
    default: {
      // A request an ESME does not serve.
      Pdu nack = HeaderOnly(kGenericNack, pdu.Sequence, ESME_RINVCMDID);
      send(nack, link);
      return;
    }
  }
}

void Session::handleResponse(const Pdu& pdu, Clock::time_point now, std::size_t link) {
  const PendingRequest* request = m_requests.Find(pdu.Sequence);
  if (!request) return;  // late, or for a request already failed
  if (request->Link == link && request->Kind == RequestKind::Bind &&
      IsBindResponse(pdu.CommandId) && !answers(pdu.CommandId, *request) &&
      pdu.CommandStatus == ESME_ROK) {
    // Some engines answer every bind with one kind of response (a
    // bind_receiver with a bind_transmitter_resp, say). Its number and its
    // status say the bind was taken: bound as asked, and the user told,
    // since the engine may not do what the other kind says.
    m_host.OnError("The message engine answered " + CommandName(m_links[link].BindCommand) +
                   " with " + CommandName(pdu.CommandId) + ": taken as bound, as asked");
    m_requests.Complete(pdu.Sequence);
    handleBindResp(pdu, now, link);
    return;
  }
  if (request->Link != link || !answers(pdu.CommandId, *request)) {
    // Another request's answer under this one's number says nothing about
    // this one: it still waits for its own answer or its timeout.
    m_host.OnWarning(CommandName(pdu.CommandId) + " with sequence number " +
                     std::to_string(pdu.Sequence) + " answers no request of ours; ignored");
    return;
  }
  const PendingRequest pending = m_requests.Complete(pdu.Sequence);
  switch (pending.Kind) {
    case RequestKind::Bind:
      handleBindResp(pdu, now, link);
      return;
    case RequestKind::Submit:
      m_outbox.Answered(pdu, pending, pdu.Sequence, now, m_reports);
      return;
    case RequestKind::EnquireLink:
      m_links[link].EnquireDeadline.reset();
      return;
    case RequestKind::Unbind:
      process(Input::UnbindAnswered, {.Link = link}, now);
      return;
    case RequestKind::Query:
      handleQueryResp(pdu, pdu.Sequence, now);
      return;
  }
}

void Session::handleBindResp(const Pdu& pdu, Clock::time_point now, std::size_t link) {
  if (m_links[link].Now != Link::Phase::Binding) return;
  if (pdu.CommandId != kGenericNack && pdu.CommandStatus == ESME_ROK) {
    process(Input::Bound, {.Link = link}, now);
    return;
  }
  // With two binds the reason says which one was refused.
  const std::string which =
      m_links.size() > 1 ? " (" + CommandName(m_links[link].BindCommand) + ")" : "";
  const std::string reason = "Bind refused" + which + ": " + StatusText(pdu.CommandStatus);
  m_bindRefusal =
      pdu.CommandId == kGenericNack && !pdu.CommandStatus ? ESME_RSYSERR : pdu.CommandStatus;
  if (m_reconnecting && IsSessionStillHeld(pdu.CommandStatus)) {
    // Not a login failure: the SMSC still holds the session the lost link
    // left behind. Told once; the backoff goes on until it lets go.
    const bool told = std::exchange(m_heldTold, true);
    process(
        Input::Failed,
        {.Link = link,
         .Reason = told ? std::string()
                        : reason + "; the message engine still holds a session of this account, "
                                   "trying again"},
        now);
    return;
  }
  process(Input::Failed,
          {.Link = link,
           .Kind = IsLoginRefusal(pdu.CommandStatus) ? Kind::LoginRefused : Kind::Failed,
           .Reason = reason},
          now);
}

// With ack=after_handling a deliver_sm that brings the owner something is
// answered once the owner has handled it, so that a program that dies first
// gets it again from the SMSC. One that brings nothing new (a repeated
// receipt, a part of a message still incomplete) is answered at once. A
// data_sm is handled alike and answered with data_sm_resp.
void Session::handleDeliver(const Pdu& pdu, Clock::time_point now, std::size_t link) {
  if (IsReceipt(pdu)) {
    if (m_outbox.Shared()) {
      handleSharedReceipt(pdu, now, link);
    } else {
      handleReceipt(pdu, now, link);
    }
    return;
  }
  auto messages = m_incoming.Add(pdu, ReadIncoming(pdu, m_settings.Submit.Coding), now);
  const bool afterHandling = m_settings.AckAfterHandling && !messages.empty();
  // Those displaced for room are marked incomplete in their text; that the
  // bound was reached is told once, below, rather than once a message.
  for (auto& message : messages) m_host.OnIncoming(std::move(message));
  if (afterHandling) {
    m_host.OnAwaitingHandling(awaitHandling(pdu, now, link));
  } else {
    send(HeaderOnly(pdu.CommandId | kResponseBit, pdu.Sequence), link);
  }
  if (m_incoming.TakeOverflowNotice()) {
    m_host.OnWarning("Too many incoming split messages wait for their parts (at most " +
                     std::to_string(m_settings.IncomingParts.MaxMessages) + ", " +
                     std::to_string(m_settings.IncomingParts.MaxBytes) +
                     " bytes): the oldest are reported as they are");
  }
}

// The shared journal decides; its answer comes back to Resolved.
void Session::handleSharedReceipt(const Pdu& pdu, Clock::time_point now, std::size_t link) {
  const bool afterHandling = m_settings.AckAfterHandling;
  const auto receipt = ParseReceipt(pdu, m_settings.Submit.Coding);
  const auto outcome = receipt ? ReceiptOutcome(receipt->State) : std::nullopt;
  if (!receipt) m_host.OnWarning("A receipt without a message id was ignored");
  if (!outcome || !afterHandling)
    send(HeaderOnly(pdu.CommandId | kResponseBit, pdu.Sequence), link);
  if (outcome) {
    const std::uint64_t serial =
        m_outbox.Journal()->Resolve(receipt->MessageId, *outcome, ReceiptReason(*receipt),
                                    afterHandling ? awaitHandling(pdu, now, link) : 0);
    // Nothing here awaits it: if no program's message has it either, it is
    // another's, told as it came.
    if (awaitsNoAnswer()) m_askedUnawaited.emplace(serial, *receipt);
  }
}

// A session that sends nothing (a receiver), or has sent nothing and holds
// no earlier run's messages, waits for no answer a receipt could overtake.
// Of several sessions, whether any sent: its answer may come on its own
// link after the receipt on this one.
bool Session::awaitsNoAnswer() const {
  const bool sent = m_metrics.Messages > 0 || !m_earlier.empty() || (m_share && m_share->Sent);
  return m_settings.Bind == BindMode::Receiver || !sent;
}

void Session::handleReceipt(const Pdu& pdu, Clock::time_point now, std::size_t link) {
  const bool afterHandling = m_settings.AckAfterHandling;
  {
    const std::size_t before = m_reports.size();
    if (const auto receipt = ParseReceipt(pdu, m_settings.Submit.Coding)) {
      matchReceipt(*receipt, now);
    } else {
      m_host.OnWarning("A receipt without a message id was ignored");
    }
    if (afterHandling && m_reports.size() > before) {
      m_reports.back().AckToken = awaitHandling(pdu, now, link);
    } else {
      send(HeaderOnly(pdu.CommandId | kResponseBit, pdu.Sequence), link);
    }
  }
}

// Where no answer is awaited, a receipt that matches nothing is another
// program's, told as it came. At once, unless a journal may yet take over a
// stopped program's message it names.
void Session::matchReceipt(const Receipt& receipt, Clock::time_point now) {
  using IfUnmatched = ReceiptTracker::IfUnmatched;
  const IfUnmatched unmatched = !awaitsNoAnswer()    ? IfUnmatched::Hold
                                : m_outbox.Journal() ? IfUnmatched::HoldThenTell
                                                     : IfUnmatched::Tell;
  const std::size_t before = m_reports.size();
  if (!m_receipts.Receipt(receipt, now, m_reports, unmatched)) {
    tellUnawaited(receipt);
    return;
  }
  for (std::size_t i = before; i < m_reports.size(); ++i) {
    if (m_reports[i].Outcome == DeliveryOutcome::Failed)
      m_reports[i].Reason = ReceiptReason(receipt);
  }
}

void Session::tellUnawaited(Receipt receipt) {
  ++m_metrics.UnawaitedReceipts;
  m_host.OnUnawaitedReceipt(std::move(receipt));
}

// A message that never came whole is told with the parts that came, and
// said to be incomplete.
void Session::tellIncoming(IncomingMessage message, const std::string& rest) {
  if (!message.Incomplete.empty()) {
    m_host.OnWarning("An incoming message from " + message.Originator + " to " + message.Recipient +
                     " came incomplete (" + message.Incomplete + "): the rest " + rest);
  }
  m_host.OnIncoming(std::move(message));
}

void Session::countReceipt(const ReceiptReport& report, Clock::time_point now) {
  ++m_metrics.Receipts[static_cast<std::size_t>(report.Outcome)];
  if (report.Outcome != DeliveryOutcome::EnRoute) {
    m_metrics.SubmitToFinalReceipt.Add(now - report.Since);
  }
}

void Session::reportReceipts(Clock::time_point now) {
  for (auto& report : m_reports) {
    countReceipt(report, now);
    const std::uint64_t token = report.AckToken;
    if (report.Outcome != DeliveryOutcome::EnRoute) {
      // Answered once handled: its record goes then, with the answer.
      if (token) {
        m_acks.Settles(token, report.Record);
      } else {
        m_outbox.Settle(report.Record);
      }
    }
    m_host.OnReceipt(std::move(report));
    if (token) m_host.OnAwaitingHandling(token);
  }
  m_reports.clear();
}

void Session::SetJournal(ReceiptJournal* journal, std::vector<StoredMessage> earlier) {
  m_outbox.SetJournal(journal);
  m_earlier = std::move(earlier);
  if (m_share && !m_earlier.empty()) m_share->Sent = true;
}

void Session::ReleaseJournal() {
  if (!m_outbox.Journal()) return;
  m_receipts.ForgetAll();
  m_queries.Clear();
  m_outbox.SetJournal(nullptr);
  m_earlier.clear();
  m_askedUnawaited.clear();
}

// What an earlier run left: receipts it awaited are awaited again, with the
// age they had; what the SMSC never answered is reported, once, as unknown.
void Session::restore(Clock::time_point now) {
  const auto wallNow = m_wallClock();
  const bool awaiting = m_settings.Bind != BindMode::Transmitter &&
                        m_settings.Submit.Receipts != ReceiptRequest::None;
  for (StoredMessage& stored : std::exchange(m_earlier, {})) {
    if (stored.PartIds.size() < stored.Parts) {
      m_host.OnError(OutcomeUnknown(stored.SmsId));
      m_outbox.Settle(stored.Record);
      continue;
    }
    if (m_outbox.Shared()) continue;  // the shared journal matches its receipts
    if (!awaiting) {
      m_outbox.Settle(stored.Record);
      continue;
    }
    const auto age = std::max(wallNow - stored.HandedOver, std::chrono::system_clock::duration{});
    const std::uint32_t handle = m_receipts.Track(stored.SmsId, stored.Parts, now, stored.Record,
                                                  std::chrono::duration_cast<Clock::duration>(age));
    const auto acceptedAt = now - std::chrono::duration_cast<Clock::duration>(age);
    for (const std::string& id : stored.PartIds) {
      m_receipts.PartAccepted(handle, id, now, m_reports);
      // Its source is the account's: the stored record keeps no PDU.
      m_queries.Accepted({id, 0, 0, m_settings.Submit.SourceAddr}, acceptedAt);
    }
  }
  m_outbox.SettleGivenUp();
}

void Session::TakeOver(std::vector<StoredMessage> orphans, Clock::time_point now) {
  for (auto& orphan : orphans) m_earlier.push_back(std::move(orphan));
  if (m_share && !m_earlier.empty()) m_share->Sent = true;
  if (m_state == State::Online) restore(now);
}

void Session::Resolved(ResolvedReceipt resolved, Clock::time_point now) {
  auto unawaited = m_askedUnawaited.extract(resolved.Serial);
  if (resolved.Report) {
    // A told message's record goes with the answer, once handled, as the
    // tracker's do: a program that dies first leaves it for the engine's
    // receipt sent again.
    const std::uint64_t record = resolved.Report->Record;
    if (record && resolved.Report->Outcome != DeliveryOutcome::EnRoute) {
      if (resolved.Token) {
        m_acks.Settles(resolved.Token, record);
      } else {
        m_outbox.Settle(record);
      }
    }
    countReceipt(*resolved.Report, now);
    m_host.OnReceipt(std::move(*resolved.Report));
    if (resolved.Token) m_host.OnAwaitingHandling(resolved.Token);
    return;
  }
  if (!resolved.UnknownId.empty() && unawaited) {
    tellUnawaited(std::move(unawaited.mapped()));
  } else if (!resolved.UnknownId.empty()) {
    m_digests.UnmatchedShared(resolved.UnknownId);
    m_host.OnWarning("Receipt for an unknown message id " + resolved.UnknownId +
                     ": no message of this account awaits it");
  }
  if (resolved.Token) Handled(resolved.Token, now);
}

std::uint64_t Session::awaitHandling(const Pdu& deliverSm, Clock::time_point now,
                                     std::size_t link) {
  return m_acks.Await({.Link = link,
                       .Opening = m_links[link].Opening,
                       .Sequence = deliverSm.Sequence,
                       .Response = deliverSm.CommandId | kResponseBit,
                       .Deadline = now + m_settings.ResponseTimeout});
}

// The record first, then the answer: with a journal that writes ahead the
// answer waits until the settlement is written, so that a program killed
// between them leaves a settled record and a receipt the engine sends
// again, a repeat that tells nothing (answered first, the receipt was never
// sent again, and its record was left to be told as given up).
void Session::acknowledge(const AwaitedAck& ack) {
  m_outbox.Settle(ack.Record);
  if (ack.Record && m_outbox.Journal() && m_outbox.Journal()->WritesAhead()) {
    m_answersAfterSettle.emplace(ack.Record, ack);
    return;
  }
  answer(ack);
}

void Session::SettlesWritten(const std::vector<std::uint64_t>& records) {
  for (const std::uint64_t record : records) {
    const auto waiting = m_answersAfterSettle.find(record);
    if (waiting == m_answersAfterSettle.end()) continue;
    answer(waiting->second);
    m_answersAfterSettle.erase(waiting);
  }
}

void Session::answer(const AwaitedAck& ack) {
  const Link& link = m_links[ack.Link];
  // The connection it came on is gone: the SMSC delivers it again anyway.
  if (link.Opening != ack.Opening || link.Now == Link::Phase::Closed) return;
  send(HeaderOnly(ack.Response, ack.Sequence), ack.Link);
}

void Session::Handled(std::uint64_t token, Clock::time_point now) {
  if (const auto ack = m_acks.Handled(token)) acknowledge(*ack);
  if (m_acks.Empty()) m_stuckTold = false;
  (void)now;
}

// The owner has not handled what came for the response timeout: the SMSC
// would soon give up on the link. Answer, and say why.
void Session::tickAcks(Clock::time_point now) {
  bool stuck = false;
  for (const AwaitedAck& ack : m_acks.TakeOverdue(now)) {
    const Link& link = m_links[ack.Link];
    stuck = stuck || (link.Opening == ack.Opening && link.Now != Link::Phase::Closed);
    acknowledge(ack);
  }
  if (stuck && !m_stuckTold) {
    m_stuckTold = true;
    m_host.OnError("The program has not handled an incoming message or receipt for " +
                   DurationText(m_settings.ResponseTimeout) +
                   ": answered the message engine without waiting any longer, so that it keeps "
                   "the link; were the program to stop now, that message would be lost");
  }
}

void Session::tellDigests(Clock::time_point now, bool closing) {
  const ReceiptTracker& gathered = m_leads ? m_receipts : m_ownReceipts;
  for (auto& text : m_digests.Due(gathered, now, closing)) m_host.OnError(std::move(text));
}

// Time

void Session::housekeeping(Clock::time_point now) {
  for (auto& text : m_receipts.Expire(now)) m_host.OnWarning(std::move(text));
  for (auto& receipt : m_receipts.TakeUnawaited()) tellUnawaited(std::move(receipt));
  tellDigests(now, false);
  m_outbox.SettleGivenUp();
  // Parts that never completed are reported as they are.
  const std::string waited = DurationText(m_settings.IncomingParts.Timeout);
  for (auto& message : m_incoming.Expire(now)) {
    tellIncoming(std::move(message), "did not come within " + waited);
  }
  m_nextHousekeeping = now + kHousekeepingPeriod;
}

void Session::Tick(Clock::time_point now) {
  if (m_state != State::Online) {
    tickAttempt(now);
    return;
  }
  if (!tickKeepAlive(now)) return;
  tickRequests(now);
  tickAcks(now);
  if (now >= m_nextHousekeeping) housekeeping(now);
  pump(now);
  reportReceipts(now);
}

// Fails the parts whose answer never came.
void Session::tickRequests(Clock::time_point now) {
  while (const auto overdue = m_requests.TakeOverdue(now)) {
    if (overdue->second.Kind == RequestKind::Query) {
      queryUnanswered(overdue->first, now);
    } else {
      m_outbox.Overdue(overdue->second, overdue->first);
    }
  }
}

std::optional<Clock::time_point> Session::NextDeadline() const {
  switch (m_state) {
    case State::Offline:
      return std::nullopt;
    case State::Online:
      break;
    default:
      return m_stateDeadline;
  }
  Clock::time_point next = m_nextHousekeeping;
  for (const Link& link : m_links) {
    if (link.EnquireDeadline) {
      next = std::min(next, *link.EnquireDeadline);
    } else if (m_settings.EnquireLinkInterval.count() > 0) {
      next = std::min(next, link.LastReceived + m_settings.EnquireLinkInterval);
    }
    if (link.PartialSince) next = std::min(next, *link.PartialSince + m_settings.PduTimeout);
  }
  if (const auto due = m_requests.NextDeadline()) next = std::min(next, *due);
  if (const auto due = m_acks.NextDeadline()) next = std::min(next, *due);
  if (const auto due = m_outbox.NextDeadline()) next = std::min(next, *due);
  // Once due, the return waits for answers, which come without a deadline.
  if (const auto due = m_engines.ReturnDue(); due && !m_returnHeld) next = std::min(next, *due);
  if (m_asked.size() < m_settings.Window) {
    if (const auto due = m_queries.NextDeadline()) {
      next = std::min(next, m_queriesPacedUntil ? std::max(*due, *m_queriesPacedUntil) : *due);
    }
  }
  return next;
}

}  // namespace smpp
