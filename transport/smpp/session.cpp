#include "transport/smpp/session.h"

#include <algorithm>

#include "transport/smpp/message_coding.h"
#include "transport/smpp/receipt.h"
#include "transport/smpp/smpp_status.h"

namespace smpp {
namespace {

constexpr auto kHousekeepingPeriod = std::chrono::seconds(1);

using Kind = ConnectionEvent::Kind;

std::string seconds(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

std::vector<std::uint32_t> bindCommands(BindMode mode) {
  switch (mode) {
    case BindMode::Transmitter:
      return {kBindTransmitter};
    case BindMode::Receiver:
      return {kBindReceiver};
    case BindMode::TransmitterAndReceiver:
      return {kBindTransmitter, kBindReceiver};
    case BindMode::Transceiver:
      break;
  }
  return {kBindTransceiver};
}

}  // namespace

Session::Session(SessionSettings settings, SessionHost& host, std::uint64_t seed,
                 WallClock wallClock)
    : m_settings(settings),
      m_host(host),
      m_wallClock(std::move(wallClock)),
      m_tracing(settings.TracePdus),
      m_rng(seed),
      m_pacer(settings.MaxRate),
      m_receipts(settings.Receipts),
      m_incoming(settings.IncomingParts) {
  m_throttle.Pause = settings.ThrottlePause;
  for (const std::uint32_t command : bindCommands(settings.Bind)) {
    m_links.emplace_back().BindCommand = command;
  }
}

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
  }
  return false;
}

bool Session::allLinks(Link::Phase phase) const {
  return std::all_of(m_links.begin(), m_links.end(),
                     [phase](const Link& link) { return link.Now == phase; });
}

std::string Session::where() const { return m_login.Host + ":" + std::to_string(m_login.Port); }

