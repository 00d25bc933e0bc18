#pragma once

// The sessions of one account a driver keeps (sessions=N), each a Session
// over its own links with its own window, sharing the receipt tracker and
// the rate cap (AccountShare). The host sees one session: the first one's
// connection events are the owner's, the others' are told as warnings when
// they matter. The owner stays online while any is bound: the first losing
// its link while others are bound is told as a warning, and the link is
// down for the owner once the last bound one is lost. Links are numbered
// across them (session k's link l is k * links-per-session + l). A message
// goes to the least busy bound session; with one session everything goes
// straight to it.
//
// The others bind once the first is online (again after it reconnects);
// one the engine refuses for want of room (ESME_RALYBND, ESME_RBINDFAIL)
// while the first is bound is let go until the next connect, and how many
// remain is told in one warning; one whose first bind failed otherwise is
// tried again after reconnect_max_ms. With several engines (servers=) the
// account's binds are on one: the others bind where the first is, move
// there once it is bound after failing over or going back, and reconnect
// there after losing their own link. Like the session it does no I/O.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "transport/smpp/account_share.h"
#include "transport/smpp/session.h"

namespace smpp {

class SessionPool {
 public:
  SessionPool(SessionSettings settings, SessionHost& host, std::uint64_t seed,
              Session::WallClock wallClock);
  SessionPool(const SessionPool&) = delete;
  SessionPool& operator=(const SessionPool&) = delete;

  void SetLogin(const Login& login);
  const Login& CurrentLogin() const { return lead().CurrentLogin(); }
  void Connect(Clock::time_point now);
  void Disconnect(Clock::time_point now);
  void Handled(std::uint64_t token, Clock::time_point now);
  void SetJournal(ReceiptJournal* journal, std::vector<StoredMessage> earlier);
  void TakeOver(std::vector<StoredMessage> orphans, Clock::time_point now);
  void Resolved(ResolvedReceipt resolved, Clock::time_point now);
  void ReleaseJournal();
  void Submit(OutgoingMessage message, Clock::time_point now);
  void Durable(std::uint64_t record, Clock::time_point now);
  void SettlesWritten(const std::vector<std::uint64_t>& records);

  // What the connection of a link did; link across all sessions.
  void Opened(Clock::time_point now, std::size_t link);
  void Securing(std::size_t link);
  void OpenFailed(const std::string& reason, Clock::time_point now, std::size_t link);
  void OpenRefused(const std::string& reason, Clock::time_point now, std::size_t link);
  void Received(std::span<const std::uint8_t> bytes, Clock::time_point now, std::size_t link);
  void Lost(const std::string& reason, Clock::time_point now, std::size_t link);

  void Tick(Clock::time_point now);
  std::optional<Clock::time_point> NextDeadline() const;

  std::size_t Links() const { return m_members.size() * m_linksEach; }
  std::vector<std::uint8_t>& Output(std::size_t link) {
    return member(link).Run.Output(link % m_linksEach);
  }
  std::size_t OutputSize(std::size_t link) const {
    return m_members[link / m_linksEach]->Run.OutputSize(link % m_linksEach);
  }

  // The first session's state, but offline only once every session is
  // (unbinding while the others let go).
  Session::State CurrentState() const;
  // Sessions bound now, and those the account may have (N, or fewer once
  // the engine refused some).
  std::size_t Bound() const;
  std::size_t InUse() const;
  // Messages handed over that wait for room in a window (or for the pace).
  std::size_t Queued() const;
  const Session& At(std::size_t index) const { return m_members.at(index)->Run; }
  std::size_t Count() const { return m_members.size(); }
  // One session's metrics as they are; several as one page, each sample
  // labelled with its session.
  std::string MetricsText() const;

 private:
  // Speaks for one session to the pool's host.
  class Member final : public SessionHost {
   public:
    Member(SessionPool& pool, std::size_t index, const SessionSettings& settings,
           std::uint64_t seed, Session::WallClock wallClock, SessionPlace place);
    void Open(const Login& login, std::size_t link) override;
    void Close(std::size_t link, std::span<const std::uint8_t> lastWords) override;
    void OnConnection(ConnectionEvent event) override;
    void OnSubmitted(std::string smsId, std::string messageIds) override;
    void OnSubmitFailed(std::string smsId, std::string reason) override;
    void OnIncoming(IncomingMessage message) override;
    void OnReceipt(ReceiptReport report) override;
    void OnUnawaitedReceipt(Receipt receipt) override;
    void OnWarning(std::string text) override;
    void OnError(std::string text) override;
    void OnAwaitingHandling(std::uint64_t token) override;
    void OnPdu(bool incoming, std::size_t link, std::span<const std::uint8_t> octets) override;

    SessionPool& Pool;
    const std::size_t Index;
    bool Retired = false;  // refused for want of room: idle until the next connect
    Session Run;           // last: it is told of this host
  };

  Session& lead() { return m_members.front()->Run; }
  const Session& lead() const { return m_members.front()->Run; }
  Member& member(std::size_t link) { return *m_members.at(link / m_linksEach); }
  void onConnection(std::size_t index, ConnectionEvent event);
  void onLeadConnection(ConnectionEvent event);
  // To the owner, minding what it was told last.
  void tell(ConnectionEvent event);
  void onRefused(Member& m, const ConnectionEvent& event);
  // What the last call left to do: bind the others, let them go, tell
  // the first's Offline once all are.
  void settle(Clock::time_point now);
  // The others' engine is the first's (servers=): where it is bound, or
  // where it tries next for those not bound.
  void followLead(Clock::time_point now);
  std::string sessionName(std::size_t index) const;

  SessionHost& m_host;
  std::unique_ptr<AccountShare> m_share;  // with more than one session
  std::size_t m_linksEach = 1;
  std::vector<std::unique_ptr<Member>> m_members;
  std::size_t m_nextChoice = 0;  // where the search for the least busy starts
  bool m_joinOthers = false;     // the first is bound: bind the others
  bool m_leadOffline = false;    // the first told Offline, held until all are
  bool m_ownerOnline = false;    // the owner was told Online last
  bool m_leadAway = false;       // the first reconnects while others are bound
  bool m_refusalsUntold = false;
  const std::chrono::milliseconds m_retryPause;  // for another session that could not bind
  std::optional<Clock::time_point> m_retryOthersAt;
  bool m_pendingRetry = false;    // one failed to bind: the retry is set once the call ends
  std::size_t m_boundBefore = 0;  // sessions bound when the last call began
};

}  // namespace smpp
