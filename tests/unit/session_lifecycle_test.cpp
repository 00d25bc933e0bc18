// The session's life over its link, walked pair by pair: from every state,
// every input the connection or the owner can give, and what the session
// then is and tells. Inputs a state does not expect must change nothing.

#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/unit/session_fixture.h"
#include "transport/smpp/session.h"
#include "transport/smpp/smpp_status.h"

namespace {

using namespace smpp;
using namespace std::chrono_literals;
using State = Session::State;

// Where the walk starts. Reopening and Rebinding are Opening and Binding
// after a lost link: failing there waits to try again rather than ending.
// Returning is Unbinding from the second of two engines to go back to the
// first (servers=, after servers_return_s).
enum class From {
  // The values index kNames in name(From) and the first dimension of seen in
  // TheRowsCoverEveryPair, so a new one needs its name at the same place, a larger kFroms and ten
  // rows.
  Offline,
  Opening,
  Binding,
  Online,
  Unbinding,
  Waiting,
  Reopening,
  Rebinding,
  Returning
};
// One input from the owner, the connection, the engine or the clock, carried out by Walk::give.
// The values index kNames in name(Given) and the second dimension of seen, so the order here and
// there must stay the same.
enum class Given {
  Connect,
  Disconnect,
  Opened,
  OpenFailed,
  BindAccepted,
  BindRefused,
  Lost,
  EngineUnbind,
  UnbindAnswered,
  Deadline,
};

// Used only in the text of failures. The array must follow the enum's order, as the value itself
// is the index.
const char* name(From f) {
  static constexpr const char* kNames[] = {"Offline",   "Opening",   "Binding",
                                           "Online",    "Unbinding", "Waiting",
                                           "Reopening", "Rebinding", "Returning"};
  return kNames[static_cast<int>(f)];
}
const char* name(Given g) {
  static constexpr const char* kNames[] = {
      "Connect",     "Disconnect", "Opened",       "OpenFailed",     "BindAccepted",
      "BindRefused", "Lost",       "EngineUnbind", "UnbindAnswered", "Deadline"};
  return kNames[static_cast<int>(g)];
}

// A session walked into a state, then given one input; what it told of its
// connection is kept apart from the rest.
class Walk : public session_fixture::SessionRig {
 public:
  // settings() is static because it runs before the base, and so before any member of this object,
  // is constructed.
  explicit Walk(bool twoEngines = false) : SessionRig(settings(twoEngines)) {}

  // Expects a fresh Walk: the steps start from a session that is offline. Each case leaves
  // m_lastSequence at the number of the last bind or unbind sent, if there was one, so that give()
  // can answer it.
  void reach(From from) {
    switch (from) {
      case From::Offline:
        break;
      case From::Opening:
        // The link is asked for but not yet reported open, so no bind has been written and
        // m_lastSequence keeps its first value.
        session.Connect(now);
        break;
      case From::Binding:
        session.Connect(now);
        open();
        break;
      case From::Online:
        goOnline();
        break;
      case From::Unbinding:
        goOnline();
        session.Disconnect(now);
        // The unbind is the last PDU written, and UnbindAnswered must carry its number. Without
        // this line the answer would bear the bind's number and the row would see it ignored.
        m_lastSequence = written().back().Sequence;
        break;
      case From::Waiting:
        goOnline();
        session.Lost("reset by peer", now);
        break;
      case From::Reopening:
        // The inner call clears the notes too, which does no harm, as they are cleared again at
        // the end.
        reach(From::Waiting);
        // The deadline due while waiting is the end of the reconnect pause, so this tick starts
        // the new attempt.
        tickToDeadline();
        break;
      case From::Rebinding:
        reach(From::Reopening);
        open();
        break;
      // Needs a Walk made with two engines. With just one there is no second to fall over to and
      // none to return from.
      case From::Returning:
        session.Connect(now);
        session.OpenFailed("connection refused", now);  // the first; on to the second
        // No tick comes between: a failure at the first engine moves straight on to opening the
        // second, and this reports that opening done and notes the number of its bind.
        open();
        feed(HeaderOnly(kBindTransceiverResp, m_lastSequence));
        // As long as ServersReturn in settings(), so the tick below finds the time to go back
        // reached and the session writes its unbind. Change the two together.
        now += 30s;
        session.Tick(now);
        m_lastSequence = written().back().Sequence;
        break;
    }
    // Drops what the way here told, such as Connecting and Online, so that told() holds only what
    // the input under test brings about.
    forget();
  }