void Session::notify(Kind kind, std::string reason) {
  m_host.OnConnection({kind, std::move(reason)});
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

void Session::sendPart(std::string& encoded, std::uint64_t message, std::size_t part,
                       Clock::time_point now) {
  const std::uint32_t sequence = m_sequence.Next();
  // sequence_number is the header's last four octets, big-endian.
  for (int i = 0; i < 4; ++i) encoded[15 - i] = static_cast<char>(sequence >> (8 * i));
  auto& output = m_links[kSubmitLink].Output;
  output.insert(output.end(), encoded.begin(), encoded.end());
  if (m_tracing) {
    m_host.OnPdu(false, kSubmitLink, std::span(output).subspan(output.size() - encoded.size()));
  }
  m_requests.Offer(sequence, {.Kind = RequestKind::Submit,
                              .Message = message,
                              .Part = part,
                              .Deadline = now + m_settings.ResponseTimeout,
                              .Link = kSubmitLink});
  ++m_metrics.Parts;
}

// Connection lifecycle

void Session::Connect(Clock::time_point now) {
  switch (m_state) {
    case State::Offline:
      m_reconnecting = false;
      m_attempt = 0;
      m_heldTold = false;
      m_receipts.Reserve();
      startAttempt(now);
      break;
    case State::WaitingToReconnect:
      startAttempt(now);  // asked for: try now rather than at the end of the pause
      break;
    default:
      break;  // already connecting, online or closing
  }
}

void Session::startAttempt(Clock::time_point now) {
  notify(Kind::Connecting);
  m_state = State::Opening;
  m_stateDeadline = now + m_settings.ConnectTimeout;
  for (auto& link : m_links) {
    link.Now = Link::Phase::Opening;
    link.Securing = false;
    link.Input = Decoder();
    ++link.Opening;
  }
  for (std::size_t i = 0; i < m_links.size() && m_state == State::Opening; ++i) {
    m_host.Open(m_login, i);
  }
}

void Session::Securing(std::size_t link) {
  if (m_state == State::Opening && m_links.at(link).Now == Link::Phase::Opening) {
    m_links[link].Securing = true;
  }
}

void Session::Opened(Clock::time_point now, std::size_t link) {
  if (m_state != State::Opening || m_links.at(link).Now != Link::Phase::Opening) return;
  Pdu bind;
  bind.CommandId = m_links[link].BindCommand;
  bind.SystemId = m_login.SystemId;
  bind.Password = m_login.Password;
  bind.SystemType = m_settings.SystemType;
  bind.InterfaceVersion = 0x34;
  try {
    sendRequest(bind, RequestKind::Bind, now, link);
  } catch (const std::length_error& e) {
    failAttempt(Kind::LoginRefused, std::string("Cannot log in: ") + e.what(), now);
    return;
  }
  m_links[link].Now = Link::Phase::Binding;
  // The bind's own deadline begins once every connection is open.
  if (std::none_of(m_links.begin(), m_links.end(),
                   [](const Link& l) { return l.Now == Link::Phase::Opening; })) {
    m_state = State::Binding;
    m_stateDeadline = now + m_settings.ConnectTimeout;
  }
}

void Session::OpenFailed(const std::string& reason, Clock::time_point now, std::size_t link) {
  if (m_state != State::Opening || m_links.at(link).Now != Link::Phase::Opening) return;
  failAttempt(Kind::NoResponse, "Could not connect to " + where() + ": " + reason, now);
}

void Session::OpenRefused(const std::string& reason, Clock::time_point now, std::size_t link) {
  if (m_state != State::Opening || m_links.at(link).Now != Link::Phase::Opening) return;
  failAttempt(Kind::Failed, reason, now);
}

// Everything that belongs to the connections goes with them.
void Session::closeConnection(LastWords lastWords) {
  for (std::size_t i = 0; i < m_links.size(); ++i) {
    Link& link = m_links[i];
    m_host.Close(i, i == lastWords.Link ? lastWords.Bytes : std::span<const std::uint8_t>());
    link.Now = Link::Phase::Closed;
    link.Output.clear();
    link.EnquireDeadline.reset();
    link.PartialSince.reset();
  }
  forgetRequests();
}

// Requests in flight will get no answer that matters.
void Session::forgetRequests() {
  m_requests.Clear();
  // The pause keeps its length: it shortens again once the SMSC takes parts.
  m_throttle.Until.reset();
  m_throttle.Recovering = false;
  m_throttle.Probe.reset();
}

// An empty reason tells nothing but the state.
void Session::failAttempt(Kind kind, const std::string& reason, Clock::time_point now) {
  closeConnection();
  if (!reason.empty()) notify(kind, reason);
  notify(Kind::Offline);
  if (m_reconnecting) {
    scheduleReconnect(now);
  } else {
    m_state = State::Offline;
  }
}

void Session::scheduleReconnect(Clock::time_point now) {
  // Capped exponential backoff with jitter: a delay drawn from the upper
  // half of min * 2^attempt, at most the maximum.
  const auto base = m_settings.ReconnectMin.count();
  const auto cap = m_settings.ReconnectMax.count();
  auto delay = base;
  for (int i = 0; i < m_attempt && delay < cap; ++i) delay *= 2;
  delay = std::min(delay, cap);
  std::uniform_int_distribution<long long> jitter(delay / 2, delay);
  ++m_attempt;
  m_state = State::WaitingToReconnect;
  m_stateDeadline = now + std::chrono::milliseconds(jitter(m_rng));
}

void Session::linkDown(const std::string& reason, Clock::time_point now, LastWords lastWords) {
  closeConnection(lastWords);
  failAll("Link to the message engine lost: " + reason);
  notify(Kind::LinkDown, reason);
  // A link that fails soon after each login keeps backing off; one that
  // stayed up a while starts again from the shortest pause.
  if (now - m_onlineSince >= m_settings.ReconnectStable) m_attempt = 0;
  m_reconnecting = true;
  ++m_metrics.Reconnects;
  scheduleReconnect(now);
}

void Session::Lost(const std::string& reason, Clock::time_point now, std::size_t link) {
  if (m_links.at(link).Now == Link::Phase::Closed) return;
  linkFailed(link, reason, "The connection to " + where() + " closed while logging in: " + reason,
             now);
}

// A link that can no longer be used (lost, or its data unreadable): what
// that ends depends on the state the session is in.
void Session::linkFailed(std::size_t link, const std::string& reason,
                         const std::string& whileLoggingIn, Clock::time_point now) {
  switch (m_state) {
    case State::Opening:
    case State::Binding:
      failAttempt(Kind::Failed, whileLoggingIn, now);
      break;
    case State::Online:
      linkDown(reason, now);
      break;
    case State::Unbinding:
      m_host.Close(link, {});
      linkUnbound(link);
      break;
    case State::Offline:
    case State::WaitingToReconnect:
      break;
  }
}

void Session::Disconnect(Clock::time_point now) {
  switch (m_state) {
    case State::Offline:
    case State::Unbinding:
      return;  // nothing to end; no answering "offline", which the component would loop on
    case State::WaitingToReconnect:
      m_state = State::Offline;  // the link-down was reported already
      m_reconnecting = false;
      return;
    case State::Opening:
    case State::Binding:
      closeConnection();
      m_state = State::Offline;
      m_reconnecting = false;
      notify(Kind::Offline);
      return;
    case State::Online: {
      tellDigests(now, true);  // a short run's oddities, before it ends
      failAll("Disconnected from the message engine before an answer came");
      m_reconnecting = false;
      if (m_settings.UnbindTimeout.count() == 0) {
        finishDisconnect();
        return;
      }
      for (std::size_t i = 0; i < m_links.size(); ++i) {
        Pdu unbind = HeaderOnly(kUnbind, 0);
        sendRequest(unbind, RequestKind::Unbind, now, i);
      }
      m_state = State::Unbinding;
      m_stateDeadline = now + m_settings.UnbindTimeout;
      return;
    }
  }
}

// Done with one link while unbinding: the session is offline once every
// link is.
void Session::linkUnbound(std::size_t link, LastWords lastWords) {
  m_links[link].Now = Link::Phase::Unbound;
  if (allLinks(Link::Phase::Unbound)) {
    finishDisconnect(lastWords);
  } else if (!lastWords.Bytes.empty()) {
    auto& output = m_links[lastWords.Link].Output;
    output.insert(output.end(), lastWords.Bytes.begin(), lastWords.Bytes.end());
  }
}

void Session::finishDisconnect(LastWords lastWords) {
  closeConnection(lastWords);
  m_state = State::Offline;
  for (auto& message : m_incoming.TakeAll()) m_host.OnIncoming(std::move(message));
  notify(Kind::Offline);
}

// Submission

void Session::Submit(OutgoingMessage message, Clock::time_point now) {
  const std::uint64_t key = m_nextMessage++;
  if (m_state != State::Online) {
    m_host.OnSubmitFailed(std::move(message.SmsId), "Not connected to the message engine");
    return;
  }
  MessageState state;
  state.SmsId = std::move(message.SmsId);
  state.Parts = std::move(message.Parts);
  state.Unsent = state.Parts.size();
  if (m_settings.Submit.Receipts != ReceiptRequest::None && shared()) {
    // Whichever program's session its receipts reach matches them.
    state.Route = ReceiptRoute::Shared;
  } else if (m_settings.Bind == BindMode::Transmitter ||
             m_settings.Submit.Receipts == ReceiptRequest::None) {
    // Receipts come to another session (with tx+rx they come to our
    // receiver), or were not asked for: none is awaited here.
    state.Route = ReceiptRoute::None;
  }
  if (m_journal) state.Record = m_journal->Handed(state.SmsId, state.Parts.size());
  if (state.Route == ReceiptRoute::Tracked) {
    state.Tracker = m_receipts.Track(state.SmsId, state.Parts.size(), now, state.Record);
    settleGivenUp();
  }
  const std::size_t parts = state.Parts.size();
  const std::uint64_t record = state.Record;
  m_messages.emplace(key, std::move(state));
  ++m_metrics.Messages;
  if (m_journal && m_journal->WritesAhead()) {
    m_awaitingRecord.emplace_back(record, key);  // sent once Durable says so
    return;
  }
  for (std::size_t i = 0; i < parts; ++i) m_sendQueue.emplace_back(key, i);
  pump(now);
}

void Session::Durable(std::uint64_t record, Clock::time_point now) {
  while (!m_awaitingRecord.empty() && m_awaitingRecord.front().first <= record) {
    const std::uint64_t key = m_awaitingRecord.front().second;
    m_awaitingRecord.pop_front();
    const MessageState* m = m_messages.find(key);
    if (!m || m->Failed) continue;
    for (std::size_t i = 0; i < m->Parts.size(); ++i) m_sendQueue.emplace_back(key, i);
  }
  pump(now);
}

void Session::pump(Clock::time_point now) {
  if (m_state != State::Online) return;
  if (m_throttle.Until) {
    if (now < *m_throttle.Until) return;
    m_throttle.Until.reset();
  }
  // After a throttling answer one part at a time goes as a probe, once
  // everything in flight is answered; the window opens again when the SMSC
  // accepts it. So throttled parts are accepted in the order given.
  const std::size_t window = m_throttle.Recovering ? 1 : m_settings.Window;
  m_pacedUntil.reset();
  while (!m_sendQueue.empty() && m_requests.SubmitsInFlight() < window) {
    const auto [key, part] = m_sendQueue.front();
    MessageState* m = m_messages.find(key);
    if (!m || m->Failed) {
      m_sendQueue.pop_front();
      continue;
    }
    if (!m_pacer.Take(now)) {
      m_pacedUntil = m_pacer.NextToken(now);
      return;
    }
    m_sendQueue.pop_front();
    --m->Unsent;
    sendPart(m->Parts[part], key, part, now);
    if (m_throttle.Recovering) m_throttle.Probe = m_sequence.Last();
  }
}

void Session::probeAnswered(std::uint32_t sequence, bool throttled) {
  if (!m_throttle.Probe || *m_throttle.Probe != sequence) return;
  m_throttle.Probe.reset();
  m_throttle.Recovering = throttled;
}

void Session::failMessage(std::uint64_t key, const std::string& reason) {
  MessageState* found = m_messages.find(key);
  if (!found) return;
  MessageState& m = *found;
  if (!m.Failed) {
    m.Failed = true;
    m_host.OnSubmitFailed(m.SmsId, reason);
    if (m.Route == ReceiptRoute::Tracked) m_receipts.Forget(m.Tracker);
    settle(m.Record);
  }
}

void Session::failAll(const std::string& reason) {
  // Every message handed over is answered: in the order they were given.
  std::vector<std::uint64_t> keys;
  keys.reserve(m_messages.size());
  m_messages.forEachKey([&keys](std::uint64_t key) { keys.push_back(key); });
  for (const auto key : keys) failMessage(key, reason);
  m_messages.clear();
  m_sendQueue.clear();
  m_awaitingRecord.clear();
  forgetRequests();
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
      linkFailed(link, reason, reason, now);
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
      ++m_lenientReads;
      m_lastLenient = r.Oddity;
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
      if (m_state == State::Online) {
        linkDown("The message engine ended the session (unbind)", now, {link, resp});
      } else if (m_state == State::Unbinding) {
        linkUnbound(link, {link, resp});
      } else {
        auto& output = m_links[link].Output;
        output.insert(output.end(), resp.begin(), resp.end());
      }
      return;
    }
    case kDeliverSm:
      handleDeliver(pdu, now, link);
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
      handleSubmitResp(pdu, pending, now);
      return;
    case RequestKind::EnquireLink:
      m_links[link].EnquireDeadline.reset();
      return;
    case RequestKind::Unbind:
      if (m_state == State::Unbinding) linkUnbound(link);
      return;
  }
}

