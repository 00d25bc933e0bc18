#include "transport/smpp/session_pool.h"

#include <algorithm>

#include "transport/smpp/smpp_status.h"

namespace smpp {
namespace {

using Kind = ConnectionEvent::Kind;
using State = Session::State;

std::size_t linksOf(BindMode mode) { return mode == BindMode::TransmitterAndReceiver ? 2 : 1; }

// The engine has no room for one more bind of the account: some say so,
// others refuse it as they would a wrong login, which the first session's
// bind with the same one shows it is not.
bool noRoom(std::uint32_t status) { return status == ESME_RALYBND || status == ESME_RBINDFAIL; }

// A page's lines with session="index" among each sample's labels; its
// comment lines only when keepComments.
void appendLabelled(std::string& out, const std::string& page, std::size_t index, bool keepComments,
                    std::size_t from, std::size_t to) {
  const std::string label = "session=\"" + std::to_string(index) + "\"";
  for (std::size_t at = from; at < to;) {
    const std::size_t end = std::min(page.find('\n', at), to);
    const std::string_view line(page.data() + at, end - at);
    at = end + 1;
    if (line.empty()) continue;
    if (line.front() == '#') {
      if (keepComments) out.append(line).append("\n");
      continue;
    }
    const std::size_t space = line.find(' ');
    const std::string_view name = line.substr(0, space);
    if (name.back() == '}') {
      out.append(name.substr(0, name.size() - 1)).append(",").append(label).append("}");
    } else {
      out.append(name).append("{").append(label).append("}");
    }
    out.append(line.substr(space)).append("\n");
  }
}

// Where each family of a page begins ("# HELP"), and the page's end.
std::vector<std::size_t> familyStarts(const std::string& page) {
  std::vector<std::size_t> starts;
  for (std::size_t at = 0; at < page.size();) {
    if (page.compare(at, 7, "# HELP ") == 0) starts.push_back(at);
    const std::size_t end = page.find('\n', at);
    at = end == std::string::npos ? page.size() : end + 1;
  }
  starts.push_back(page.size());
  return starts;
}

}  // namespace

SessionPool::Member::Member(SessionPool& pool, std::size_t index, const SessionSettings& settings,
                            std::uint64_t seed, Session::WallClock wallClock, SessionPlace place)
    : Pool(pool), Index(index), Run(settings, *this, seed, std::move(wallClock), place) {}

void SessionPool::Member::Open(const Login& login, std::size_t link) {
  Pool.m_host.Open(login, Index * Pool.m_linksEach + link);
}

void SessionPool::Member::Close(std::size_t link, std::span<const std::uint8_t> lastWords) {
  Pool.m_host.Close(Index * Pool.m_linksEach + link, lastWords);
}

void SessionPool::Member::OnConnection(ConnectionEvent event) {
  Pool.onConnection(Index, std::move(event));
}

void SessionPool::Member::OnSubmitted(std::string smsId, std::string messageIds) {
  Pool.m_host.OnSubmitted(std::move(smsId), std::move(messageIds));
}

void SessionPool::Member::OnSubmitFailed(std::string smsId, std::string reason) {
  Pool.m_host.OnSubmitFailed(std::move(smsId), std::move(reason));
}

void SessionPool::Member::OnIncoming(IncomingMessage message) {
  Pool.m_host.OnIncoming(std::move(message));
}

void SessionPool::Member::OnReceipt(ReceiptReport report) {
  Pool.m_host.OnReceipt(std::move(report));
}

void SessionPool::Member::OnUnawaitedReceipt(Receipt receipt) {
  Pool.m_host.OnUnawaitedReceipt(std::move(receipt));
}

void SessionPool::Member::OnWarning(std::string text) { Pool.m_host.OnWarning(std::move(text)); }

void SessionPool::Member::OnError(std::string text) { Pool.m_host.OnError(std::move(text)); }

void SessionPool::Member::OnAwaitingHandling(std::uint64_t token) {
  Pool.m_host.OnAwaitingHandling(token);
}

void SessionPool::Member::OnPdu(bool incoming, std::size_t link,
                                std::span<const std::uint8_t> octets) {
  Pool.m_host.OnPdu(incoming, Index * Pool.m_linksEach + link, octets);
}

SessionPool::SessionPool(SessionSettings settings, SessionHost& host, std::uint64_t seed,
                         Session::WallClock wallClock)
    : m_host(host), m_linksEach(linksOf(settings.Bind)), m_retryPause(settings.ReconnectMax) {
  const std::size_t count = std::max<std::size_t>(settings.Sessions, 1);
  if (count > 1) m_share = std::make_unique<AccountShare>(settings);
  for (std::size_t i = 0; i < count; ++i) {
    // The first is seeded as a driver's only session always was; the
    // others' backoffs are drawn apart from it.
    const std::uint64_t own = seed + i * 0x9E3779B97F4A7C15ULL;
    m_members.push_back(std::make_unique<Member>(*this, i, settings, own, wallClock,
                                                 SessionPlace{m_share.get(), i, count}));
  }
}

std::string SessionPool::sessionName(std::size_t index) const {
  return "Session " + std::to_string(index + 1) + " of " + std::to_string(m_members.size());
}

void SessionPool::SetLogin(const Login& login) {
  for (auto& m : m_members) m->Run.SetLogin(login);
}

void SessionPool::Connect(Clock::time_point now) {
  for (auto& m : m_members) m->Retired = false;
  m_leadAway = false;
  m_refusalsUntold = false;
  m_retryOthersAt.reset();
  lead().Connect(now);
  settle(now);
}

void SessionPool::Disconnect(Clock::time_point now) {
  m_joinOthers = false;
  // The first, reconnecting unseen, ends without a word: the owner hears
  // Offline once the others have unbound.
  if (std::exchange(m_leadAway, false) && m_ownerOnline) m_leadOffline = true;
  m_retryOthersAt.reset();
  for (auto& m : m_members) m->Run.Disconnect(now);
  settle(now);
}

void SessionPool::Handled(std::uint64_t token, Clock::time_point now) {
  m_members[token % m_members.size()]->Run.Handled(token, now);
  settle(now);
}

void SessionPool::SetJournal(ReceiptJournal* journal, std::vector<StoredMessage> earlier) {
  lead().SetJournal(journal, std::move(earlier));
  for (std::size_t i = 1; i < m_members.size(); ++i) m_members[i]->Run.SetJournal(journal, {});
}

void SessionPool::TakeOver(std::vector<StoredMessage> orphans, Clock::time_point now) {
  lead().TakeOver(std::move(orphans), now);
  settle(now);
}

void SessionPool::Resolved(ResolvedReceipt resolved, Clock::time_point now) {
  // A receipt whose answer waits for the owner belongs to the session it
  // came on, which its token names; one without a token to the session
  // that asked, if it is to be told as it came.
  std::size_t member = resolved.Token % m_members.size();
  for (std::size_t i = 0; resolved.Token == 0 && i < m_members.size(); ++i) {
    if (m_members[i]->Run.Asked(resolved.Serial)) member = i;
  }
  m_members[member]->Run.Resolved(std::move(resolved), now);
  settle(now);
}

void SessionPool::ReleaseJournal() {
  for (auto& m : m_members) m->Run.ReleaseJournal();
}

// The bound session with the fewest messages in flight and waiting; ties
// go round, so that an idle pool spreads a burst evenly.
void SessionPool::Submit(OutgoingMessage message, Clock::time_point now) {
  const std::size_t count = m_members.size();
  Session* chosen = nullptr;
  std::size_t least = 0;
  for (std::size_t k = 0; k < count && count > 1; ++k) {
    Session& s = m_members[(m_nextChoice + k) % count]->Run;
    if (s.CurrentState() != State::Online) continue;
    const std::size_t busy = s.Outstanding() + s.Queued();
    if (!chosen || busy < least) {
      chosen = &s;
      least = busy;
      if (busy == 0) break;
    }
  }
  if (count > 1) m_nextChoice = (m_nextChoice + 1) % count;
  // None bound: the first says why it cannot take it.
  (chosen ? *chosen : lead()).Submit(std::move(message), now);
  if (count > 1) settle(now);
}

void SessionPool::SettlesWritten(const std::vector<std::uint64_t>& records) {
  for (auto& m : m_members) m->Run.SettlesWritten(records);
}

void SessionPool::Durable(std::uint64_t record, Clock::time_point now) {
  for (auto& m : m_members) m->Run.Durable(record, now);
  settle(now);
}

void SessionPool::Opened(Clock::time_point now, std::size_t link) {
  member(link).Run.Opened(now, link % m_linksEach);
  settle(now);
}

void SessionPool::Securing(std::size_t link) { member(link).Run.Securing(link % m_linksEach); }

void SessionPool::OpenFailed(const std::string& reason, Clock::time_point now, std::size_t link) {
  member(link).Run.OpenFailed(reason, now, link % m_linksEach);
  settle(now);
}

void SessionPool::OpenRefused(const std::string& reason, Clock::time_point now, std::size_t link) {
  member(link).Run.OpenRefused(reason, now, link % m_linksEach);
  settle(now);
}

void SessionPool::Received(std::span<const std::uint8_t> bytes, Clock::time_point now,
                           std::size_t link) {
  member(link).Run.Received(bytes, now, link % m_linksEach);
  if (m_members.size() > 1) settle(now);
}

void SessionPool::Lost(const std::string& reason, Clock::time_point now, std::size_t link) {
  member(link).Run.Lost(reason, now, link % m_linksEach);
  settle(now);
}

void SessionPool::Tick(Clock::time_point now) {
  // Each in turn first: the shared pace's next token goes round.
  const std::size_t count = m_members.size();
  for (std::size_t k = 0; k < count; ++k) m_members[(m_nextChoice + k) % count]->Run.Tick(now);
  if (m_retryOthersAt && now >= *m_retryOthersAt) {
    m_retryOthersAt.reset();
    m_joinOthers = true;
  }
  if (count > 1) {
    m_nextChoice = (m_nextChoice + 1) % count;
    settle(now);
  }
}

std::optional<Clock::time_point> SessionPool::NextDeadline() const {
  std::optional<Clock::time_point> next = m_retryOthersAt;
  for (const auto& m : m_members) {
    const auto due = m->Run.NextDeadline();
    if (due && (!next || *due < *next)) next = due;
  }
  return next;
}

State SessionPool::CurrentState() const {
  if (m_leadAway && m_ownerOnline && Bound() > 0) return State::Online;
  const State first = lead().CurrentState();
  if (first != State::Offline) return first;
  const bool othersUp = std::any_of(m_members.begin() + 1, m_members.end(), [](const auto& m) {
    return m->Run.CurrentState() != State::Offline;
  });
  return othersUp || m_leadOffline ? State::Unbinding : State::Offline;  // the others letting go
}

std::size_t SessionPool::Bound() const {
  return static_cast<std::size_t>(
      std::count_if(m_members.begin(), m_members.end(),
                    [](const auto& m) { return m->Run.CurrentState() == State::Online; }));
}

std::size_t SessionPool::InUse() const {
  return static_cast<std::size_t>(
      std::count_if(m_members.begin(), m_members.end(), [](const auto& m) { return !m->Retired; }));
}

void SessionPool::tell(ConnectionEvent event) {
  if (event.What == Kind::Online || event.What == Kind::Offline || event.What == Kind::LinkDown ||
      event.What == Kind::Connecting) {
    m_ownerOnline = event.What == Kind::Online;
  }
  m_host.OnConnection(std::move(event));
}

void SessionPool::onLeadConnection(ConnectionEvent event) {
  if (event.What == Kind::Online) m_joinOthers = m_members.size() > 1;
  // While another is bound the owner stays online over it, and the first's
  // reconnecting is told as another's would be.
  if (m_ownerOnline && event.What == Kind::LinkDown && Bound() > 0) {
    m_leadAway = true;
    m_host.OnWarning(sessionName(0) + " lost its link (" + event.Reason +
                     "); it reconnects on its own while the others carry the messages");
    return;
  }
  if (m_leadAway && m_ownerOnline) {
    if (event.What == Kind::Online) m_leadAway = false;
    const bool told = event.What == Kind::Online || event.What == Kind::Connecting ||
                      event.What == Kind::Offline || event.Reason.empty();
    if (!told) m_host.OnWarning(sessionName(0) + ": " + event.Reason);
    if (event.What != Kind::Offline || lead().CurrentState() != State::Offline) return;
  }
  if (event.What == Kind::Online) m_leadAway = false;
  const bool othersUp = std::any_of(m_members.begin() + 1, m_members.end(), [](const auto& m) {
    return m->Run.CurrentState() != State::Offline;
  });
  // A round of reconnecting that failed is told as by one session; the
  // first's end is held until the others have let go too.
  if (event.What == Kind::Offline && othersUp && lead().CurrentState() == State::Offline) {
    m_leadOffline = true;
    return;
  }
  tell(std::move(event));
}

void SessionPool::onConnection(std::size_t index, ConnectionEvent event) {
  if (index == 0) {
    onLeadConnection(std::move(event));
    return;
  }
  Member& m = *m_members[index];
  switch (event.What) {
    case Kind::Connecting:
    case Kind::Online:
    case Kind::Offline:
      return;  // the owner's state is the first session's
    case Kind::LinkDown:
      m_host.OnWarning(sessionName(index) + " lost its link (" + event.Reason +
                       "); it reconnects on its own");
      // The last one bound while the first reconnects: the owner's link
      // is down now.
      if (m_ownerOnline && Bound() == 0) tell({Kind::LinkDown, event.Reason});
      return;
    case Kind::LoginRefused:
    case Kind::NoResponse:
    case Kind::Failed:
      onRefused(m, event);
      return;
  }
}

void SessionPool::onRefused(Member& m, const ConnectionEvent& event) {
  if (event.Reason.empty()) return;  // a held session's refusal, told once already
  const bool firstBound = lead().CurrentState() == State::Online;
  if (firstBound && noRoom(m.Run.BindRefusal()) && m.Run.CurrentState() == State::Offline) {
    m.Retired = true;
    m_refusalsUntold = true;
    return;
  }
  if (!firstBound || m.Run.CurrentState() != State::Offline) {
    m_host.OnWarning(sessionName(m.Index) + ": " + event.Reason);
    return;
  }
  // Its first bind failed: tried again later, as the first one's link
  // would be.
  m_pendingRetry = true;
  m_host.OnWarning(sessionName(m.Index) + ": " + event.Reason + "; tried again in " +
                   DurationText(m_retryPause));
}

void SessionPool::followLead(Clock::time_point now) {
  if (m_members.size() < 2) return;
  const bool leadOnline = lead().CurrentState() == State::Online;
  const std::size_t engine = lead().EngineIndex();
  for (std::size_t i = 1; i < m_members.size(); ++i) {
    Session& s = m_members[i]->Run;
    // A bound one stays where it is until the first is bound elsewhere.
    if (leadOnline || s.CurrentState() != State::Online) s.FollowEngine(engine, now);
  }
}

void SessionPool::settle(Clock::time_point now) {
  const bool leadOnline = lead().CurrentState() == State::Online;
  followLead(now);
  if (std::exchange(m_joinOthers, false) && leadOnline) {
    for (std::size_t i = 1; i < m_members.size(); ++i) {
      Member& m = *m_members[i];
      if (!m.Retired && m.Run.CurrentState() == State::Offline) m.Run.Connect(now);
    }
  }
  if (lead().CurrentState() == State::Offline) {
    for (std::size_t i = 1; i < m_members.size(); ++i) {
      if (m_members[i]->Run.CurrentState() != State::Offline) m_members[i]->Run.Disconnect(now);
    }
  }
  const bool othersSettled =
      std::none_of(m_members.begin() + 1, m_members.end(), [](const auto& m) {
        const State s = m->Run.CurrentState();
        return s == State::Opening || s == State::Binding;
      });
  if (m_refusalsUntold && othersSettled) {
    m_refusalsUntold = false;
    const std::size_t left = InUse();
    m_host.OnWarning("The message engine has no room for " + std::to_string(m_members.size()) +
                     " sessions of this account: going on with " + std::to_string(left) +
                     (left == 1 ? " session" : " sessions") + " until the next connect");
  }
  if (std::exchange(m_pendingRetry, false) && !m_retryOthersAt) {
    m_retryOthersAt = now + m_retryPause;
  }
  const std::size_t bound = Bound();
  if (m_share && bound > 0 && m_boundBefore == 0) m_share->Pace.Restart(now);
  m_boundBefore = bound;
  if (m_leadOffline && std::all_of(m_members.begin(), m_members.end(), [](const auto& m) {
        return m->Run.CurrentState() == State::Offline;
      })) {
    m_leadOffline = false;
    tell({Kind::Offline, {}});
  }
}

std::string SessionPool::MetricsText() const {
  if (m_members.size() == 1) return lead().MetricsText();
  std::vector<std::string> pages;
  std::vector<std::vector<std::size_t>> starts;
  for (const auto& m : m_members) {
    pages.push_back(m->Run.MetricsText());
    starts.push_back(familyStarts(pages.back()));
  }
  // Family by family: its comments once, then every session's samples.
  std::string out;
  const std::size_t families = starts.front().size() - 1;
  for (std::size_t f = 0; f < families; ++f) {
    for (std::size_t k = 0; k < pages.size(); ++k) {
      if (starts[k].size() != starts.front().size()) continue;
      appendLabelled(out, pages[k], k, k == 0, starts[k][f], starts[k][f + 1]);
    }
  }
  return out;
}

}  // namespace smpp