  // Gives the input whatever the state, as the table also checks inputs that come at the wrong
  // time. It doesn't clear the notes; a caller that gives several inputs calls forget() between
  // them.
  void give(Given input) {
    switch (input) {
      case Given::Connect:
        return session.Connect(now);
      case Given::Disconnect:
        return session.Disconnect(now);
      case Given::Opened:
        // Through open() rather than session.Opened, so that the number of a bind written now is
        // kept for a later BindAccepted or BindRefused.
        return open();
      case Given::OpenFailed:
        return session.OpenFailed("connection refused", now);
      case Given::BindAccepted:
        // Bears the number of the last bind or unbind, whichever was sent later. From Unbinding it
        // therefore answers the unbind's number with a bind response, and from Opening it carries
        // a number no request has used.
        return feed(HeaderOnly(kBindTransceiverResp, m_lastSequence));
      case Given::BindRefused:
        return feed(HeaderOnly(kBindTransceiverResp, m_lastSequence, m_refusal));
      case Given::Lost:
        return session.Lost("reset by peer", now);
      case Given::EngineUnbind:
        // The engine numbers its own requests, so this sequence is unrelated to m_lastSequence.
        return feed(HeaderOnly(kUnbind, 4242));
      case Given::UnbindAnswered:
        return feed(HeaderOnly(kUnbindResp, m_lastSequence));
      case Given::Deadline:
        return tickToDeadline();
    }
  }

  // Holds for each BindRefused given afterwards, until it is set again.
  void refuseWith(std::uint32_t status) { m_refusal = status; }
  // Clears only the notes; the host's counts and its other lists go on growing.
  void forget() { host.notes.clear(); }
  State state() const { return session.CurrentState(); }
  // The connection's events since the last forget(), in order.
  std::string told() const {
    // Joins the names with single spaces: a refused login followed by the end of the attempt reads
    // "LoginRefused Offline". The reasons in Data are left out, so the table does not depend on
    // their wording.
    std::string events;
    for (const auto& note : host.notes) {
      // Warnings, errors and submission results share the same list of notes, and the rows say
      // nothing of them.
      if (!isConnectionEvent(note.Type)) continue;
      if (!events.empty()) events += ' ';
      events += note.Type;
    }
    return events;
  }

 private:
  // Asks KindName for each kind's name instead of keeping a second list here. The loop counts from
  // 0 up to Failed, so a kind placed after Failed in the enum would be dropped from told() without
  // a word.
  static bool isConnectionEvent(const std::string& type) {
    using Kind = ConnectionEvent::Kind;
    for (int k = 0; k <= static_cast<int>(Kind::Failed); ++k) {
      if (type == session_fixture::KindName(static_cast<Kind>(k))) return true;
    }
    return false;
  }
  static SessionSettings settings(bool twoEngines) {
    SessionSettings s;
    s.EnquireLinkInterval = 0ms;  // no keep-alive to muddle the deadlines
    if (twoEngines) {
      // Both names are tried in this order: the walk to Returning fails at the first and goes
      // online at the second.
      s.Servers = {{"first.example", 2775}, {"second.example", 2775}};
      s.ServersReturn = 30s;
    }
    return s;
  }

  // Reports the link open and takes what the session wrote. Where the opening is ignored no bind
  // comes out, and m_lastSequence stays as it was. Since written() empties the output, nothing
  // written before this call is seen by a later one.
  void open() {
    session.Opened(now);
    const auto out = written();
    if (!out.empty() && out.back().CommandId == kBindTransceiver) {
      m_lastSequence = out.back().Sequence;
    }
  }
  // Relies on open() having stored the bind's number, which the response must repeat to be taken.
  // ASSERT_EQ returns from this helper alone, so after a failure here reach() still runs its
  // remaining steps.
  void goOnline() {
    session.Connect(now);
    open();
    feed(HeaderOnly(kBindTransceiverResp, m_lastSequence));
    ASSERT_EQ(session.CurrentState(), State::Online);
  }
  // Moves the clock exactly to the next deadline, so one tick sets off what is due first. The max
  // keeps the clock from running backwards when that deadline has already passed. With none set,
  // as in Offline, an hour goes by and the tick must change nothing.
  void tickToDeadline() {
    const auto due = session.NextDeadline();
    now = due ? std::max(*due, now) : now + 1h;
    session.Tick(now);
  }