void Session::handleBindResp(const Pdu& pdu, Clock::time_point now, std::size_t link) {
  if ((m_state != State::Opening && m_state != State::Binding) ||
      m_links[link].Now != Link::Phase::Binding) {
    return;
  }
  if (pdu.CommandId == kGenericNack || pdu.CommandStatus != ESME_ROK) {
    // With two binds the reason says which one was refused.
    const std::string which =
        m_links.size() > 1 ? " (" + CommandName(m_links[link].BindCommand) + ")" : "";
    const std::string reason = "Bind refused" + which + ": " + StatusText(pdu.CommandStatus);
    if (m_reconnecting && IsSessionStillHeld(pdu.CommandStatus)) {
      // Not a login failure: the SMSC still holds the session the lost
      // link left behind. Told once; the backoff goes on until it lets go.
      failAttempt(Kind::Failed,
                  m_heldTold ? std::string()
                             : reason +
                                   "; the message engine still holds a session of "
                                   "this account, trying again",
                  now);
      m_heldTold = true;
      return;
    }
    failAttempt(IsLoginRefusal(pdu.CommandStatus) ? Kind::LoginRefused : Kind::Failed, reason, now);
    return;
  }
  Link& bound = m_links[link];
  bound.Now = Link::Phase::Bound;
  bound.LastReceived = now;
  bound.EnquireDeadline.reset();
  if (!allLinks(Link::Phase::Bound)) return;
  m_state = State::Online;
  m_onlineSince = now;
  m_heldTold = false;
  m_throttle.Pause = m_settings.ThrottlePause;
  m_pacer.Restart(now);
  m_nextHousekeeping = now + kHousekeepingPeriod;
  notify(Kind::Online);
  if (!m_earlier.empty()) restore(now);
}

