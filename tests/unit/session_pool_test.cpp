// Several sessions of one account, driven by hand: which session a message
// goes to, the pace they share, a receipt matched on another session than
// its message's, and the engine's refusal of a bind for want of room.

#include "transport/smpp/session_pool.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/unit/session_fixture.h"
#include "transport/smpp/smpp_status.h"

namespace {

using namespace smpp;
using namespace std::chrono_literals;
using session_fixture::Note;
using session_fixture::RecordingHost;
using ::testing::HasSubstr;

// The tests play both the engine and the clock. A session moves on only when a test reports a link
// event, feeds a PDU or calls Tick, so each step sees a known state. make() has to run before any
// helper that touches pool, which is null until then.
class SessionPoolTest : public ::testing::Test {
 protected:
  static SessionSettings settings(std::size_t sessions, std::size_t window = 10) {
    SessionSettings s;
    s.Sessions = sessions;
    s.Window = window;
    return s;
  }
  void make(const SessionSettings& s) {
    // The lambda reads wallNow each time it is called, so a change to the member after make()
    // would reach a pool that still uses it.
    pool = std::make_unique<SessionPool>(s, host, 7, [this] { return wallNow; });
    pool->SetLogin({"smsc.example", 2775, "admin", "pw"});
  }

  // Reading drains the link: the output is cleared, so each PDU is returned once. The helpers
  // below that look for one kind of PDU read through here as well and drop the other kinds, so a
  // test that needs two kinds from one link must take them from a single call.
  std::vector<Pdu> written(std::size_t link) {
    Decoder d;
    d.Feed(pool->Output(link));
    pool->Output(link).clear();
    std::vector<Pdu> pdus;
    // Any status but Complete ends the loop. Bytes of an unfinished PDU are therefore dropped with
    // the local decoder and are not there for the next call.
    for (DecodeResult r = d.Next(); r.Status == DecodeStatus::Complete; r = d.Next()) {
      pdus.push_back(r.Pdu);
    }
    return pdus;
  }
  void feed(const Pdu& pdu, std::size_t link) { pool->Received(Encode(pdu), now, link); }
  // Opens a session's link and answers its bind with status.
  void bind(std::size_t link, std::uint32_t status = ESME_ROK) {
    pool->Opened(now, link);
    // at(0) throws when the link wrote nothing, which fails the test here. The answer's id is made
    // from the request's own, so the same helper serves transmitter, receiver and transceiver
    // binds.
    const Pdu request = written(link).at(0);
    feed(HeaderOnly(request.CommandId | kResponseBit, request.Sequence, status), link);
  }
  // Connects and binds every session.
  void bindAll() {
    pool->Connect(now);
    // Ascending order matters: the pool opens the first session alone and the others only once
    // that one is bound, so link 0 has to be answered before the rest have a bind to answer.
    for (std::size_t link = 0; link < pool->Links(); ++link) bind(link);
    ASSERT_EQ(pool->Bound(), pool->Count());
    // Clearing drops the Connecting and Online notes, so a test sees only what follows.
    // openedLinks is kept, which is why tests compare its size before and after a step.
    host.notes.clear();
  }
  void submit(const std::string& smsId) {
    pool->Submit(session_fixture::SessionRig::message(smsId), now);
  }
  // How many submit_sm each link wrote since the last look.
  std::vector<std::size_t> submitsByLink() {
    std::vector<std::size_t> counts;
    for (std::size_t link = 0; link < pool->Links(); ++link) {
      std::size_t n = 0;
      // The comparison adds 1 for a submit_sm and 0 for anything else, so binds, unbinds and
      // receipt answers don't disturb the counts.
      for (const Pdu& p : written(link)) n += p.CommandId == kSubmitSm;
      counts.push_back(n);
    }
    return counts;
  }
  std::vector<Pdu> submitsOn(std::size_t link) {
    std::vector<Pdu> out;
    for (Pdu& p : written(link)) {
      if (p.CommandId == kSubmitSm) out.push_back(std::move(p));
    }
    return out;
  }
  void accept(const Pdu& submitSm, std::size_t link, const std::string& messageId) {
    // The pool finds the message by the sequence number, so submitSm must be one read from this
    // same link. The messageId given here is what a later receipt has to name.
    Pdu resp = HeaderOnly(kSubmitSmResp, submitSm.Sequence);
    resp.MessageId = messageId;
    feed(resp, link);
  }
  static Pdu receipt(std::uint32_t sequence, const std::string& messageId) {
    Pdu d = HeaderOnly(kDeliverSm, sequence);
    d.EsmClass = kEsmDeliveryReceipt;
    d.ShortMessage = "id:" + messageId + " sub:001 dlvrd:001 stat:DELIVRD err:000 text:";
    return d;
  }
  // Where a link was opened last ("host:port").
  std::string openedLast(std::size_t link) const {
    // Walks from the newest entry to the oldest. The test i-- > 0 compares before it decrements,
    // so the unsigned index doesn't wrap inside the body and an empty list ends at once. With
    // openedLinks {0, 1, 0} and link 0, the entry at index 2 is the answer. openedAt is read at
    // the same index, so the two lists must grow together.
    for (std::size_t i = host.openedLinks.size(); i-- > 0;) {
      if (host.openedLinks[i] == link) return host.openedAt.at(i);
    }
    return "never";
  }
  // Answers the unbind a link wrote; false when it wrote none.
  bool answerUnbind(std::size_t link) {
    for (const Pdu& p : written(link)) {
      if (p.CommandId != kUnbind) continue;
      // Feeding the response can make the pool act at once, for example reopen the link to another
      // engine, so callers check openedLast() straight afterwards without a Tick.
      feed(HeaderOnly(kUnbindResp, p.Sequence), link);
      return true;
    }
    return false;
  }
  std::vector<Note> warnings() const {
    std::vector<Note> out;
    for (const Note& n : host.notes) {
      if (n.Type == "Warning") out.push_back(n);
    }
    return out;
  }

