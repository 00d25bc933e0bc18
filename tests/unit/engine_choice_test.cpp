// Several engines (servers=): how the list is read, which engine is tried
// next, and the session that goes from one to the next and back to the
// first, with the clock moved by hand.

#include "transport/smpp/engine_choice.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/engine_in_use.h"
#include "tests/unit/session_fixture.h"
#include "transport/smpp/session.h"
#include "transport/smpp/session_settings.h"

namespace {

using namespace smpp;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using State = Session::State;

// The brackets belong to the notation and not to the host, so "[::1]:2775" is read as host ::1 and
// port 2775. Letter case is kept as written.
TEST(EngineList, GoodListsAreReadInTheirOrder) {
  const struct {
    const char* text;
    std::vector<Engine> engines;
    const char* why;
  } rows[] = {
      {"smsc.example:2775", {{"smsc.example", 2775}}, "one engine in place of the login's"},
      {"10.0.0.1:2775,10.0.0.2:2776",
       {{"10.0.0.1", 2775}, {"10.0.0.2", 2776}},
       "in the order given"},
      {"a.example:1, b.example:65535 ",
       {{"a.example", 1}, {"b.example", 65535}},
       "spaces around an entry, the lowest and highest port"},
      {"[::1]:2775,[fe80::1]:2776", {{"::1", 2775}, {"fe80::1", 2776}}, "IPv6 in brackets"},
      {"smsc-1_a.example:2775,SMSC.example:2775",
       {{"smsc-1_a.example", 2775}, {"SMSC.example", 2775}},
       "names with dashes and underscores"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(ReadEngineList(row.text), row.engines);
  }
}

// Entries are counted from 1, and a comma at the end opens one more, so "a.example:1," has an
// empty entry 2. A port is digits only: a sign or a letter is refused, and 99999999999, too big
// for 32 bits, must not wrap round to a port in range. Without brackets the end of an IPv6 address
// and the start of its port cannot be told apart, so "::1:2775" is refused and not guessed at.
TEST(EngineList, EachBadEntryIsNamedWithWhatIsWrong) {
  const struct {
    const char* text;
    const char* said;
  } rows[] = {
      {"smsc.example", "entry 1 'smsc.example' has no port"},
      {"a.example:1,,b.example:2", "entry 2 '' is empty"},
      {"a.example:1,", "entry 2 '' is empty"},
      {"a.example:0", "entry 1 'a.example:0' has a port that is not from 1 to 65535"},
      {"a.example:65536", "has a port that is not from 1 to 65535"},
      {"a.example:99999999999", "has a port that is not from 1 to 65535"},
      {"a.example:27x5", "has a port that is not from 1 to 65535"},
      {"a.example:+2775", "has a port that is not from 1 to 65535"},
      {":2775", "entry 1 ':2775' has no host name or address before its port"},
      {"a b:2775", "has no host name or address before its port"},
      {"::1:2775", "entry 1 '::1:2775' is an IPv6 address without brackets"},
      {"[::1:2775", "has no ']' after its IPv6 address"},
      {"[]:2775", "has no IPv6 address in its brackets"},
      {"[host]:2775", "has no IPv6 address in its brackets"},
      {"[::1]", "entry 1 '[::1]' has no port"},
      {"[::1]2775", "has no port"},
      {"a.example:1,b.example:2,a.example:1", "entry 3 'a.example:1' names entry 1 again"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    try {
      ReadEngineList(row.text);
      // Reached only when nothing was thrown. It does not end the test, so the remaining rows
      // still run.
      ADD_FAILURE() << "accepted";
    } catch (const std::invalid_argument& e) {
      EXPECT_THAT(e.what(), HasSubstr(row.said));
    }
  }
  // Builds e:1 to e:17. Each entry is good and none repeats another, so their number is the one
  // thing left to refuse.
  std::string many;
  // Appended, not "e:" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) on that.
  for (int port = 1; port <= 17; ++port)
    many.append(port > 1 ? ",e:" : "e:").append(std::to_string(port));
  EXPECT_THROW(ReadEngineList(many), std::invalid_argument) << "at most sixteen";
}

TEST(EngineList, TheOptionsAreCheckedAsEveryOptionIs) {
  // ApplyOption returns the changed settings and leaves those passed in alone, so each result has
  // to be passed to the next call.
  SessionSettings s = ApplyOption({}, "servers", "[::1]:2775,127.0.0.1:2776", "");
  s = ApplyOption(s, "servers_return_s", "30", "");
  EXPECT_THAT(s.Servers, ElementsAre(Engine{"::1", 2775}, Engine{"127.0.0.1", 2776}));
  EXPECT_EQ(s.ServersReturn, 30s);
  EXPECT_TRUE(SessionSettings().Servers.empty()) << "the login's address by default";
  EXPECT_EQ(SessionSettings().ServersReturn, 300s);
  try {
    ApplyOption({}, "servers", "127.0.0.1:2775,127.0.0.1", "talvo.conf:3");
    ADD_FAILURE() << "accepted";
  } catch (const ESettingsError& e) {
    // The message is built from the place given, the option's name and its rule, then what
    // ReadEngineList found wrong with the entry, and last the value as written.
    EXPECT_EQ(
        std::string(e.what()),
        "talvo.conf:3: transport option servers must be at most 16 HOST:PORT entries separated by "
        "commas, an IPv6 address in brackets ([::1]:2775); entry 2 '127.0.0.1' has no port, "
        "not '127.0.0.1:2775,127.0.0.1'");
  }
  // An empty value is an error, although an empty list is the default: to use the login's address
  // the option is left out.
  EXPECT_THROW(ApplyOption({}, "servers", "", ""), ESettingsError);
  EXPECT_THROW(ApplyOption({}, "servers_return_s", "86401", ""), ESettingsError);
}

TEST(EngineList, AnEngineIsWrittenAsItIsRead) {
  // The reverse of ReadEngineList: a host that is an IPv6 address gets its brackets back, so the
  // text can be read again.
  EXPECT_EQ(EngineText({"smsc.example", 2775}), "smsc.example:2775");
  EXPECT_EQ(EngineText({"::1", 2775}), "[::1]:2775");
}

// The note is made and read in one place: talvo-sms names the engine from
// it, and from nothing else.
TEST(EngineList, TheNoteOfTheEngineInUseIsReadBack) {
  EXPECT_EQ(talvo::EngineInUseText("[::1]:2776", 2, 3),
            "Message engine in use: [::1]:2776 (2 of 3)");
  // An address comes back only from a complete note, with its "(1 of 2)" at the end. The note
  // about going back also holds an address, but it names an engine not yet in use and so gives an
  // empty one.
  const struct {
    const char* text;
    const char* address;
  } rows[] = {
      {"Message engine in use: 10.0.0.1:2775 (1 of 2)", "10.0.0.1:2775"},
      {"Message engine in use: [::1]:2776 (2 of 2)", "[::1]:2776"},
      {"Message engine in use: 10.0.0.1:2775", ""},  // cut short
      {"Going back to the first message engine, 10.0.0.1:2775, after 300 s on x:1", ""},
      {"No receipt came for SMS ID 4 in time", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    EXPECT_EQ(talvo::EngineInUseAddress(row.text), row.address);
  }
}

// The choice alone: which engine is current after each event.
class Choice : public ::testing::Test {
 protected:
  // Start puts the choice on the first engine, index 0, which is where each test below begins.
  Choice() : choice({{"a", 1}, {"b", 2}, {"c", 3}}, 60s) { choice.Start(); }
  // A made-up time. The choice reads no clock of its own but is told the time with each event, so
  // nothing here has to wait.
  Clock::time_point now = Clock::time_point() + 1000h;
  EngineChoice choice;
};

// Failed moves to the next engine and tells whether this round still has one to try. With three
// engines the index goes 0, 1, 2, and the third failure returns false with the index back at 0.
TEST_F(Choice, AFirstConnectTriesEachOnceInOrderThenEnds) {
  EXPECT_EQ(choice.Index(), 0u);
  EXPECT_TRUE(choice.Failed());
  EXPECT_EQ(choice.Index(), 1u);
  EXPECT_TRUE(choice.Failed());
  EXPECT_EQ(choice.Index(), 2u);
  EXPECT_FALSE(choice.Failed()) << "every engine failed: the round is over";
  EXPECT_EQ(choice.Index(), 0u) << "the next round starts from the first";
}

TEST_F(Choice, ALostLinkGoesOnWithTheNextAndTriesTheLostOneLast) {
  choice.Failed();
  choice.Online(now);  // on b
  // Lost moves on by itself, with no call of Failed, and starts a round of three at the engine
  // after the lost one. From b, index 1, the order is 2, 0, 1.
  choice.Lost();
  EXPECT_EQ(choice.Index(), 2u);
  EXPECT_TRUE(choice.Failed());
  EXPECT_EQ(choice.Index(), 0u) << "around the end of the list";
  EXPECT_TRUE(choice.Failed());
  EXPECT_EQ(choice.Index(), 1u) << "the one the link was lost on, last";
  EXPECT_FALSE(choice.Failed());
  EXPECT_EQ(choice.Index(), 0u);
}

TEST_F(Choice, OnALaterEngineTheFirstIsDueAfterTheReturnTime) {
  choice.Online(now);
  EXPECT_EQ(choice.ReturnDue(), std::nullopt) << "on the first already";
  choice.Failed();
  choice.Failed();
  choice.Online(now);  // on c
  // The return time counts from the moment the later engine came online, so it is 60 s after now.
  EXPECT_EQ(choice.ReturnDue(), now + 60s);
  // Return moves the index to the first and clears the due time. The round starts afresh there, so
  // a failure goes on to b even though the choice was on c before.
  choice.Return();
  EXPECT_EQ(choice.Index(), 0u);
  EXPECT_EQ(choice.ReturnDue(), std::nullopt);
  EXPECT_TRUE(choice.Failed()) << "the first failing again: a round of its own";
  EXPECT_EQ(choice.Index(), 1u);
  choice.Lost();
  EXPECT_EQ(choice.ReturnDue(), std::nullopt) << "nothing is due while no engine is in use";
}

// Another session of an account goes where the first is, never on by
// itself.
TEST_F(Choice, AFollowerStaysOnTheEngineFollowedAndMovesOnlyWithIt) {
  // Follow notes the engine to be on without moving there. The index changes with Return, or with
  // Start at the next connect.
  choice.Follow(1, now);
  EXPECT_EQ(choice.ReturnDue(), now) << "on a, following b: a move is due at once";
  choice.Return();
  EXPECT_EQ(choice.Index(), 1u);
  // False after a single failure: trying another engine here would part this session from the one
  // it follows.
  EXPECT_FALSE(choice.Failed()) << "no next engine of its own";
  EXPECT_EQ(choice.Index(), 1u);
  choice.Online(now);
  EXPECT_EQ(choice.ReturnDue(), std::nullopt) << "no return of its own to the first";
  choice.Lost();
  EXPECT_EQ(choice.Index(), 1u);
  choice.Start();
  EXPECT_EQ(choice.Index(), 1u) << "a connect starts where the one followed is";
  choice.Follow(2, now);
  EXPECT_EQ(choice.Index(), 1u) << "binding here still";
  choice.Online(now);
  EXPECT_EQ(choice.ReturnDue(), now) << "bound where the one followed no longer is";
  // The due time stays at the first telling and does not become now + 1s. Otherwise being told
  // again and again would keep putting the move off.
  choice.Follow(2, now + 1s);
  EXPECT_EQ(choice.ReturnDue(), now) << "told again, nothing changes";
}

TEST(EngineChoiceAlone, NoReturnTimeStaysAndOneEngineIsAlwaysTheOne) {
  EngineChoice stays({{"a", 1}, {"b", 2}}, 0s);
  stays.Start();
  stays.Failed();
  stays.Online(Clock::time_point() + 1h);
  EXPECT_EQ(stays.ReturnDue(), std::nullopt) << "servers_return_s=0 stays until it fails";
  EngineChoice one({{"a", 1}}, 60s);
  one.Start();
  // With one engine the first failure already ends the round, and Lost comes round to the same
  // index 0.
  EXPECT_FALSE(one.Failed());
  one.Lost();
  EXPECT_EQ(one.Index(), 0u);
  EngineChoice none({}, 60s);
  none.Start();
  EXPECT_FALSE(none.Listed());
  EXPECT_FALSE(none.Failed()) << "the login's address, as without a list";
  // Nothing is checked afterwards: what matters is that the step to a next engine also works with
  // an empty list.
  none.Lost();
}

// A session given two engines, with the login's address overridden.
class TwoEngines : public ::testing::Test, protected session_fixture::SessionRig {
 protected:
  TwoEngines() : SessionRig(settings()) {}
  // Static because it is called to build the base class, before this object exists.
  static SessionSettings settings() {
    SessionSettings s;
    // The tests move the clock by 30 s and count the PDUs written exactly, so no enquire_link may
    // come between them.
    s.EnquireLinkInterval = 0ms;
    s.Servers = {{"first.example", 2775}, {"::1", 2776}};
    s.ServersReturn = 30s;  // within the response timeout
    return s;
  }
  // Connection events and engine notes, in order.
  std::vector<std::string> story() const {
    // Leaves out the results of single messages, so a test can list the connection's whole course.
    // A note without data appears as its type alone.
    std::vector<std::string> lines;
    for (const auto& note : host.notes) {
      if (note.Type == "Submitted" || note.Type == "SubmitFailed") continue;
      lines.push_back(note.Data.empty() ? note.Type : note.Type + ": " + note.Data);
    }
    return lines;
  }
  void bindAnswered() {
    // written() hands over what was sent since it was last called, so the bind has to be the first
    // PDU in it. Taking it here also leaves later calls with only what follows the bind.
    const Pdu bind = written().at(0);
    // A failed ASSERT leaves only this helper and not the test, so callers check for themselves
    // that the session is online.
    ASSERT_TRUE(bind.CommandId == kBindTransceiver);
    // The answer carries the sequence number of the request, by which SMPP pairs the two.
    feed(HeaderOnly(kBindTransceiverResp, bind.Sequence));
  }
  // On the second engine, the first having refused the connection.
  void onSecond() {
    session.Connect(now);
    session.OpenFailed("Connection refused", now);
    session.Opened(now);
    bindAnswered();
    ASSERT_EQ(session.CurrentState(), State::Online);
    // Only the notes start afresh. host.opened and host.openedAt still hold the two connects made
    // here, so later counts begin at 2.
    host.notes.clear();
  }
};

TEST_F(TwoEngines, AFailedConnectGoesOnToTheNextAndTheStoryNamesIt) {
  session.Connect(now);
  session.OpenFailed("Connection refused", now);
  EXPECT_THAT(
      story(),
      ElementsAre("Warning: Message engine in use: first.example:2775 (1 of 2)", "Connecting",
                  "NoResponse: Could not connect to first.example:2775: Connection refused",
                  "Warning: Message engine in use: [::1]:2776 (2 of 2)", "Connecting"))
      << "no offline between: the attempt goes on";
  EXPECT_THAT(host.openedAt, ElementsAre("first.example:2775", "::1:2776"))
      << "the list in place of the login's smsc.example:2775";
  EXPECT_EQ(session.CurrentState(), State::Opening);
  now += 10s;  // the second's connect timeout
  // A first connect that runs out of engines ends offline and opens nothing more, unlike a lost
  // link, after which the session keeps trying.
  session.Tick(now);
  EXPECT_EQ(session.CurrentState(), State::Offline) << "every engine failed";
  EXPECT_EQ(host.notes.back().Type, "Offline");
  EXPECT_EQ(host.opened, 2);
}

TEST_F(TwoEngines, TheLinkStateMetricNamesTheEngineInUse) {
  // The label writes an IPv6 engine in brackets, as the notes do, while host.openedAt holds the
  // bare address.
  onSecond();
  EXPECT_THAT(session.MetricsText(),
              HasSubstr("talvo_link_state{link=\"0\",bind=\"transceiver\",state=\"bound\","
                        "engine=\"[::1]:2776\"} 1\n"));
}

TEST_F(TwoEngines, ALostLinkReconnectsToTheNextEngine) {
  onSecond();
  session.Lost("reset by peer", now);
  EXPECT_EQ(session.CurrentState(), State::WaitingToReconnect);
  // Jumps straight to the session's own deadline, so the test does not depend on how long the wait
  // before a reconnect is.
  now = *session.NextDeadline();
  session.Tick(now);
  // With two engines the one after the second is the first again. This is an ordinary reconnect,
  // so the story has no note about going back.
  EXPECT_EQ(host.openedAt.back(), "first.example:2775") << "the one after the lost one";
  EXPECT_THAT(story(), ElementsAre("LinkDown: [::1]:2776: reset by peer",
                                   "Warning: Message engine in use: first.example:2775 (1 of 2)",
                                   "Connecting"));
}

// After the return time, nothing new goes to the second engine; once what
// went there is answered the session unbinds and binds to the first, and
// what waited goes there. Connecting is told once, with no offline.
TEST_F(TwoEngines, BackToTheFirstAfterTheReturnTimeLosingNothing) {
  onSecond();
  submit("sent-on-second");
  const Pdu inFlight = written().at(0);
  ASSERT_EQ(inFlight.CommandId, kSubmitSm);
  now += 30s;
  // The return is due exactly now, but the submit_sm still has no answer, so no unbind goes out
  // yet. Unbinding at once would leave it unknown whether the engine took the message.
  session.Tick(now);
  submit("waits-for-the-first");
  EXPECT_TRUE(written().empty()) << "held back while the return waits for the answer";
  Pdu resp = HeaderOnly(kSubmitSmResp, inFlight.Sequence);
  resp.MessageId = "m1";
  feed(resp);
  // The last open answer sets off the unbind directly, with no further Tick.
  const auto unbind = written();
  ASSERT_EQ(unbind.size(), 1u);
  EXPECT_EQ(unbind[0].CommandId, kUnbind);
  feed(HeaderOnly(kUnbindResp, unbind[0].Sequence));
  EXPECT_EQ(session.CurrentState(), State::Opening);
  EXPECT_EQ(host.openedAt.back(), "first.example:2775");
  session.Opened(now);
  bindAnswered();
  ASSERT_EQ(session.CurrentState(), State::Online);
  // The bind was already taken by bindAnswered, so this holds only what went out after it: the
  // message that had been kept back.
  const auto sent = written();
  ASSERT_EQ(sent.size(), 1u) << "what waited goes to the first";
  EXPECT_EQ(sent[0].CommandId, kSubmitSm);
  EXPECT_THAT(story(),
              ElementsAre("Warning: Going back to the first message engine, first.example:2775, "
                          "after 30 s on [::1]:2776",
                          "Warning: Message engine in use: first.example:2775 (1 of 2)",
                          "Connecting", "Online"));
}

TEST_F(TwoEngines, AReturnToAFirstThatIsStillDownGoesOnWithTheSecond) {
  onSecond();
  now += 30s;
  session.Tick(now);
  const auto unbind = written();
  ASSERT_EQ(unbind.size(), 1u);
  feed(HeaderOnly(kUnbindResp, unbind[0].Sequence));
  // The first refuses, and the same round goes on to the second with no wait between.
  session.OpenFailed("Connection refused", now);
  EXPECT_EQ(host.openedAt.back(), "::1:2776");
  session.Opened(now);
  bindAnswered();
  EXPECT_EQ(session.CurrentState(), State::Online);
  // The 30 s count from the new bind on the second engine: at 29 s nothing is sent, and at 30 s
  // the next try begins with an unbind.
  now += 29s;
  session.Tick(now);
  EXPECT_TRUE(written().empty()) << "the return time starts again";
  now += 1s;
  session.Tick(now);
  EXPECT_EQ(written().at(0).CommandId, kUnbind);
}

// The owner disconnects while the session unbinds to go back: offline, and
// what waited for the first is told as not sent.
TEST_F(TwoEngines, ADisconnectDuringTheReturnEndsItAndTellsWhatWaited) {
  onSecond();
  submit("in-flight");
  const Pdu inFlight = written().at(0);
  now += 30s;
  session.Tick(now);
  submit("waiting");
  Pdu resp = HeaderOnly(kSubmitSmResp, inFlight.Sequence);
  resp.MessageId = "m1";
  feed(resp);
  // Makes sure the answer has already set off the unbind, so that Disconnect arrives in the middle
  // of the return.
  ASSERT_EQ(session.CurrentState(), State::Unbinding);
  session.Disconnect(now);
  // The unbind on its way serves for the disconnect too: its answer now ends in offline and not in
  // a connect to the first.
  feed(HeaderOnly(kUnbindResp, written().at(0).Sequence));
  EXPECT_EQ(session.CurrentState(), State::Offline);
  EXPECT_EQ(host.opened, 2) << "no connect to the first";
  // Results and the final Offline are gathered in one list to check their order: each message has
  // its one result before the session says it is offline.
  std::vector<std::string> ends;
  for (const auto& n : host.notes) {
    if (n.Type == "Submitted" || n.Type == "SubmitFailed" || n.Type == "Offline") {
      ends.push_back(n.Type + ": " + n.Data);
    }
  }
  EXPECT_THAT(ends, ElementsAre("Submitted: in-flight;m1",
                                "SubmitFailed: waiting;Disconnected from the message engine "
                                "before it was sent",
                                "Offline: "));
}

// Both engines down after the return: what waited is told as not sent,
// and the session keeps trying as after a lost link.
TEST_F(TwoEngines, AReturnWithNoEngineLeftTellsWhatWaitedAndTriesAgain) {
  onSecond();
  submit("in-flight");
  const Pdu inFlight = written().at(0);
  now += 30s;
  session.Tick(now);
  submit("waiting");
  // The engine's answer settles the message in flight even without a message ID, and that lets the
  // unbind go out.
  feed(HeaderOnly(kSubmitSmResp, inFlight.Sequence));
  feed(HeaderOnly(kUnbindResp, written().at(0).Sequence));
  // The first call fails the engine returned to, the second the one just left, which uses up the
  // round.
  session.OpenFailed("Connection refused", now);
  session.OpenFailed("Connection refused", now);
  // The owner did not ask to disconnect, so the session waits to try again. The waiting message
  // does not wait with it but is reported as failed at once.
  EXPECT_EQ(session.CurrentState(), State::WaitingToReconnect);
  EXPECT_THAT(host.notes,
              ::testing::Contains(session_fixture::Note{
                  "SubmitFailed", "waiting;No message engine could be reached to send it"}));
}

}  // namespace