void Session::handleSubmitResp(const Pdu& pdu, const PendingRequest& pending,
                               Clock::time_point now) {
  const std::uint32_t status = pdu.CommandId == kGenericNack && pdu.CommandStatus == ESME_ROK
                                   ? ESME_RSYSERR
                                   : pdu.CommandStatus;
  const bool throttled = IsThrottling(status);
  // Parts sent before the first throttling answer are refused with it and
  // say nothing new; the pause grows only when a probe is refused again.
  const bool newsOfThrottling =
      !m_throttle.Recovering || (m_throttle.Probe && *m_throttle.Probe == pdu.Sequence);
  probeAnswered(pdu.Sequence, throttled);
  if (throttled) {
    m_pacer.Throttled(now);
    ++m_metrics.Throttled;
  } else if (status == ESME_ROK) {
    m_pacer.Accepted(now);
    ++m_metrics.PartsAccepted;
    m_metrics.SubmitToAccepted.Add(now - (pending.Deadline - m_settings.ResponseTimeout));
  } else {
    ++m_metrics.PartsRefused[status];
  }
  MessageState* found = m_messages.find(pending.Message);
  if (!found) return;
  MessageState& m = *found;
  if (throttled && !m.Failed) {
    // Not a failure: the same part goes again first, after a pause that
    // grows while the SMSC keeps refusing.
    ++m.Unsent;
    // Back in submission order, ahead of everything handed over later.
    const std::pair<std::uint64_t, std::size_t> item(pending.Message, pending.Part);
    m_sendQueue.insert(std::lower_bound(m_sendQueue.begin(), m_sendQueue.end(), item), item);
    if (newsOfThrottling) {
      m_throttle.Until = now + m_throttle.Pause;
      m_throttle.Pause = std::min(m_throttle.Pause * 2, m_settings.ThrottlePauseMax);
    }
    m_throttle.Recovering = true;
    return;
  }
  ++m.Answered;
  if (status != ESME_ROK) {
    failMessage(pending.Message, StatusText(status));
  } else {
    // Only an accepted probe (or any answer outside recovery) says the SMSC
    // has room again; parts that were already in flight say nothing.
    if (!m_throttle.Recovering) m_throttle.Pause = m_settings.ThrottlePause;
    if (!m.MessageIds.empty()) m.MessageIds += ',';
    m.MessageIds += pdu.MessageId;
    if (pdu.MessageId.empty() && m.Route != ReceiptRoute::None && !m.Failed) {
      // Accepted all the same; but no receipt can name it, so the message
      // does not wait days for one.
      if (m.Route == ReceiptRoute::Tracked) m_receipts.Forget(m.Tracker);
      m.Route = ReceiptRoute::None;
      m_host.OnWarning("The message engine accepted SMS ID " + m.SmsId +
                       " without a message id: its receipts cannot be matched");
    }
    if (!m.Failed && m.Route == ReceiptRoute::Shared) {
      m_journal->Accepted(m.Record, pdu.MessageId);
    } else if (!m.Failed && m.Route == ReceiptRoute::Tracked) {
      if (m_journal) m_journal->Accepted(m.Record, pdu.MessageId);
      m_receipts.PartAccepted(m.Tracker, pdu.MessageId, now, m_reports);
      settleGivenUp();  // messages whose id the engine repeated await nothing
    }
  }
  if (m.Answered + (m.Failed ? m.Unsent : 0) < m.Parts.size()) return;
  if (!m.Failed && m.Route == ReceiptRoute::None) settle(m.Record);  // no receipt to wait for
  if (!m.Failed) m_host.OnSubmitted(std::move(m.SmsId), std::move(m.MessageIds));
  m_messages.erase(pending.Message);
}

