// The session's life over its links: connecting, binding, online,
// unbinding, and waiting to reconnect after a lost link, as one table of
// transitions and the actions it names.

#include "transport/smpp/session.h"

#include <algorithm>

#include "common/engine_in_use.h"
#include "transport/smpp/smpp_status.h"

namespace smpp {
namespace {

using Kind = ConnectionEvent::Kind;
using State = Session::State;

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

// clang-format off
const Session::Transition Session::kTransitions[] = {
  // from                     input                    to                  to while reconnecting
  {State::Offline,            Input::Connect,          State::Opening,     State::Opening,            &Session::startFresh},
  {State::Opening,            Input::Disconnect,       State::Offline,     State::Offline,            &Session::abandonAttempt},
  {State::Opening,            Input::Opened,           State::Opening,     State::Opening,            &Session::sendBind},
  {State::Opening,            Input::AllOpened,        State::Binding,     State::Binding,            &Session::awaitBind},
  {State::Opening,            Input::Bound,            State::Opening,     State::Opening,            &Session::markBound},
  {State::Opening,            Input::Failed,           State::Offline,     State::WaitingToReconnect, &Session::failAttempt},
  {State::Opening,            Input::LinkFailed,       State::Offline,     State::WaitingToReconnect, &Session::failLogin},
  {State::Opening,            Input::EngineUnbind,     State::Opening,     State::Opening,            &Session::answerUnbind},
  {State::Opening,            Input::Deadline,         State::Offline,     State::WaitingToReconnect, &Session::openingTimedOut},
  {State::Binding,            Input::Disconnect,       State::Offline,     State::Offline,            &Session::abandonAttempt},
  {State::Binding,            Input::Bound,            State::Binding,     State::Binding,            &Session::markBound},
  {State::Binding,            Input::AllBound,         State::Online,      State::Online,             &Session::goOnline},
  {State::Binding,            Input::Failed,           State::Offline,     State::WaitingToReconnect, &Session::failAttempt},
  {State::Binding,            Input::LinkFailed,       State::Offline,     State::WaitingToReconnect, &Session::failLogin},
  {State::Binding,            Input::EngineUnbind,     State::Binding,     State::Binding,            &Session::answerUnbind},
  {State::Binding,            Input::Deadline,         State::Offline,     State::WaitingToReconnect, &Session::bindTimedOut},
  {State::Online,             Input::Disconnect,       State::Unbinding,   State::Unbinding,          &Session::beginUnbind},
  {State::Online,             Input::LinkFailed,       State::WaitingToReconnect, State::WaitingToReconnect, &Session::linkDown},
  {State::Online,             Input::EngineUnbind,     State::WaitingToReconnect, State::WaitingToReconnect, &Session::linkDown},
  {State::Online,             Input::Return,           State::Unbinding,   State::Unbinding,          &Session::beginReturn},
  {State::Unbinding,          Input::Disconnect,       State::Unbinding,   State::Unbinding,          &Session::stopReturning},
  {State::Unbinding,          Input::LinkFailed,       State::Unbinding,   State::Unbinding,          &Session::closeUnbound},
  {State::Unbinding,          Input::EngineUnbind,     State::Unbinding,   State::Unbinding,          &Session::linkUnbound},
  {State::Unbinding,          Input::UnbindAnswered,   State::Unbinding,   State::Unbinding,          &Session::linkUnbound},
  {State::Unbinding,          Input::AllUnbound,       State::Offline,     State::Offline,            &Session::finishDisconnect},
  {State::Unbinding,          Input::Deadline,         State::Offline,     State::Offline,            &Session::finishDisconnect},
  {State::WaitingToReconnect, Input::Connect,          State::Opening,     State::Opening,            &Session::startAttempt},
  {State::WaitingToReconnect, Input::Disconnect,       State::Offline,     State::Offline,            &Session::stopReconnecting},
  {State::WaitingToReconnect, Input::Deadline,         State::Opening,     State::Opening,            &Session::startAttempt},
  {State::Offline,            Input::TryNext,          State::Opening,     State::Opening,            &Session::startAttempt},
  {State::WaitingToReconnect, Input::TryNext,          State::Opening,     State::Opening,            &Session::startAttempt},
};
// clang-format on

// The state changes before the action runs, so that whatever the action
// tells, and whatever the host asks in answer, meets the new state.
void Session::process(Input input, const Event& event, Clock::time_point now) {
  for (const Transition& t : kTransitions) {
    if (t.From != m_state || t.On != input) continue;
    m_state = m_reconnecting ? t.ToWhileReconnecting : t.To;
    (this->*t.Do)(event, now);
    return;
  }
}

Session::Session(SessionSettings settings, SessionHost& host, std::uint64_t seed,
                 WallClock wallClock, SessionPlace place)
    : m_settings(settings),
      m_host(host),
      m_wallClock(std::move(wallClock)),
      m_tracing(settings.TracePdus),
      m_rng(seed),
      m_engines(m_settings.Servers, m_settings.ServersReturn),
      m_ownReceipts(m_settings.Receipts),
      m_receipts(place.Share ? place.Share->Receipts : m_ownReceipts),
      m_leads(place.Index == 0),
      m_share(place.Share),
      m_queries(m_settings.ReceiptQueryAfter),
      m_outbox(m_settings, host, m_receipts, m_queries, m_metrics,
               place.Share ? &place.Share->Pace : nullptr),
      m_incoming(m_settings.IncomingParts),
      m_acks(place.Index, place.Count) {
  for (const std::uint32_t command : bindCommands(m_settings.Bind)) {
    m_links.emplace_back().BindCommand = command;
  }
}

bool Session::allLinks(Link::Phase phase) const {
  return std::all_of(m_links.begin(), m_links.end(),
                     [phase](const Link& link) { return link.Now == phase; });
}

std::string Session::where() const {
  if (m_engines.Listed()) return EngineText(m_engines.Current());
  return m_login.Host + ":" + std::to_string(m_login.Port);
}

Login Session::engineLogin() const {
  Login login = m_login;
  if (m_engines.Listed()) {
    login.Host = m_engines.Current().Host;
    login.Port = m_engines.Current().Port;
  }
  return login;
}

void Session::tellEngine() {
  if (!m_engines.Listed()) return;
  m_host.OnWarning(talvo::EngineInUseText(where(), m_engines.Index() + 1, m_engines.Count()));
}

void Session::notify(Kind kind, std::string reason) {
  m_host.OnConnection({kind, std::move(reason)});
}

// What the owner and the connections ask

void Session::Connect(Clock::time_point now) { process(Input::Connect, {}, now); }

void Session::Disconnect(Clock::time_point now) { process(Input::Disconnect, {}, now); }

void Session::Securing(std::size_t link) {
  if (m_state == State::Opening && m_links.at(link).Now == Link::Phase::Opening) {
    m_links[link].Securing = true;
  }
}

void Session::Opened(Clock::time_point now, std::size_t link) {
  if (m_links.at(link).Now != Link::Phase::Opening) return;  // an opening given up
  process(Input::Opened, {.Link = link}, now);
}

void Session::OpenFailed(const std::string& reason, Clock::time_point now, std::size_t link) {
  if (m_links.at(link).Now != Link::Phase::Opening) return;
  process(Input::Failed,
          {.Link = link,
           .Kind = Kind::NoResponse,
           .Reason = "Could not connect to " + where() + ": " + reason},
          now);
}

void Session::OpenRefused(const std::string& reason, Clock::time_point now, std::size_t link) {
  if (m_links.at(link).Now != Link::Phase::Opening) return;
  process(Input::Failed, {.Link = link, .Kind = Kind::Failed, .Reason = reason}, now);
}

void Session::Lost(const std::string& reason, Clock::time_point now, std::size_t link) {
  if (m_links.at(link).Now == Link::Phase::Closed) return;
  process(
      Input::LinkFailed,
      {.Link = link,
       .Reason = reason,
       .WhileLoggingIn = "The connection to " + where() + " closed while logging in: " + reason},
      now);
}

// Connecting

void Session::startFresh(const Event& event, Clock::time_point now) {
  m_reconnecting = false;
  m_attempt = 0;
  m_heldTold = false;
  m_engines.Start();
  m_receipts.Reserve();
  startAttempt(event, now);
}

void Session::startAttempt(const Event&, Clock::time_point now) {
  // Going back to the first engine told it when it began to unbind.
  if (!std::exchange(m_returning, false)) {
    tellEngine();
    notify(Kind::Connecting);
  }
  m_bindRefusal = 0;
  m_stateDeadline = now + m_settings.ConnectTimeout;
  for (auto& link : m_links) {
    link.Now = Link::Phase::Opening;
    link.Securing = false;
    link.Input = Decoder();
    ++link.Opening;
  }
  // Opening one link may fail at once, and with it the attempt.
  for (std::size_t i = 0; i < m_links.size() && m_state == State::Opening; ++i) {
    m_host.Open(engineLogin(), i);
  }
}

void Session::sendBind(const Event& event, Clock::time_point now) {
  Pdu bind;
  bind.CommandId = m_links[event.Link].BindCommand;
  bind.SystemId = m_login.SystemId;
  bind.Password = m_login.Password;
  bind.SystemType = m_settings.SystemType;
  bind.InterfaceVersion = 0x34;
  try {
    sendRequest(bind, RequestKind::Bind, now, event.Link);
  } catch (const std::length_error& e) {
    process(Input::Failed,
            {.Kind = Kind::LoginRefused, .Reason = std::string("Cannot log in: ") + e.what()}, now);
    return;
  }
  m_links[event.Link].Now = Link::Phase::Binding;
  if (std::none_of(m_links.begin(), m_links.end(),
                   [](const Link& l) { return l.Now == Link::Phase::Opening; })) {
    process(Input::AllOpened, event, now);
  }
}

// The bind's own deadline begins once every connection is open.
void Session::awaitBind(const Event&, Clock::time_point now) {
  m_stateDeadline = now + m_settings.ConnectTimeout;
}

void Session::markBound(const Event& event, Clock::time_point now) {
  Link& bound = m_links[event.Link];
  bound.Now = Link::Phase::Bound;
  bound.LastReceived = now;
  bound.EnquireDeadline.reset();
  if (allLinks(Link::Phase::Bound)) process(Input::AllBound, event, now);
}

void Session::goOnline(const Event&, Clock::time_point now) {
  m_onlineSince = now;
  m_heldTold = false;
  m_outbox.Online(now);
  m_engines.Online(now);
  m_nextHousekeeping = now + kHousekeepingPeriod;
  notify(Kind::Online);
  if (!m_earlier.empty()) restore(now);
}

// Failing to connect

// An empty reason tells nothing but the state.
void Session::failAttempt(const Event& event, Clock::time_point now) {
  closeConnection();
  if (!event.Reason.empty()) notify(event.Kind, event.Reason);
  if (m_engines.Failed()) {
    process(Input::TryNext, {}, now);
    return;
  }
  // What a return to the first engine carried along, none of them online.
  failAll("No message engine could be reached to send it",
          "no message engine could be reached before it answered");
  notify(Kind::Offline);
  if (m_reconnecting && m_state == State::WaitingToReconnect) scheduleReconnect(now);
}

void Session::failLogin(const Event& event, Clock::time_point now) {
  failAttempt({.Kind = Kind::Failed, .Reason = event.WhileLoggingIn}, now);
}

void Session::openingTimedOut(const Event&, Clock::time_point now) {
  const bool securing = std::any_of(m_links.begin(), m_links.end(), [](const Link& link) {
    return link.Now == Link::Phase::Opening && link.Securing;
  });
  failAttempt({.Kind = Kind::NoResponse,
               .Reason = (securing ? "No TLS handshake with " : "No TCP connection to ") + where() +
                         " within " + DurationText(m_settings.ConnectTimeout)},
              now);
}

void Session::bindTimedOut(const Event&, Clock::time_point now) {
  const auto waiting = std::find_if(m_links.begin(), m_links.end(), [](const Link& link) {
    return link.Now == Link::Phase::Binding;
  });
  const std::uint32_t bind =
      waiting == m_links.end() ? m_links.front().BindCommand : waiting->BindCommand;
  failAttempt({.Kind = Kind::NoResponse,
               .Reason = "No answer to " + CommandName(bind) + " from " + where() + " within " +
                         DurationText(m_settings.ConnectTimeout)},
              now);
}

void Session::abandonAttempt(const Event&, Clock::time_point) {
  closeConnection();
  // What a return to the first engine carried along.
  failAll("Disconnected from the message engine before it was sent",
          "the program disconnected from the message engine before it answered");
  m_reconnecting = false;
  notify(Kind::Offline);
}

void Session::stopReconnecting(const Event&, Clock::time_point) {
  m_reconnecting = false;  // the link-down was reported already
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
  m_stateDeadline = now + std::chrono::milliseconds(jitter(m_rng));
}

// Losing the link

void Session::linkDown(const Event& event, Clock::time_point now) {
  m_reconnecting = true;
  closeConnection(event.Words);
  failAll("Link to the message engine lost: " + event.Reason,
          "the link to the message engine was lost (" + event.Reason + ") before it answered");
  // With several engines the owner's story names the one lost.
  notify(Kind::LinkDown, m_engines.Listed() ? where() + ": " + event.Reason : event.Reason);
  // A link that fails soon after each login keeps backing off; one that
  // stayed up a while starts again from the shortest pause.
  if (now - m_onlineSince >= m_settings.ReconnectStable) m_attempt = 0;
  m_engines.Lost();
  m_returnHeld = false;
  ++m_metrics.Reconnects;
  if (m_state == State::WaitingToReconnect) scheduleReconnect(now);
}

// Answered, and the link stays: a login under way is not ended by it.
void Session::answerUnbind(const Event& event, Clock::time_point) {
  auto& output = m_links[event.Link].Output;
  output.insert(output.end(), event.Words.Bytes.begin(), event.Words.Bytes.end());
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

// Requests in flight will get no answer that matters. Receipts still
// awaited are asked after again on the next link.
void Session::forgetRequests() {
  m_requests.Clear();
  m_outbox.Closed();
  for (auto& [sequence, query] : m_asked) m_queries.Unanswered(std::move(query));
  m_asked.clear();
}

void Session::failAll(const std::string& reason, const std::string& cause) {
  m_outbox.LinkLost(reason, cause);
  forgetRequests();
}

// Disconnecting

void Session::beginUnbind(const Event& event, Clock::time_point now) {
  tellDigests(now, true);  // a short run's oddities, before it ends
  m_reconnecting = false;
  m_returnHeld = false;
  sendUnbinds(event, now);
}

void Session::sendUnbinds(const Event& event, Clock::time_point now) {
  if (m_settings.UnbindTimeout.count() == 0) {
    process(Input::AllUnbound, event, now);
    return;
  }
  for (std::size_t i = 0; i < m_links.size(); ++i) {
    Pdu unbind = HeaderOnly(kUnbind, 0);
    sendRequest(unbind, RequestKind::Unbind, now, i);
  }
  m_stateDeadline = now + m_settings.UnbindTimeout;
}

// Back to the first engine, unbound from this one first: nothing sent here
// awaits its answer, and what waits to be sent goes to the first (or the
// next that can be reached). Failing there goes on as after a lost link.
void Session::beginReturn(const Event& event, Clock::time_point now) {
  const std::string from = where();
  m_engines.Return();
  m_returnHeld = false;
  m_returning = true;
  m_reconnecting = true;
  m_host.OnWarning(
      (m_engines.Following() ? "Going to the message engine of the account's first session, "
                             : "Going back to the first message engine, ") +
      where() + ", after " +
      DurationText(std::chrono::duration_cast<std::chrono::seconds>(now - m_onlineSince)) + " on " +
      from);
  tellEngine();
  notify(Kind::Connecting);
  sendUnbinds(event, now);
}

// The owner disconnects while the session unbinds to go back: it ends
// there.
void Session::stopReturning(const Event&, Clock::time_point) {
  m_returning = false;
  m_reconnecting = false;
}

void Session::FollowEngine(std::size_t index, Clock::time_point now) {
  if (!m_engines.Listed()) return;
  m_engines.Follow(index, now);
  if (m_state == State::Online && !m_returnHeld) holdForReturn(now);
}

bool Session::holdForReturn(Clock::time_point now) {
  const auto due = m_engines.ReturnDue();
  if (!due || now < *due) return false;
  m_returnHeld = true;
  if (m_requests.SubmitsInFlight() == 0) process(Input::Return, {}, now);
  return true;
}

// Done with one link while unbinding: the session is offline once every
// link is.
void Session::linkUnbound(const Event& event, Clock::time_point now) {
  m_links[event.Link].Now = Link::Phase::Unbound;
  if (allLinks(Link::Phase::Unbound)) {
    process(Input::AllUnbound, event, now);
  } else if (!event.Words.Bytes.empty()) {
    auto& output = m_links[event.Words.Link].Output;
    output.insert(output.end(), event.Words.Bytes.begin(), event.Words.Bytes.end());
  }
}

void Session::closeUnbound(const Event& event, Clock::time_point now) {
  m_host.Close(event.Link, {});
  linkUnbound({.Link = event.Link}, now);
}

// Answers that came while unbinding were used; what is still unanswered
// has an unknown outcome.
void Session::finishDisconnect(const Event& event, Clock::time_point now) {
  if (m_returning) {
    closeConnection(event.Words);
    process(Input::TryNext, {}, now);
    return;
  }
  failAll("Disconnected from the message engine before it was sent",
          "the program disconnected from the message engine before it answered");
  closeConnection(event.Words);
  for (auto& message : m_incoming.TakeAll()) {
    tellIncoming(std::move(message), "had not come when the session ended");
  }
  notify(Kind::Offline);
}

// The deadline of the state the connection is in, when it is not online.
void Session::tickAttempt(Clock::time_point now) {
  if (m_state != State::Offline && now >= m_stateDeadline) process(Input::Deadline, {}, now);
}

// Asks after a silent SMSC, and gives the link up when it does not answer.
// False when the link was given up.
bool Session::tickKeepAlive(Clock::time_point now) {
  for (std::size_t i = 0; i < m_links.size(); ++i) {
    Link& link = m_links[i];
    if (link.PartialSince && now - *link.PartialSince >= m_settings.PduTimeout) {
      const std::string reason = "A PDU from the message engine did not arrive whole within " +
                                 DurationText(m_settings.PduTimeout);
      process(Input::LinkFailed, {.Link = i, .Reason = reason, .WhileLoggingIn = reason}, now);
      return false;
    }
    if (link.EnquireDeadline && now >= *link.EnquireDeadline) {
      const std::string reason =
          "No answer to enquire_link within " + DurationText(m_settings.EnquireLinkTimeout);
      notify(Kind::NoResponse, reason);
      process(Input::LinkFailed, {.Link = i, .Reason = reason, .WhileLoggingIn = reason}, now);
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

std::string Session::MetricsText() const {
  // By Link::Phase.
  static constexpr const char* kPhases[] = {"closed", "connecting", "binding", "bound", "unbound"};
  Metrics m = m_metrics;
  // A shared tracker's count is the account's, served with the first session.
  m.UnmatchedReceipts = m_leads ? m_receipts.Unmatched() : 0;
  std::vector<LinkGauge> links;
  for (std::size_t i = 0; i < m_links.size(); ++i) {
    const Link& link = m_links[i];
    const char* bind = link.BindCommand == kBindTransmitter ? "transmitter"
                       : link.BindCommand == kBindReceiver  ? "receiver"
                                                            : "transceiver";
    links.push_back({i, bind, kPhases[static_cast<std::size_t>(link.Now)], where()});
  }
  return PrometheusText(m, m_requests.SubmitsInFlight(), m_settings.Window, links);
}

}  // namespace smpp