  // Rows that answer before any bind was sent, from Offline and Opening, use this first value.
  std::uint32_t m_lastSequence = 77;  // no request of ours until one is sent
  // The status a BindRefused carries unless refuseWith() was called; the table's rows run with it
  // and expect LoginRefused.
  std::uint32_t m_refusal = ESME_RINVPASWD;
};

// One pair of start and input with its expected outcome. The table must hold each pair once, which
// TheRowsCoverEveryPair checks.
struct Row {
  From from;
  Given input;
  // The session's own state, which has fewer values than From: Reopening is seen as Opening,
  // Rebinding as Binding and Returning as Unbinding. What sets those apart is where a failure
  // leads, for instance OpenFailed going to Offline from Opening but to WaitingToReconnect from
  // Reopening.
  State to;
  const char* told;  // the connection's events, in order
  // Shown in the trace of a failing row; nothing is compared with it.
  const char* why;
};

// clang-format off
const Row kRows[] = {
  {From::Offline, Given::Connect,        State::Opening,   "Connecting", "a fresh attempt"},
  {From::Offline, Given::Disconnect,     State::Offline,   "", "nothing to end, and no answering offline"},
  {From::Offline, Given::Opened,         State::Offline,   "", "no opening under way"},
  {From::Offline, Given::OpenFailed,     State::Offline,   "", "no opening under way"},
  {From::Offline, Given::BindAccepted,   State::Offline,   "", "no link to read"},
  {From::Offline, Given::BindRefused,    State::Offline,   "", "no link to read"},
  {From::Offline, Given::Lost,           State::Offline,   "", "no link to lose"},
  {From::Offline, Given::EngineUnbind,   State::Offline,   "", "no link to read"},
  {From::Offline, Given::UnbindAnswered, State::Offline,   "", "no link to read"},
  {From::Offline, Given::Deadline,       State::Offline,   "", "no deadline"},

  {From::Opening, Given::Connect,        State::Opening,   "", "already connecting"},
  {From::Opening, Given::Disconnect,     State::Offline,   "Offline", "the attempt given up"},
  {From::Opening, Given::Opened,         State::Binding,   "", "the bind goes out"},
  {From::Opening, Given::OpenFailed,     State::Offline,   "NoResponse Offline", "the first attempt ends"},
  {From::Opening, Given::BindAccepted,   State::Opening,   "", "answers no bind of ours"},
  {From::Opening, Given::BindRefused,    State::Opening,   "", "answers no bind of ours"},
  {From::Opening, Given::Lost,           State::Offline,   "Failed Offline", "closed while logging in"},
  {From::Opening, Given::EngineUnbind,   State::Opening,   "", "answered; the login goes on"},
  {From::Opening, Given::UnbindAnswered, State::Opening,   "", "answers no unbind of ours"},
  {From::Opening, Given::Deadline,       State::Offline,   "NoResponse Offline", "no TCP connection in time"},

  {From::Binding, Given::Connect,        State::Binding,   "", "already connecting"},
  {From::Binding, Given::Disconnect,     State::Offline,   "Offline", "the attempt given up"},
  {From::Binding, Given::Opened,         State::Binding,   "", "the link opened already"},
  {From::Binding, Given::OpenFailed,     State::Binding,   "", "the link opened already"},
  {From::Binding, Given::BindAccepted,   State::Online,    "Online", "bound"},
  {From::Binding, Given::BindRefused,    State::Offline,   "LoginRefused Offline", "a refused login ends the attempt"},
  {From::Binding, Given::Lost,           State::Offline,   "Failed Offline", "closed while logging in"},
  {From::Binding, Given::EngineUnbind,   State::Binding,   "", "answered; the login goes on"},
  {From::Binding, Given::UnbindAnswered, State::Binding,   "", "answers the bind's number with the wrong kind: ignored"},
  {From::Binding, Given::Deadline,       State::Offline,   "NoResponse Offline", "no answer to the bind in time"},

  {From::Online, Given::Connect,         State::Online,    "", "already online"},
  {From::Online, Given::Disconnect,      State::Unbinding, "", "unbind sent, its answer awaited"},
  {From::Online, Given::Opened,          State::Online,    "", "no opening under way"},
  {From::Online, Given::OpenFailed,      State::Online,    "", "no opening under way"},
  {From::Online, Given::BindAccepted,    State::Online,    "", "a late answer to a bind already taken"},
  {From::Online, Given::BindRefused,     State::Online,    "", "a late answer to a bind already taken"},
  {From::Online, Given::Lost,            State::WaitingToReconnect, "LinkDown", "tries again"},
  {From::Online, Given::EngineUnbind,    State::WaitingToReconnect, "LinkDown", "the engine ended the session"},
  {From::Online, Given::UnbindAnswered,  State::Online,    "", "answers no unbind of ours"},
  {From::Online, Given::Deadline,        State::Online,    "", "housekeeping only"},

  {From::Unbinding, Given::Connect,      State::Unbinding, "", "closing first"},
  {From::Unbinding, Given::Disconnect,   State::Unbinding, "", "already closing"},
  {From::Unbinding, Given::Opened,       State::Unbinding, "", "no opening under way"},
  {From::Unbinding, Given::OpenFailed,   State::Unbinding, "", "no opening under way"},
  {From::Unbinding, Given::BindAccepted, State::Unbinding, "", "answers no bind of ours"},
  {From::Unbinding, Given::BindRefused,  State::Unbinding, "", "answers no bind of ours"},
  {From::Unbinding, Given::Lost,         State::Offline,   "Offline", "the link went before its answer"},
  {From::Unbinding, Given::EngineUnbind, State::Offline,   "Offline", "the engine unbinds too"},
  {From::Unbinding, Given::UnbindAnswered, State::Offline, "Offline", "unbound"},
  {From::Unbinding, Given::Deadline,     State::Offline,   "Offline", "no answer in time: closed anyway"},

  {From::Waiting, Given::Connect,        State::Opening,   "Connecting", "tries now rather than after the pause"},
  {From::Waiting, Given::Disconnect,     State::Offline,   "", "the link-down was told already"},
  {From::Waiting, Given::Opened,         State::WaitingToReconnect, "", "no opening under way"},
  {From::Waiting, Given::OpenFailed,     State::WaitingToReconnect, "", "no opening under way"},
  {From::Waiting, Given::BindAccepted,   State::WaitingToReconnect, "", "no link to read"},
  {From::Waiting, Given::BindRefused,    State::WaitingToReconnect, "", "no link to read"},
  {From::Waiting, Given::Lost,           State::WaitingToReconnect, "", "no link to lose"},
  {From::Waiting, Given::EngineUnbind,   State::WaitingToReconnect, "", "no link to read"},
  {From::Waiting, Given::UnbindAnswered, State::WaitingToReconnect, "", "no link to read"},
  {From::Waiting, Given::Deadline,       State::Opening,   "Connecting", "the pause is over"},

  {From::Reopening, Given::Connect,      State::Opening,   "", "already connecting"},
  {From::Reopening, Given::Disconnect,   State::Offline,   "Offline", "the attempt given up, and no more"},
  {From::Reopening, Given::Opened,       State::Binding,   "", "the bind goes out"},
  {From::Reopening, Given::OpenFailed,   State::WaitingToReconnect, "NoResponse Offline", "tries again later"},
  {From::Reopening, Given::BindAccepted, State::Opening,   "", "answers no bind of ours"},
  {From::Reopening, Given::BindRefused,  State::Opening,   "", "answers no bind of ours"},
  {From::Reopening, Given::Lost,         State::WaitingToReconnect, "Failed Offline", "tries again later"},
  {From::Reopening, Given::EngineUnbind, State::Opening,   "", "answered; the login goes on"},
  {From::Reopening, Given::UnbindAnswered, State::Opening, "", "answers no unbind of ours"},
  {From::Reopening, Given::Deadline,     State::WaitingToReconnect, "NoResponse Offline", "tries again later"},

  {From::Rebinding, Given::Connect,      State::Binding,   "", "already connecting"},
  {From::Rebinding, Given::Disconnect,   State::Offline,   "Offline", "the attempt given up, and no more"},
  {From::Rebinding, Given::Opened,       State::Binding,   "", "the link opened already"},
  {From::Rebinding, Given::OpenFailed,   State::Binding,   "", "the link opened already"},
  {From::Rebinding, Given::BindAccepted, State::Online,    "Online", "bound again"},
  {From::Rebinding, Given::BindRefused,  State::WaitingToReconnect, "LoginRefused Offline", "tries again later"},
  {From::Rebinding, Given::Lost,         State::WaitingToReconnect, "Failed Offline", "tries again later"},
  {From::Rebinding, Given::EngineUnbind, State::Binding,   "", "answered; the login goes on"},
  {From::Rebinding, Given::UnbindAnswered, State::Binding, "", "answers the bind's number with the wrong kind: ignored"},
  {From::Rebinding, Given::Deadline,     State::WaitingToReconnect, "NoResponse Offline", "tries again later"},

  {From::Returning, Given::Connect,      State::Unbinding, "", "going back already"},
  {From::Returning, Given::Disconnect,   State::Unbinding, "", "ends once unbound, not at the first"},
  {From::Returning, Given::Opened,       State::Unbinding, "", "no opening under way"},
  {From::Returning, Given::OpenFailed,   State::Unbinding, "", "no opening under way"},
  {From::Returning, Given::BindAccepted, State::Unbinding, "", "answers the unbind's number with the wrong kind: ignored"},
  {From::Returning, Given::BindRefused,  State::Unbinding, "", "answers the unbind's number with the wrong kind: ignored"},
  {From::Returning, Given::Lost,         State::Opening,   "", "gone before the answer: on to the first, connecting told already"},
  {From::Returning, Given::EngineUnbind, State::Opening,   "", "the engine unbinds too: on to the first"},
  {From::Returning, Given::UnbindAnswered, State::Opening, "", "unbound: on to the first"},
  {From::Returning, Given::Deadline,     State::Opening,   "", "no answer in time: on to the first anyway"},
};
// clang-format on

TEST(SessionLifecycle, EveryStateMeetsEveryInputAsItsRowSays) {
  for (const Row& row : kRows) {
    SCOPED_TRACE(std::string(name(row.from)) + " + " + name(row.input) + ": " + row.why);
    // A new session for each row, so no row depends on those before it. Two engines are set up for
    // Returning alone: elsewhere a second one would change what a failed opening leads to.
    Walk walk(row.from == From::Returning);
    walk.reach(row.from);
    walk.give(row.input);
    EXPECT_EQ(walk.state(), row.to);
    // The whole text must match, order included, so one event too many fails the row as surely as
    // one missing.
    EXPECT_EQ(walk.told(), row.told);
  }
}

TEST(SessionLifecycle, TheRowsCoverEveryPair) {
  // The sizes of From and Given, 9 * 10 = 90 pairs in all. Raise them with the enums, as seen is
  // indexed by the enum values and a row with a value beyond them would write outside the array.
  constexpr int kFroms = 9, kInputs = 10;
  bool seen[kFroms][kInputs] = {};
  for (const Row& row : kRows) {
    // A reference, so that setting it below marks the pair in the table itself.
    bool& s = seen[static_cast<int>(row.from)][static_cast<int>(row.input)];
    EXPECT_FALSE(s) << name(row.from) << " + " << name(row.input) << " twice";
    s = true;
  }
  for (int f = 0; f < kFroms; ++f) {
    for (int i = 0; i < kInputs; ++i) {
      // EXPECT rather than ASSERT, so one run names all the missing pairs.
      EXPECT_TRUE(seen[f][i]) << name(static_cast<From>(f)) << " + " << name(static_cast<Given>(i))
                              << " has no row";
    }
  }
}

// A refused bind while the engine still holds the lost session is told
// once, however often the backoff tries again; each attempt still ends.
TEST(SessionLifecycle, ASessionStillHeldIsToldOnceAcrossRetries) {
  Walk walk;
  // Starts from a session that was online and lost its link, where a refusal leads to another try.
  // From a first Binding it would end in Offline and there would be no retries to count.
  walk.reach(From::Rebinding);
  walk.refuseWith(ESME_RALYBND);
  std::string told;
  for (int attempt = 0; attempt < 3; ++attempt) {
    SCOPED_TRACE(attempt);
    // Drops the Connecting that the Deadline of the round before told, so each pair of brackets
    // holds only what the refusal brought.
    walk.forget();
    walk.give(Given::BindRefused);
    ASSERT_EQ(walk.state(), State::WaitingToReconnect);
    told += '[';
    told += walk.told();
    told += ']';
    // Ends the pause and opens the link again. Given::Opened also stores the new bind's number;
    // without it the next refusal would answer an old bind and be ignored.
    walk.give(Given::Deadline);
    walk.give(Given::Opened);
    ASSERT_EQ(walk.state(), State::Binding);
  }
  // With this status the first refusal is told as Failed, not as LoginRefused. The second and
  // third tell only the Offline that ends each attempt. The brackets keep the three rounds apart,
  // so an event told in the wrong round shows.
  EXPECT_EQ(told, "[Failed Offline][Offline][Offline]");
}

}  // namespace