// With ack=after_handling a deliver_sm that brings the owner something is
// answered once the owner has handled it, so that a program that dies first
// gets it again from the SMSC. One that brings nothing new (a repeated
// receipt, a part of a message still incomplete) is answered at once.
void Session::handleDeliver(const Pdu& pdu, Clock::time_point now, std::size_t link) {
  const bool afterHandling = m_settings.AckAfterHandling;
  if (IsReceipt(pdu) && shared()) {
    // The shared journal decides; its answer comes back to Resolved.
    const auto receipt = ParseReceipt(pdu);
    const auto outcome = receipt ? ReceiptOutcome(receipt->State) : std::nullopt;
    if (!receipt) m_host.OnWarning("A receipt without a message id was ignored");
    if (!outcome || !afterHandling) send(HeaderOnly(kDeliverSmResp, pdu.Sequence), link);
    if (outcome) {
      m_journal->Resolve(receipt->MessageId, *outcome, ReceiptReason(*receipt),
                         afterHandling ? awaitHandling(pdu, now, link) : 0);
    }
    return;
  }
  if (IsReceipt(pdu)) {
    const std::size_t before = m_reports.size();
    if (const auto receipt = ParseReceipt(pdu)) {
      m_receipts.Receipt(receipt->MessageId, receipt->State, now, m_reports);
      for (std::size_t i = before; i < m_reports.size(); ++i) {
        if (m_reports[i].Outcome == DeliveryOutcome::Failed) {
          m_reports[i].Reason = ReceiptReason(*receipt);
        }
      }
    } else {
      m_host.OnWarning("A receipt without a message id was ignored");
    }
    if (afterHandling && m_reports.size() > before) {
      m_reports.back().AckToken = awaitHandling(pdu, now, link);
    } else {
      send(HeaderOnly(kDeliverSmResp, pdu.Sequence), link);
    }
    return;
  }
  auto messages = m_incoming.Add(pdu, ReadIncoming(pdu, m_settings.Submit.Coding.Alphabet), now);
  for (auto& message : messages) m_host.OnIncoming(std::move(message));
  if (afterHandling && !messages.empty()) {
    m_host.OnAwaitingHandling(awaitHandling(pdu, now, link));
  } else {
    send(HeaderOnly(kDeliverSmResp, pdu.Sequence), link);
  }
  if (m_incoming.TakeOverflowNotice()) {
    m_host.OnWarning("Too many incoming split messages wait for their parts (at most " +
                     std::to_string(m_settings.IncomingParts.MaxMessages) + ", " +
                     std::to_string(m_settings.IncomingParts.MaxBytes) +
                     " bytes): the oldest are reported as they are");
  }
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
    if (report.Outcome != DeliveryOutcome::EnRoute) settle(report.Record);
    m_host.OnReceipt(std::move(report));
    if (token) m_host.OnAwaitingHandling(token);
  }
  m_reports.clear();
}