  // Tests let time pass by adding to now and passing it to Tick. wallNow is separate and stays
  // where it starts.
  Clock::time_point now = Clock::time_point() + 1000h;
  std::chrono::system_clock::time_point wallNow = std::chrono::system_clock::time_point() + 500000h;
  RecordingHost host;
  // Declared last so that it is destroyed first: host and wallNow, which the pool was given access
  // to in make(), are still alive while it goes.
  std::unique_ptr<SessionPool> pool;
};

TEST_F(SessionPoolTest, TheOthersBindOnceTheFirstIsOnlineAndTheOwnerHearsOfTheFirstAlone) {
  make(settings(3));
  pool->Connect(now);
  EXPECT_EQ(host.openedLinks, std::vector<std::size_t>{0}) << "the first alone, to begin with";
  bind(0);
  EXPECT_EQ(host.openedLinks, (std::vector<std::size_t>{0, 1, 2}));
  bind(1);
  bind(2);
  EXPECT_EQ(pool->Bound(), 3u);
  // Three sessions bound, yet one Connecting and one Online: the binds of sessions 2 and 3 add no
  // note.
  EXPECT_EQ(host.notes, (std::vector<Note>{{"Connecting", ""}, {"Online", ""}}));
}

TEST_F(SessionPoolTest, LinksAreNumberedAcrossSessionsWithTwoBindsEach) {
  SessionSettings s = settings(2);
  s.Bind = BindMode::TransmitterAndReceiver;
  make(s);
  pool->Connect(now);
  bind(0);
  bind(1);
  // With two binds each, session 1 has links 0 and 1 and session 2 has links 2 and 3. Both of the
  // first session's binds are answered before the second's links are looked for.
  EXPECT_EQ(host.openedLinks, (std::vector<std::size_t>{0, 1, 2, 3}));
  bind(2);
  bind(3);
  EXPECT_EQ(pool->Bound(), 2u);
  submit("a");
  submit("b");
  // Links 0 and 2 are the transmitters. One message on each also shows that the load is shared by
  // session and not by link.
  EXPECT_EQ(submitsByLink(), (std::vector<std::size_t>{1, 0, 1, 0}))
      << "submissions go on each session's transmitter";
}

// Each message goes to the bound session with the fewest in flight and
// waiting: an idle pool spreads a burst, a session whose answers come
// back gets the next.
TEST_F(SessionPoolTest, AMessageGoesToTheLeastBusySession) {
  make(settings(3, 2));
  bindAll();
  // Three sessions with a window of 2 hold 3 x 2 = 6 unanswered messages, so the six go out at
  // once and the next two have to wait.
  for (int i = 0; i < 6; ++i) submit(std::to_string(i));
  EXPECT_EQ(submitsByLink(), (std::vector<std::size_t>{2, 2, 2})) << "every window filled";
  submit("queued");
  submit("queued too");
  EXPECT_EQ(submitsByLink(), (std::vector<std::size_t>{0, 0, 0})) << "every window full";
  EXPECT_EQ(pool->At(0).Queued() + pool->At(1).Queued() + pool->At(2).Queued(), 2u);
  // Two waiting in total with no session holding more than one means that two sessions hold one
  // each.
  EXPECT_LE(std::max({pool->At(0).Queued(), pool->At(1).Queued(), pool->At(2).Queued()}), 1u)
      << "waiting on different sessions";
}

TEST_F(SessionPoolTest, AnAnsweredSessionTakesTheNextMessage) {
  make(settings(3, 2));
  bindAll();
  for (int i = 0; i < 5; ++i) submit(std::to_string(i));
  std::vector<std::vector<Pdu>> sent;
  for (std::size_t link = 0; link < 3; ++link) sent.push_back(submitsOn(link));
  ASSERT_EQ(sent[0].size() + sent[1].size() + sent[2].size(), 5u);
  // Five messages over windows of 2 leave one place free. The rest of the test needs session 1 to
  // be full before its answers arrive, so that the choice below comes from the answers and not
  // from an earlier gap.
  ASSERT_EQ(sent[0].size(), 2u);
  // Session 1, busy as any, has its answers back.
  for (const Pdu& p : sent[0]) accept(p, 0, std::to_string(p.Sequence));
  submit("next");
  EXPECT_EQ(submitsByLink(), (std::vector<std::size_t>{1, 0, 0}))
      << "session 1 has nothing in flight now";
}

TEST_F(SessionPoolTest, WithNoSessionBoundTheMessageIsRefusedAsByOne) {
  make(settings(2));
  // Nothing has called Connect, so no session can take the message. It fails at once and is not
  // kept for a later bind.
  submit("early");
  EXPECT_EQ(host.notes, (std::vector<Note>{{"SubmitFailed",
                                            "early;Not connected to the message "
                                            "engine"}}));
}

// max_rate is the account's: two sessions together send what one may.
TEST_F(SessionPoolTest, TheAccountsRateIsSharedBySessions) {
  // A window of 100 is more than the 40 messages sent, so only the rate can hold them back.
  SessionSettings s = settings(2, 100);
  s.MaxRate = 10;
  make(s);
  bindAll();
  for (int i = 0; i < 40; ++i) submit(std::to_string(i));
  const auto first = submitsByLink();
  EXPECT_EQ(first[0] + first[1], 10u) << "a second's worth at once, for both";
  EXPECT_GT(first[0], 0u);
  EXPECT_GT(first[1], 0u);
  std::vector<std::size_t> second{0, 0};
  // At 10 a second, a step of 100 ms is worth one message. Of the 40, ten go out at first and ten
  // during this loop, and the other twenty still wait. Output is drained at every step, so the
  // counts are added up.
  for (int tenth = 0; tenth < 10; ++tenth) {
    now += 100ms;
    pool->Tick(now);
    const auto sent = submitsByLink();
    second[0] += sent[0];
    second[1] += sent[1];
  }
  EXPECT_EQ(second[0] + second[1], 10u) << "and ten more in the next second, not twenty";
  EXPECT_GE(second[0], 4u) << "the next tokens go round";
  // At least 4 of the ten for each session allows splits from 4:6 to 6:4, but not one session
  // taking nearly every token.
  EXPECT_GE(second[1], 4u);
}

// Engines cap each bind: one throttled slows itself, not the account's
// others, which still share max_rate.
TEST_F(SessionPoolTest, EachSessionLearnsItsOwnPaceFromThrottling) {
  SessionSettings s = settings(2, 100);
  // Rate and window both allow the 100 messages at once, so each of them is in flight before the
  // first answer.
  s.MaxRate = 100;
  make(s);
  bindAll();
  for (int i = 0; i < 100; ++i) submit(std::to_string(i));
  const auto onFirst = submitsOn(0), onSecond = submitsOn(1);
  ASSERT_EQ(onFirst.size() + onSecond.size(), 100u);
  ASSERT_GE(onSecond.size(), 2u);
  for (const Pdu& p : onFirst) accept(p, 0, "a" + std::to_string(p.Sequence));
  // The last message is left for the throttled answer. Writing i + 1 < size() avoids subtracting
  // from an unsigned size, and the check above for at least two makes sure that something was
  // accepted to learn a pace from.
  for (std::size_t i = 0; i + 1 < onSecond.size(); ++i) {
    accept(onSecond[i], 1, "b" + std::to_string(onSecond[i].Sequence));
  }
  now += 10ms;
  feed(HeaderOnly(kSubmitSmResp, onSecond.back().Sequence, ESME_RTHROTTLED), 1);
  // If the second session had sent 50, 49 of them were accepted before the throttling and its pace
  // becomes 0.8 x 49 = 39.2 a second.
  EXPECT_DOUBLE_EQ(pool->At(1).Pace().Pace(), 0.8 * static_cast<double>(onSecond.size() - 1))
      << "four fifths of what its bind accepted";
  EXPECT_DOUBLE_EQ(pool->At(0).Pace().Pace(), 100) << "the other is not throttled";
}

TEST_F(SessionPoolTest, AReceiptOnAnotherSessionMatchesItsMessageAndIsAnsweredThere) {
  make(settings(2));
  bindAll();
  submit("sms-1");
  // Either idle session may take a single message, so the test finds out which did. With two
  // links, 1 - on is then the other.
  std::size_t on = 0;
  auto sent = submitsOn(0);
  if (sent.empty()) {
    on = 1;
    sent = submitsOn(1);
  }
  ASSERT_EQ(sent.size(), 1u);
  accept(sent[0], on, "ABC123");
  const std::size_t other = 1 - on;
  feed(receipt(77, "ABC123"), other);
  ASSERT_EQ(host.receipts.size(), 1u);
  EXPECT_EQ(host.receipts[0].SmsId, "sms-1");
  EXPECT_EQ(host.receipts[0].Outcome, DeliveryOutcome::Delivered);
  ASSERT_EQ(host.awaiting.size(), 1u) << "answered once the owner has handled it";
  EXPECT_TRUE(written(other).empty());
  // The deliver_sm_resp is held until the owner reports the receipt handled. The check just before
  // shows that nothing was written earlier, and the answer must carry the receipt's own sequence,
  // 77.
  pool->Handled(host.awaiting[0], now);
  const auto answer = written(other);
  ASSERT_EQ(answer.size(), 1u) << "on the session it came on";
  EXPECT_EQ(answer[0].CommandId, kDeliverSmResp);
  EXPECT_EQ(answer[0].Sequence, 77u);
  EXPECT_TRUE(written(on).empty());
}

// The answer naming a message comes on its session's link, its receipt
// may come first on another's: matched all the same, not told unawaited.
TEST_F(SessionPoolTest, AReceiptOnAnotherSessionBeforeItsMessagesAnswerIsAwaited) {
  make(settings(2));
  bindAll();
  submit("a");
  const auto sent = submitsOn(0);
  // Relies on the first session winning the tie between two idle ones; if that choice changes,
  // this stops the test before the links get mixed up.
  ASSERT_EQ(sent.size(), 1u);
  feed(receipt(1, "m1"), 1);
  // A submit_sm is still unanswered, so the unknown id m1 may yet turn out to be its message's.
  // The receipt is held back until the answer names the id.
  EXPECT_TRUE(host.unawaited.empty());
  accept(sent[0], 0, "m1");
  ASSERT_EQ(host.receipts.size(), 1u) << ::testing::PrintToString(host.notes);
  EXPECT_EQ(host.receipts[0].SmsId, "a");
  EXPECT_TRUE(host.unawaited.empty());
}

// Nothing sent by any session: another program's receipt, told as such
// whichever session it came on.
TEST_F(SessionPoolTest, AnUnawaitedReceiptIsToldAsOneFromEverySession) {
  make(settings(2));
  bindAll();
  // Here no message is in flight on either session, so there is no answer to wait for and the
  // receipt is reported at once.
  feed(receipt(1, "other"), 1);
  ASSERT_EQ(host.unawaited.size(), 1u) << ::testing::PrintToString(host.notes);
  EXPECT_EQ(host.unawaited[0].MessageId, "other");
  EXPECT_TRUE(warnings().empty()) << ::testing::PrintToString(host.notes);
}

TEST_F(SessionPoolTest, RefusalsForWantOfRoomLowerTheCountWithOneWarning) {
  make(settings(4));
  pool->Connect(now);
  bind(0);
  bind(1);
  // Two different refusals, already bound and bind failed, both count as want of room once the
  // first session is online. They take the count from 4 to 2 and share one warning.
  bind(2, ESME_RALYBND);
  bind(3, ESME_RBINDFAIL);
  EXPECT_EQ(pool->InUse(), 2u);
  EXPECT_EQ(pool->Bound(), 2u);
  const auto told = warnings();
  ASSERT_EQ(told.size(), 1u) << ::testing::PrintToString(host.notes);
  EXPECT_THAT(told[0].Data, HasSubstr("no room for 4 sessions"));
  EXPECT_THAT(told[0].Data, HasSubstr("going on with 2 sessions"));
  EXPECT_EQ(host.notes.front(), (Note{"Connecting", ""}));
  EXPECT_EQ(host.notes.at(1), (Note{"Online", ""}));
  EXPECT_EQ(host.notes.size(), 3u) << "no failure, no offline for the owner";
  host.notes.clear();
  for (int i = 0; i < 4; ++i) submit(std::to_string(i));
  // The refused sessions keep their link numbers, so there are still four counts, with nothing on
  // links 2 and 3.
  EXPECT_EQ(submitsByLink(), (std::vector<std::size_t>{2, 2, 0, 0}));
  // A lost first session and its return binds none of those refused again.
  pool->Lost("reset", now, 0);
  now += 2min;
  pool->Tick(now);
  // Counted after the Tick that starts the first session's reconnect, so any further opening could
  // only come from the bind below.
  const auto opened = host.openedLinks.size();
  bind(0);
  EXPECT_EQ(host.openedLinks.size(), opened) << "session 2 is still bound; 3 and 4 let go";
}

// A refusal of the first session is the owner's, as with one session.
TEST_F(SessionPoolTest, TheFirstSessionsRefusalIsTheOwnersAndTheOthersNeverBind) {
  make(settings(3));
  pool->Connect(now);
  bind(0, ESME_RINVPASWD);
  EXPECT_EQ(host.openedLinks, std::vector<std::size_t>{0});
  // The three notes are Connecting, LoginRefused and Offline. No other session was opened, so none
  // can keep the account online.
  ASSERT_EQ(host.notes.size(), 3u);
  EXPECT_EQ(host.notes[1].Type, "LoginRefused");
  EXPECT_EQ(host.notes[2], (Note{"Offline", ""}));
  EXPECT_EQ(pool->CurrentState(), Session::State::Offline);
}

TEST_F(SessionPoolTest, AnotherSessionsFailureIsAWarningNamingIt) {
  make(settings(2));
  pool->Connect(now);
  bind(0);
  // The connection failed before any bind was answered, so it says nothing about room: the session
  // stays in the count and is tried again.
  pool->OpenFailed("connection refused", now, 1);
  const auto told = warnings();
  ASSERT_EQ(told.size(), 1u);
  EXPECT_THAT(told[0].Data, HasSubstr("Session 2 of 2: Could not connect"));
  EXPECT_THAT(told[0].Data, HasSubstr("tried again in 60 s"));
  EXPECT_EQ(pool->InUse(), 2u) << "not for want of room";
  ASSERT_TRUE(pool->NextDeadline());
  // At most 60 s, since the pool may have something else due sooner. The steps of 59 s and then 1
  // s below pin the retry itself to the 60 s mark.
  EXPECT_LE(*pool->NextDeadline(), now + 60s);
  const auto opened = host.openedLinks.size();
  now += 59s;
  pool->Tick(now);
  EXPECT_EQ(host.openedLinks.size(), opened);
  now += 1s;
  pool->Tick(now);
  ASSERT_EQ(host.openedLinks.size(), opened + 1);
  EXPECT_EQ(host.openedLinks.back(), 1u);
  bind(1);
  EXPECT_EQ(pool->Bound(), 2u);
}

// A lost link of another session tells its messages as one session does,
// and the owner stays online on the rest.
TEST_F(SessionPoolTest, AnotherSessionsLostLinkToldAsOnesAndTheOwnerStaysOnline) {
  make(settings(2));
  bindAll();
  submit("a");
  submit("b");
  // One message went to each session. Session 2's is written but not answered when its link goes,
  // so nobody can tell whether the engine took it, and the owner is told that its fate is unknown.
  const auto onSecond = submitsOn(1);
  ASSERT_EQ(onSecond.size(), 1u);
  pool->Lost("reset by peer", now, 1);
  EXPECT_EQ(pool->CurrentState(), Session::State::Online);
  bool unknownTold = false, lostTold = false;
  for (const Note& n : host.notes) {
    EXPECT_NE(n.Type, "LinkDown");
    unknownTold =
        unknownTold || (n.Type == "Error" && n.Data.find("is unknown") != std::string::npos);
    // A find() result of 0 means that the text begins with this. Messages count sessions from 1,
    // so link 1 is "Session 2".
    lostTold = lostTold || n.Data.find("Session 2 of 2 lost its link (reset by peer)") == 0;
  }
  EXPECT_TRUE(unknownTold) << ::testing::PrintToString(host.notes);
  EXPECT_TRUE(lostTold) << ::testing::PrintToString(host.notes);
  now += 2min;
  pool->Tick(now);
  bind(1);
  EXPECT_EQ(pool->Bound(), 2u) << "it reconnected on its own";
}

// The first losing its link while another is bound: the owner stays
// online and its messages go on over the other; the first's reconnect is
// told as warnings, and the owner hears of a lost link only with the last.
TEST_F(SessionPoolTest, TheFirstsLostLinkLeavesTheOwnerOnlineOnTheOthers) {
  make(settings(2));
  bindAll();
  pool->Lost("reset by peer", now, 0);
  EXPECT_EQ(pool->CurrentState(), Session::State::Online);
  ASSERT_EQ(host.notes.size(), 1u) << ::testing::PrintToString(host.notes);
  EXPECT_EQ(host.notes[0].Type, "Warning");
  EXPECT_THAT(host.notes[0].Data, HasSubstr("Session 1 of 2 lost its link (reset by peer)"));
  submit("during");
  EXPECT_EQ(submitsByLink(), (std::vector<std::size_t>{0, 1}));
  // The first session goes through a full round unseen by the owner: a retry that fails, another 5
  // s later, and then a bind. None of it may show as LinkDown, Connecting or Online, since session
  // 2 is bound throughout.
  now += 2s;
  pool->Tick(now);
  pool->OpenFailed("Connection refused", now, 0);
  now += 5s;
  pool->Tick(now);
  bind(0);
  for (const Note& n : host.notes) {
    EXPECT_EQ(n.Type == "Warning" || n.Type == "Error", true) << n << " is no owner's event";
  }
  EXPECT_EQ(pool->Bound(), 2u);
  host.notes.clear();
  pool->Lost("reset again", now, 0);
  pool->Lost("reset too", now, 1);
  // The note must carry the reason of the second loss. The first loss leaves a session bound and
  // so makes no LinkDown.
  const auto down = std::count(host.notes.begin(), host.notes.end(), Note{"LinkDown", "reset too"});
  EXPECT_EQ(down, 1) << "told once, with the last: " << ::testing::PrintToString(host.notes);
  EXPECT_NE(pool->CurrentState(), Session::State::Online);
  now += 2min;
  pool->Tick(now);
  bind(0);
  // The notes were cleared before both links were lost, so this one Online belongs to the return
  // from a real outage.
  EXPECT_EQ(std::count(host.notes.begin(), host.notes.end(), Note{"Online", ""}), 1);
}

TEST_F(SessionPoolTest, ADisconnectWhileTheFirstReconnectsUnseenEndsWithOneOffline) {
  make(settings(2));
  bindAll();
  pool->Lost("reset by peer", now, 0);
  pool->Disconnect(now);
  EXPECT_EQ(pool->CurrentState(), Session::State::Unbinding);
  // Only session 2 is bound and has an unbind to be answered. Session 1 is between attempts and
  // must neither hold up the Offline nor add one of its own.
  ASSERT_TRUE(answerUnbind(1));
  EXPECT_EQ(std::count(host.notes.begin(), host.notes.end(), Note{"Offline", ""}), 1)
      << ::testing::PrintToString(host.notes);
  EXPECT_EQ(pool->CurrentState(), Session::State::Offline);
}

// A round of reconnecting that failed, then a disconnect: one Offline.
TEST_F(SessionPoolTest, OfflineIsToldOnceAfterAFailedReconnect) {
  make(settings(2));
  bindAll();
  pool->Lost("reset by peer", now, 0);
  pool->Lost("reset by peer", now, 1);
  now += 2s;
  pool->Tick(now);
  pool->OpenFailed("Connection refused", now, 0);
  // Session 2 comes back while session 1 is still failing, so the account is online through the
  // second before the first returns. The single Offline must hold after this mixed order too.
  bind(1);
  now += 2min;
  pool->Tick(now);
  bind(0);
  ASSERT_EQ(pool->Bound(), 2u);
  host.notes.clear();
  pool->Disconnect(now);
  ASSERT_TRUE(answerUnbind(1));
  ASSERT_TRUE(answerUnbind(0));
  EXPECT_EQ(std::count(host.notes.begin(), host.notes.end(), Note{"Offline", ""}), 1)
      << ::testing::PrintToString(host.notes);
}

TEST_F(SessionPoolTest, OfflineIsToldOnceEverySessionHasUnbound) {
  make(settings(2));
  bindAll();
  pool->Disconnect(now);
  // Both unbinds are read before either is answered, which shows that they are sent side by side
  // and not one after the other.
  const auto unbind0 = written(0).at(0), unbind1 = written(1).at(0);
  ASSERT_EQ(unbind0.CommandId, kUnbind);
  ASSERT_EQ(unbind1.CommandId, kUnbind);
  feed(HeaderOnly(kUnbindResp, unbind0.Sequence), 0);
  EXPECT_TRUE(host.notes.empty()) << "the second still unbinding";
  EXPECT_NE(pool->CurrentState(), Session::State::Offline);
  feed(HeaderOnly(kUnbindResp, unbind1.Sequence), 1);
  EXPECT_EQ(host.notes, (std::vector<Note>{{"Offline", ""}}));
  EXPECT_EQ(pool->CurrentState(), Session::State::Offline);
}

TEST_F(SessionPoolTest, MetricsLabelEachSampleWithItsSession) {
  make(settings(2));
  bindAll();
  const std::string page = pool->MetricsText();
  EXPECT_THAT(page, HasSubstr("talvo_window_size{session=\"0\"} 10\n"));
  // The session label counts from 0, unlike the warnings, which count from 1. The value 10 is the
  // window that settings() gives by default.
  EXPECT_THAT(page, HasSubstr("talvo_window_size{session=\"1\"} 10\n"));
  EXPECT_THAT(page, HasSubstr("talvo_link_state{link=\"0\",bind=\"transceiver\",state=\"bound\","
                              "engine=\"smsc.example:2775\",session=\"1\"} 1\n"));
  const auto help = page.find("# HELP talvo_window_size");
  EXPECT_NE(help, std::string::npos);
  // Samples of several sessions share one HELP line for each metric. Searching again from just
  // past the first match must find nothing.
  EXPECT_EQ(page.find("# HELP talvo_window_size", help + 1), std::string::npos) << "once";
}

TEST_F(SessionPoolTest, OneSessionServesItsOwnMetricsUnlabelled) {
  make(settings(1));
  EXPECT_EQ(pool->MetricsText(), pool->At(0).MetricsText());
}

// Two sessions given two engines: the account's binds belong on one.
class SessionPoolEngines : public SessionPoolTest {
 protected:
  static constexpr const char* kFirst = "first.example:2775";
  static constexpr const char* kSecond = "second.example:2776";
  SessionPoolEngines() {
    SessionSettings s = settings(2);
    // The clock moves by as much as 31 s here and no test answers an enquire_link, so the interval
    // is set to zero.
    s.EnquireLinkInterval = 0ms;
    s.Servers = {{"first.example", 2775}, {"second.example", 2776}};
    s.ServersReturn = 30s;
    make(s);
  }
  // The first session on the second engine, the first engine having
  // refused its connection, and the other bound beside it.
  void firstOnSecond() {
    pool->Connect(now);
    pool->OpenFailed("Connection refused", now, 0);
    // The first session moves to the next engine as soon as the connection fails, without a Tick.
    // A failed ASSERT in this helper only leaves the helper; the calling test carries on.
    ASSERT_EQ(openedLast(0), kSecond);
    bind(0);
    ASSERT_EQ(openedLast(1), kSecond) << "the other binds where the first is";
    bind(1);
    ASSERT_EQ(pool->Bound(), 2u);
  }
};

TEST_F(SessionPoolEngines, WhenTheFirstFailsOverTheOtherFollowsOnceTheFirstIsBound) {
  bindAll();
  ASSERT_EQ(openedLast(1), kFirst);
  pool->Lost("reset by peer", now, 0);
  EXPECT_EQ(pool->At(1).CurrentState(), Session::State::Online)
      << "it stays bound while the first is not";
  now += 2s;  // past the first reconnect's pause
  pool->Tick(now);
  ASSERT_EQ(openedLast(0), kSecond);
  bind(0);
  // The second session unbinds only now that the first is bound elsewhere. Had it left earlier,
  // the account would have had no session bound during the failover.
  ASSERT_TRUE(answerUnbind(1)) << "the other leaves the first engine";
  EXPECT_EQ(openedLast(1), kSecond);
  bind(1);
  EXPECT_EQ(pool->Bound(), 2u);
  EXPECT_EQ(pool->CurrentState(), Session::State::Online);
}

TEST_F(SessionPoolEngines, WhenTheFirstGoesBackTheOtherGoesBackWithIt) {
  firstOnSecond();
  // 31 s is just past the 30 s of ServersReturn. Only the first session acts on that timer; the
  // second moves after the first has bound again.
  now += 31s;
  pool->Tick(now);
  ASSERT_TRUE(answerUnbind(0)) << "the first goes back after servers_return_s";
  EXPECT_EQ(pool->At(1).CurrentState(), Session::State::Online) << "no return of its own";
  ASSERT_EQ(openedLast(0), kFirst);
  bind(0);
  ASSERT_TRUE(answerUnbind(1));
  EXPECT_EQ(openedLast(1), kFirst);
  bind(1);
  EXPECT_EQ(pool->Bound(), 2u);
  const auto moved = std::count_if(host.notes.begin(), host.notes.end(), [](const Note& n) {
    return n.Data.find("Going to the message engine of the account's first session, " +
                       std::string(kFirst)) == 0;
  });
  EXPECT_EQ(moved, 1) << ::testing::PrintToString(host.notes);
}

TEST_F(SessionPoolEngines, AnotherSessionsLostLinkReconnectsToTheFirstsEngine) {
  firstOnSecond();
  pool->Lost("reset by peer", now, 1);
  now += 2s;  // past the first reconnect's pause
  pool->Tick(now);
  EXPECT_EQ(openedLast(1), kSecond) << "not the next on its own list";
  bind(1);
  EXPECT_EQ(pool->Bound(), 2u);
  now += 31s;
  pool->Tick(now);
  // More than 30 s have passed, but the first session's own unbind is left unanswered here, so it
  // has not moved and the second has nothing to follow.
  EXPECT_FALSE(answerUnbind(1)) << "it goes back only with the first";
}

// What was sent on the other before it moves is answered there; what
// waits goes with it.
TEST_F(SessionPoolEngines, AMoveLosesNoMessage) {
  bindAll();
  submit("a");
  submit("b");
  const auto sent = submitsOn(1);
  ASSERT_EQ(sent.size(), 1u);
  pool->Lost("reset by peer", now, 0);
  now += 2s;  // past the first reconnect's pause
  pool->Tick(now);
  bind(0);
  // The unanswered submit_sm holds back the unbind. Unbinding now would leave the message's fate
  // unknown; once accept() answers it, the unbind goes out.
  EXPECT_FALSE(answerUnbind(1)) << "its answer is awaited first";
  accept(sent[0], 1, "m1");
  ASSERT_TRUE(answerUnbind(1));
  bind(1);
  for (const Note& n : host.notes) EXPECT_NE(n.Type, "SubmitFailed") << n;
}

}  // namespace