void Session::SetJournal(ReceiptJournal* journal, std::vector<StoredMessage> earlier) {
  m_journal = journal;
  m_earlier = std::move(earlier);
}

void Session::ReleaseJournal() {
  if (!m_journal) return;
  m_receipts.ForgetAll();
  m_journal = nullptr;
  m_earlier.clear();
}

void Session::settle(std::uint64_t record) {
  if (m_journal && record) m_journal->Settled(record);
}

void Session::settleGivenUp() {
  for (const std::uint64_t record : m_receipts.TakeGivenUpRecords()) settle(record);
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
      settle(stored.Record);
      continue;
    }
    if (shared()) continue;  // the shared journal matches its receipts
    if (!awaiting) {
      settle(stored.Record);
      continue;
    }
    const auto age = std::max(wallNow - stored.HandedOver, std::chrono::system_clock::duration{});
    const std::uint32_t handle = m_receipts.Track(stored.SmsId, stored.Parts, now, stored.Record,
                                                  std::chrono::duration_cast<Clock::duration>(age));
    for (const std::string& id : stored.PartIds) {
      m_receipts.PartAccepted(handle, id, now, m_reports);
    }
  }
  settleGivenUp();
}

void Session::TakeOver(std::vector<StoredMessage> orphans, Clock::time_point now) {
  for (auto& orphan : orphans) m_earlier.push_back(std::move(orphan));
  if (m_state == State::Online) restore(now);
}

void Session::Resolved(ResolvedReceipt resolved, Clock::time_point now) {
  if (resolved.Report) {
    countReceipt(*resolved.Report, now);
    m_host.OnReceipt(std::move(*resolved.Report));
    if (resolved.Token) m_host.OnAwaitingHandling(resolved.Token);
    return;
  }
  if (!resolved.UnknownId.empty()) {
    ++m_unmatchedShared;
    m_lastUnmatchedShared = resolved.UnknownId;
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
                       .Deadline = now + m_settings.ResponseTimeout});
}

void Session::acknowledge(const AwaitedAck& ack) {
  const Link& link = m_links[ack.Link];
  // The connection it came on is gone: the SMSC delivers it again anyway.
  if (link.Opening != ack.Opening || link.Now == Link::Phase::Closed) return;
  send(HeaderOnly(kDeliverSmResp, ack.Sequence), ack.Link);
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
                   seconds(m_settings.ResponseTimeout) +
                   ": answered the message engine without waiting any longer, so that it keeps "
                   "the link; were the program to stop now, that message would be lost");
  }
}

std::optional<std::uint64_t> Session::Digest::Due(std::uint64_t happened, Clock::time_point now,
                                                  bool closing) {
  if (happened == Told || (!closing && At && now - *At < std::chrono::minutes(1))) {
    return std::nullopt;
  }
  const std::uint64_t since = happened - Told;
  Told = happened;
  At = now;
  return since;
}

void Session::tellDigests(Clock::time_point now, bool closing) {
  tellRepeatedIds(now, closing);
  tellUnmatched(now, closing);
  tellLenientReads(now, closing);
}

// Ids the engine repeats: the engine's receipts for them cannot be matched.
void Session::tellRepeatedIds(Clock::time_point now, bool closing) {
  if (const auto n = m_repeatedIds.Due(m_receipts.RepeatedIds(), now, closing)) {
    m_host.OnError("The message engine gave " + std::to_string(*n) +
                   " answers a message id it had given another message (the latest: " +
                   m_receipts.LastRepeatedId() +
                   "): no receipt can tell those messages apart, so none is awaited for them");
  }
}

// Receipts that match no message: against an engine whose ids we cannot
// read, every one. Each is noted as it goes, and told here too.
void Session::tellUnmatched(Clock::time_point now, bool closing) {
  if (const auto n = m_unmatched.Due(m_receipts.Unmatched() + m_unmatchedShared, now, closing)) {
    const std::string& latest =
        m_lastUnmatchedShared.empty() ? m_receipts.LastUnmatchedId() : m_lastUnmatchedShared;
    m_host.OnError(std::to_string(*n) +
                   " receipts matched no message awaiting one (the latest for message id " +
                   latest +
                   "): receipts for an earlier run's or another program's messages, or ids the "
                   "engine writes otherwise than in its answers (see receipt_ids)");
  }
}

// Answers that break the protocol but say OK, taken as OK so that nothing
// goes twice: the engine's ids in them may be cut short.
void Session::tellLenientReads(Clock::time_point now, bool closing) {
  if (const auto n = m_lenient.Due(m_lenientReads, now, closing)) {
    m_host.OnError("The message engine sent " + std::to_string(*n) +
                   " answers that break the protocol, read leniently and taken as OK (the "
                   "latest: " +
                   m_lastLenient + "): the message ids in them may not match its receipts");
  }
}

std::string Session::MetricsText() const {
  Metrics m = m_metrics;
  m.UnmatchedReceipts = m_receipts.Unmatched();
  std::vector<LinkGauge> links;
  for (std::size_t i = 0; i < m_links.size(); ++i) {
    const Link& link = m_links[i];
    const char* bind = link.BindCommand == kBindTransmitter ? "transmitter"
                       : link.BindCommand == kBindReceiver  ? "receiver"
                                                            : "transceiver";
    const char* state = "closed";
    switch (link.Now) {
      case Link::Phase::Closed:
        break;
      case Link::Phase::Opening:
        state = "connecting";
        break;
      case Link::Phase::Binding:
        state = "binding";
        break;
      case Link::Phase::Bound:
        state = "bound";
        break;
      case Link::Phase::Unbound:
        state = "unbound";
        break;
    }
    links.push_back({i, bind, state});
  }
  return PrometheusText(m, m_requests.SubmitsInFlight(), m_settings.Window, links);
}

// Time

void Session::housekeeping(Clock::time_point now) {
  for (auto& text : m_receipts.Expire(now)) m_host.OnWarning(std::move(text));
  tellDigests(now, false);
  settleGivenUp();
  // Parts that never completed are reported as they are.
  for (auto& message : m_incoming.Expire(now)) m_host.OnIncoming(std::move(message));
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

// The deadline of the state the connection is in, when it is not online.
void Session::tickAttempt(Clock::time_point now) {
  if (now < m_stateDeadline) return;
  switch (m_state) {
    case State::Opening: {
      const bool securing = std::any_of(m_links.begin(), m_links.end(), [](const Link& link) {
        return link.Now == Link::Phase::Opening && link.Securing;
      });
      failAttempt(Kind::NoResponse,
                  (securing ? "No TLS handshake with " : "No TCP connection to ") + where() +
                      " within " + seconds(m_settings.ConnectTimeout),
                  now);
      return;
    }
    case State::Binding: {
      const auto waiting = std::find_if(m_links.begin(), m_links.end(), [](const Link& link) {
        return link.Now == Link::Phase::Binding;
      });
      const std::uint32_t bind =
          waiting == m_links.end() ? m_links.front().BindCommand : waiting->BindCommand;
      failAttempt(Kind::NoResponse,
                  "No answer to " + CommandName(bind) + " from " + where() + " within " +
                      seconds(m_settings.ConnectTimeout),
                  now);
      return;
    }
    case State::Unbinding:
      finishDisconnect();
      return;
    case State::WaitingToReconnect:
      startAttempt(now);
      return;
    case State::Offline:
    case State::Online:
      return;
  }
}

// Asks after a silent SMSC, and gives the link up when it does not answer.
// False when the link was given up.
bool Session::tickKeepAlive(Clock::time_point now) {
  for (std::size_t i = 0; i < m_links.size(); ++i) {
    Link& link = m_links[i];
    if (link.PartialSince && now - *link.PartialSince >= m_settings.PduTimeout) {
      linkDown("A PDU from the message engine did not arrive whole within " +
                   seconds(m_settings.PduTimeout),
               now);
      return false;
    }
    if (link.EnquireDeadline && now >= *link.EnquireDeadline) {
      const std::string reason =
          "No answer to enquire_link within " + seconds(m_settings.EnquireLinkTimeout);
      notify(Kind::NoResponse, reason);
      linkDown(reason, now);
      return false;
    }
    if (!link.EnquireDeadline && m_settings.EnquireLinkInterval.count() > 0 &&
        now - link.LastReceived >= m_settings.EnquireLinkInterval) {
      Pdu enquire = HeaderOnly(kEnquireLink, 0);
      sendRequest(enquire, RequestKind::EnquireLink, now, i);
      link.EnquireDeadline = now + m_settings.EnquireLinkTimeout;
    }
  }
  return true;
}

// Fails the parts whose answer never came.
void Session::tickRequests(Clock::time_point now) {
  while (const auto overdue = m_requests.TakeOverdue(now)) {
    const auto& [seq, pending] = *overdue;
    probeAnswered(seq, false);
    failMessage(pending.Message,
                "No answer to submit_sm within " + seconds(m_settings.ResponseTimeout));
    MessageState* m = m_messages.find(pending.Message);
    if (m && ++m->Answered + m->Unsent >= m->Parts.size()) m_messages.erase(pending.Message);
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
  if (m_throttle.Until && !m_sendQueue.empty()) next = std::min(next, *m_throttle.Until);
  if (m_pacedUntil && !m_sendQueue.empty()) next = std::min(next, *m_pacedUntil);
  return next;
}

}  // namespace smpp
