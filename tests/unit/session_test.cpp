// The SMPP session state machine, driven by hand: bytes in, bytes out, and a
// clock that moves only when the test says so.

#include "transport/smpp/session.h"

#include <algorithm>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/unit/session_fixture.h"
#include "transport/smpp/sequence_counter.h"
#include "transport/smpp/smpp_status.h"

namespace {

using namespace smpp;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using session_fixture::Note;
using session_fixture::SessionRig;

// Next() counts up by one, and the number after 0x7FFFFFFF is 1, so a long-lived session goes
// round without ever using 0 or a number with the top bit set.
TEST(SequenceNumbers, RunFromOneToTheLargestAndWrapToOne) {
  SequenceCounter fresh;
  EXPECT_EQ(fresh.Next(), 1u) << "0 is never used";
  EXPECT_EQ(fresh.Next(), 2u);
  // The argument is the number taken as already used: seeded with 0x7FFFFFFE, the first Next()
  // gives 0x7FFFFFFF, the largest there is, and the second has to wrap.
  SequenceCounter late(0x7FFFFFFE);
  EXPECT_EQ(late.Next(), 0x7FFFFFFFu);
  EXPECT_EQ(late.Next(), 1u) << "the top bit is never set";
  EXPECT_EQ(late.Last(), 1u);
}

// Inherits the rig as well as the gtest fixture, so that tests use its session, host, now, feed()
// and written() directly. The settings go in through the constructor because the rig builds its
// session from them, so a derived fixture has to choose them there.
class SessionTest : public ::testing::Test, protected SessionRig {
 protected:
  // The default has to name SessionTest::settings: inside the parameter list the plain name
  // already means the parameter. The function is static because it runs before there is an object.
  explicit SessionTest(const SessionSettings& settings = SessionTest::settings())
      : SessionRig(settings) {}
  // A window of three is small enough for a handful of messages to fill it. Tests that count what
  // was sent at once rely on this number, so changing it changes what they expect.
  static SessionSettings settings() {
    SessionSettings s;
    s.Window = 3;
    return s;
  }

  // Takes the session through the shortest login: connect, connection open, bind sent, bind
  // answered. The ASSERTs leave only this helper when they fail, not the test that called it.
  void goOnline() {
    session.Connect(now);
    session.Opened(now);
    // written() hands back what went out since it was last called. Tests lean on that: an empty
    // result means nothing new, and what a call returns is gone for the next one.
    const auto bind = written();
    ASSERT_EQ(bind.size(), 1u);
    ASSERT_EQ(bind[0].CommandId, kBindTransceiver);
    EXPECT_EQ(bind[0].SystemId, "admin");
    EXPECT_EQ(bind[0].Password, "pw");
    // The answer has to carry the bind's own sequence number, since that is how the session finds
    // the request it belongs to.
    feed(HeaderOnly(kBindTransceiverResp, bind[0].Sequence));
    ASSERT_EQ(session.CurrentState(), Session::State::Online);
    // Drops the notes of the login itself, so that a test can compare the whole list with what its
    // own steps caused.
    host.notes.clear();
  }
};

// What a deliver_sm brings the owner is answered once the owner has handled
// it: a program that dies first gets it again from the SMSC.
class AckAfterHandling : public SessionTest {
 protected:
  Pdu incoming(std::uint32_t sequence, const std::string& text = "hi") {
    Pdu d = HeaderOnly(kDeliverSm, sequence);
    d.SourceAddr = "4915112345678";
    d.ShortMessage = text;
    return d;
  }
  // Takes everything written since the last look and keeps only the deliver_sm_resp numbers, in
  // the order sent. Other PDUs, such as an enquire_link that fell due on the way, are dropped, so
  // a test that cares about them must not read the output through this.
  std::vector<std::uint32_t> answeredSequences() {
    std::vector<std::uint32_t> seqs;
    for (const Pdu& p : written()) {
      if (p.CommandId == kDeliverSmResp) seqs.push_back(p.Sequence);
    }
    return seqs;
  }
};

TEST_F(AckAfterHandling, AnsweredOnlyOnceHandledInWhateverOrderTheOwnerFinishes) {
  goOnline();
  feed(incoming(40));
  feed(incoming(41));
  ASSERT_EQ(host.incoming.size(), 2u);
  ASSERT_EQ(host.awaiting.size(), 2u);
  EXPECT_TRUE(answeredSequences().empty()) << "nothing answered before it was handled";
  // The second message is finished first, and its answer goes out alone: 41 does not wait for 40.
  session.Handled(host.awaiting[1], now);
  EXPECT_EQ(answeredSequences(), std::vector<std::uint32_t>{41});
  // The output is not read after this call, so a second answer to 41 would show up in the next
  // list, which must hold 40 alone.
  session.Handled(host.awaiting[1], now);  // told twice: answered once
  session.Handled(host.awaiting[0], now);
  EXPECT_EQ(answeredSequences(), std::vector<std::uint32_t>{40});
  session.Handled(999, now);  // unknown: nothing
  EXPECT_TRUE(answeredSequences().empty());
}

// Here the owner is given nothing, so it has no token to call Handled() with. The session must
// answer by itself, or the SMSC would wait in vain.
TEST_F(AckAfterHandling, WhatBringsNothingIsAnsweredAtOnce) {
  goOnline();
  Pdu part = incoming(50);
  part.EsmClass = kEsmUdhi;
  // A user data header of five octets after its length: concatenation with an 8-bit reference,
  // reference 7, two parts, this is part 1. The explicit length 6 is needed because the header
  // holds a zero octet, at which a plain C string would end.
  part.ShortMessage = std::string("\x05\x00\x03\x07\x02\x01", 6) + "first half";
  feed(part);
  Pdu unknownReceipt = HeaderOnly(kDeliverSm, 51);
  unknownReceipt.EsmClass = kEsmDeliveryReceipt;
  unknownReceipt.ShortMessage = "id:NOPE sub:001 dlvrd:001 stat:DELIVRD err:000 text:";
  feed(unknownReceipt);
  EXPECT_TRUE(host.awaiting.empty());
  EXPECT_EQ(answeredSequences(), (std::vector<std::uint32_t>{50, 51}))
      << "a part of a message still incomplete, a receipt for no message we know";
}

TEST_F(AckAfterHandling, AnAnswerForALostConnectionIsNotSentOnTheNextOne) {
  goOnline();
  feed(incoming(60));
  session.Lost("reset", now);
  // The first pause before a reconnect is at most 1 s, so two minutes later this Tick opens a new
  // connection, and Opened() then makes the session bind again.
  session.Tick(now + 2min);
  session.Opened(now + 2min);
  const auto bind = written();
  ASSERT_EQ(bind.size(), 1u);
  feed(HeaderOnly(kBindTransceiverResp, bind[0].Sequence));
  // The token belongs to a deliver_sm of the old connection. Its sequence number means nothing on
  // the new one, where an answer with number 60 would match no request of the SMSC's.
  session.Handled(host.awaiting.at(0), now + 2min);
  EXPECT_TRUE(answeredSequences().empty()) << "the SMSC delivers it again on this connection";
}

// A stuck owner is not waited for past the response timeout: the SMSC would
// drop the link. It is answered then, and the owner told, once.
TEST_F(AckAfterHandling, AStuckOwnerIsToldOnceAndTheSmscAnsweredAtTheTimeout) {
  goOnline();
  feed(incoming(70));
  feed(incoming(71));
  ASSERT_TRUE(session.NextDeadline());
  // The host sleeps until NextDeadline(), so it must not lie beyond the moment the answer is due.
  // It may be earlier, as here, where the keep-alive falls due at 30 s.
  EXPECT_LE(*session.NextDeadline(), now + 60s);
  // This jump also makes the keep-alive due, which answeredSequences() filters out. Sent at 59 s,
  // the enquire_link still has time for its answer when the clock reaches 60 s, so the link holds.
  session.Tick(now + 59s);
  EXPECT_TRUE(answeredSequences().empty());
  session.Tick(now + 60s);
  EXPECT_EQ(answeredSequences(), (std::vector<std::uint32_t>{70, 71}));
  // Two messages were overdue, 70 and 71, but the owner is told in one note.
  ASSERT_EQ(host.notes.size(), 1u);
  EXPECT_EQ(host.notes[0].Type, "Error");
  EXPECT_THAT(host.notes[0].Data, ::testing::HasSubstr("has not handled an incoming message"));
  session.Handled(host.awaiting[0], now + 61s);  // late: already answered
  EXPECT_TRUE(answeredSequences().empty());
}

class ImmediateAck : public SessionTest {
 protected:
  // The settings go through SessionTest's constructor because the session is built there; changing
  // them in this body would be too late.
  ImmediateAck() : SessionTest(immediate()) {}
  static SessionSettings immediate() {
    // Starts from the common settings, so the window of three stays and only the moment of
    // answering differs.
    SessionSettings s = settings();
    s.AckAfterHandling = false;
    return s;
  }
};

TEST_F(ImmediateAck, AnsweredAsSoonAsRead) {
  goOnline();
  Pdu d = HeaderOnly(kDeliverSm, 80);
  d.ShortMessage = "hi";
  feed(d);
  EXPECT_EQ(host.incoming.size(), 1u);
  // The message reaches the owner without a token: it is answered already, so there is nothing
  // left for Handled() to release.
  EXPECT_TRUE(host.awaiting.empty());
  const auto answered = written();
  ASSERT_EQ(answered.size(), 1u);
  EXPECT_EQ(answered[0].CommandId, kDeliverSmResp);
}

TEST_F(SessionTest, LoginReportsConnectingThenOnline) {
  session.Connect(now);
  // host.opened counts the connections the session asked for. It is still 1 after the second
  // Connect(), so a repeated call neither opens another nor adds a second Connecting note.
  EXPECT_EQ(host.opened, 1);
  session.Connect(now);  // already connecting: nothing
  EXPECT_EQ(host.opened, 1);
  session.Opened(now);
  const auto bind = written();
  feed(HeaderOnly(kBindTransceiverResp, bind.at(0).Sequence));
  EXPECT_THAT(host.notes, ElementsAre(Note{"Connecting", ""}, Note{"Online", ""}));
}

TEST_F(SessionTest, NoConnectionOrNoBindAnswerInTimeEndsOffline) {
  session.Connect(now);
  // One millisecond before the limit nothing has happened; at exactly 10 s the attempt ends. The
  // limit itself already counts as too late.
  session.Tick(now + 9999ms);
  EXPECT_EQ(session.CurrentState(), Session::State::Opening);
  session.Tick(now + 10s);
  EXPECT_THAT(host.notes,
              ElementsAre(Note{"Connecting", ""},
                          Note{"NoResponse", "No TCP connection to smsc.example:2775 within 10 s"},
                          Note{"Offline", ""}));
  EXPECT_EQ(session.CurrentState(), Session::State::Offline) << "a first connection is not retried";

  // Second half: the connection opens this time and the bind goes unanswered. The session can be
  // connected again after it ended Offline, and the time counts from the new calls.
  host.notes.clear();
  session.Connect(now);
  session.Opened(now);
  session.Tick(now + 10s);
  // Note 0 is Connecting, so the reason stands at 1. It names the bind request, where the first
  // half blamed the TCP connection.
  EXPECT_EQ(host.notes.at(1).Data,
            "No answer to bind_transceiver from smsc.example:2775 within 10 s");
}

TEST_F(SessionTest, KeepAliveAfterSilenceAndLinkLossWithoutAnswer) {
  goOnline();
  session.Tick(now + 29s);
  EXPECT_TRUE(written().empty());
  // The interval runs from the last PDU heard, here the bind's answer at now: silent at 29 s, due
  // at 30 s.
  session.Tick(now + 30s);
  const auto enquire = written();
  ASSERT_EQ(enquire.size(), 1u);
  EXPECT_EQ(enquire[0].CommandId, kEnquireLink);
  // Sent at 30 s and given 10 s for its answer, the enquire_link is overdue at 40 s. The session
  // says what was missing first and then that the link is down.
  session.Tick(now + 40s);
  EXPECT_THAT(host.notes, ElementsAre(Note{"NoResponse", "No answer to enquire_link within 10 s"},
                                      Note{"LinkDown", "No answer to enquire_link within 10 s"}));
  // Once the session has been online a lost link is retried, unlike a first connection that fails,
  // which ends Offline.
  EXPECT_EQ(session.CurrentState(), Session::State::WaitingToReconnect);
}

TEST_F(SessionTest, AnsweredKeepAliveKeepsTheLink) {
  goOnline();
  session.Tick(now + 30s);
  feed(HeaderOnly(kEnquireLinkResp, written().at(0).Sequence));
  // 45 s is past the 40 s at which an unanswered enquire_link would have cost the link, so the
  // answer must have been counted.
  session.Tick(now + 45s);
  EXPECT_TRUE(host.notes.empty());
  EXPECT_EQ(session.CurrentState(), Session::State::Online);
}

TEST_F(SessionTest, ReconnectBackoffDoublesWithJitterUpToTheCap) {
  goOnline();
  session.Lost("reset by peer", now);
  EXPECT_THAT(host.notes, ElementsAre(Note{"LinkDown", "reset by peer"}));
  // The full pauses in milliseconds: doubled each time from 1 s, and held at 60 s where doubling
  // 32 s would give 64 s. The last two rows show that it stays at the cap.
  const long long expected[] = {1000, 2000, 4000, 8000, 16000, 32000, 60000, 60000};
  for (const long long full : expected) {
    SCOPED_TRACE(full);
    const auto wait =
        std::chrono::duration_cast<std::chrono::milliseconds>(*session.NextDeadline() - now)
            .count();
    // The jitter takes the pause from the upper half of its range: for 16000 it lies between 8000
    // and 16000 ms. The pause is random, so the test checks bounds and not one value.
    EXPECT_GE(wait, full / 2);
    EXPECT_LE(wait, full);
    // Moves the clock to exactly the deadline the session asked for. Tick() must act at that
    // instant and not only after it, or a host that wakes on time would find nothing done.
    now = *session.NextDeadline();
    host.notes.clear();
    session.Tick(now);
    EXPECT_EQ(host.notes.at(0), (Note{"Connecting", ""}));
    session.OpenFailed("refused", now);  // the attempt fails; try again later
    EXPECT_EQ(host.notes.back(), (Note{"Offline", ""}));
    EXPECT_EQ(session.CurrentState(), Session::State::WaitingToReconnect);
  }
  // Disconnecting during a pause gives up the reconnect as well: without a deadline left, no later
  // Tick() opens a connection behind the owner's back.
  session.Disconnect(now);
  EXPECT_EQ(session.CurrentState(), Session::State::Offline);
  EXPECT_FALSE(session.NextDeadline());
}

TEST_F(SessionTest, WindowBoundsRequestsInFlightAndOrderIsKept) {
  goOnline();
  // Five messages against a window of three: 0, 1 and 2 go out, 3 and 4 stay queued.
  for (int i = 0; i < 5; ++i) session.Submit(message(std::to_string(i)), now);
  auto sent = written();
  ASSERT_EQ(sent.size(), 3u) << "the window holds three";
  EXPECT_EQ(session.Queued(), 2u);
  // The second request is answered first. A place in the window is freed by whichever answer
  // comes, and the note pairs the id with message 1, found by sequence number, not with the oldest
  // one.
  Pdu resp = HeaderOnly(kSubmitSmResp, sent[1].Sequence);
  resp.MessageId = "AB";
  feed(resp);
  EXPECT_THAT(host.notes, ElementsAre(Note{"Submitted", "1;AB"}));
  EXPECT_EQ(written().size(), 1u) << "one answer frees one place";
}

TEST_F(SessionTest, SplitMessageSucceedsOnceWithEveryMessageIdOrFailsOnce) {
  goOnline();
  // The second argument is the number of parts: one SMS id, two submit_sm, each with a sequence
  // number of its own.
  session.Submit(message("9", 2), now);
  auto parts = written();
  ASSERT_EQ(parts.size(), 2u);
  Pdu a = HeaderOnly(kSubmitSmResp, parts[0].Sequence);
  a.MessageId = "M1";
  Pdu b = HeaderOnly(kSubmitSmResp, parts[1].Sequence);
  b.MessageId = "M2";
  // One part accepted says nothing yet about the message as a whole, so no note comes before the
  // second answer. The note then lists the ids joined by a comma.
  feed(a);
  EXPECT_TRUE(host.notes.empty());
  feed(b);
  EXPECT_THAT(host.notes, ElementsAre(Note{"Submitted", "9;M1,M2"}));

  host.notes.clear();
  session.Submit(message("10", 2), now);
  parts = written();
  // Both parts are refused, but the owner gave one message and hears of one failure, with the
  // status by name and number.
  feed(HeaderOnly(kSubmitSmResp, parts[0].Sequence, ESME_RINVDSTADR));
  feed(HeaderOnly(kSubmitSmResp, parts[1].Sequence, ESME_RINVDSTADR));
  EXPECT_THAT(host.notes, ElementsAre(Note{"SubmitFailed", "10;ESME_RINVDSTADR (0x0000000B)"}));
}

// The journal hears of each message from hand-over to its reported
// outcome, so that another run can take it over.
class FakeJournal final : public ReceiptJournal {
 public:
  // The number returned here is the record under which the session later calls Accepted() and
  // Settled() for this message. One call covers a message with all its parts, so a split message
  // has one record.
  std::uint64_t Handed(std::string_view smsId, std::size_t parts) override {
    log.push_back("handed " + std::string(smsId) + " " + std::to_string(parts) + " as " +
                  std::to_string(next));
    return next++;
  }
  // Called for each accepted part, in the order the answers come, so a message of two parts gives
  // two lines under one record.
  void Accepted(std::uint64_t record, std::string_view id) override {
    log.push_back("accepted " + std::to_string(record) + " " + std::string(id));
  }
  void Settled(std::uint64_t record) override {
    log.push_back("settled " + std::to_string(record));
  }
  // When false, messages go out without waiting for the journal. When true, the session holds them
  // until the test calls Durable(), which stands for the journal's report that the records are
  // written.
  bool WritesAhead() const override { return writesAhead; }
  void Commit() override { ++commits; }
  // Records are numbered from 100 in hand-over order, which is how the tests know them beforehand:
  // the first message submitted is 100, the next 101.
  std::uint64_t next = 100;
  std::vector<std::string> log;
  bool writesAhead = false;
  int commits = 0;
};

// An engine that answers several messages with one id: no receipt can tell
// them apart, so none is awaited for them (their records go), the user is
// told once a minute at most, and messages with ids of their own are still
// matched.
TEST_F(SessionTest, MessagesGivenOneIdAwaitNoReceiptAndTheOthersStillMatch) {
  FakeJournal journal;
  session.SetJournal(&journal, {});
  goOnline();
  session.Submit(message("split", 2), now);  // records 100, 101, 102
  session.Submit(message("other"), now);
  session.Submit(message("own"), now);
  const auto parts = written();
  // The two parts of "split" and the one of "other" fill the window; "own" has to wait until
  // answers free a place.
  ASSERT_EQ(parts.size(), 3u) << "the window";
  auto answer = [&](std::uint32_t sequence, const char* id) {
    Pdu a = HeaderOnly(kSubmitSmResp, sequence);
    a.MessageId = id;
    feed(a);
  };
  // The first answer with this id looks like any other; only the second shows that the id is
  // shared. What was already awaited under it must then be taken back.
  answer(parts[0].Sequence, "SAME");
  answer(parts[1].Sequence, "SAME");  // the split message's own second part
  answer(parts[2].Sequence, "SAME");  // another message
  const auto last = written();
  ASSERT_EQ(last.size(), 1u);
  answer(last[0].Sequence, "OWN1");
  // "split" and "other" were both accepted, yet neither is awaited: a receipt for SAME could mean
  // either one.
  EXPECT_EQ(session.Receipts().Size(), 1u) << "only the message with an id of its own";
  // Looks each line up instead of comparing the whole log, so the order in which the two records
  // go is left open.
  for (const char* record : {"settled 100", "settled 101"}) {
    EXPECT_NE(std::find(journal.log.begin(), journal.log.end(), record), journal.log.end())
        << record << ": its record goes";
  }
  // Time passes a second at a time, the keep-alive answered.
  const auto start = now;
  // Advances now to t seconds after start, one second per Tick, so that nothing falls due unseen
  // in a jump. It has to answer each enquire_link, or the link would be lost after 40 s. It also
  // takes all output on the way, so a test must read what it wants before calling it.
  auto until = [&](std::chrono::seconds t) {
    while (now < start + t) {
      now += 1s;
      session.Tick(now);
      for (const Pdu& p : written()) {
        if (p.CommandId == kEnquireLink) feed(HeaderOnly(kEnquireLinkResp, p.Sequence));
      }
    }
  };
  const auto errors = [&] {
    return std::count_if(host.notes.begin(), host.notes.end(),
                         [](const Note& n) { return n.Type == "Error"; });
  };
  // The error comes by way of Tick() and not necessarily with the answer that caused it. All the
  // repeats seen so far are told in a single note.
  until(2s);
  EXPECT_EQ(errors(), 1);
  session.Submit(message("later"), now);
  // A repeat of an id seen before is held back until a minute has passed since the last error, not
  // dropped: it is what the second error tells.
  answer(written().at(0).Sequence, "SAME");  // repeated again, within the minute
  until(30s);
  EXPECT_EQ(errors(), 1) << "at most one line a minute";
  // The first error came within the first 2 s, so the next may come at about 62 s. At 70 s it must
  // be there, and only one more.
  until(70s);
  EXPECT_EQ(errors(), 2);
  // Shows that dropping the shared id left the others alone: the receipt for OWN1 still finds the
  // SMS id "own".
  Pdu receipt = HeaderOnly(kDeliverSm, 9);
  receipt.EsmClass = kEsmDeliveryReceipt;
  receipt.ShortMessage = "id:OWN1 sub:001 dlvrd:001 stat:DELIVRD err:000 text:";
  feed(receipt);
  ASSERT_EQ(host.receipts.size(), 1u);
  EXPECT_EQ(host.receipts[0].SmsId, "own");
}

// A journal that writes ahead: no submit_sm leaves before its message's
// record is written, and those whose records are go together, in order.
TEST_F(SessionTest, WithAJournalThatWritesAheadMessagesWaitForTheirRecords) {
  FakeJournal journal;
  journal.writesAhead = true;
  session.SetJournal(&journal, {});
  goOnline();
  session.Submit(message("1"), now);  // record 100
  session.Submit(message("2"), now);  // 101
  session.Submit(message("3"), now);  // 102
  EXPECT_TRUE(written().empty()) << "nothing before its record is written";
  // Durable() takes the highest record written, and everything up to it may go: 101 releases 100
  // as well, while 102 still waits.
  session.Durable(101, now);
  auto out = written();
  ASSERT_EQ(out.size(), 2u) << "the first two together";
  session.Durable(101, now);
  EXPECT_TRUE(written().empty()) << "told again: nothing more";
  // Only message 3 is left to release, so exactly one more PDU goes.
  session.Durable(102, now);
  EXPECT_EQ(written().size(), 1u);
  // Lost before its record was written: told failed once, never sent.
  session.Submit(message("4"), now);  // 103
  // Messages 1 to 3 were sent and not answered, so the loss leaves their outcome unknown. Message
  // 4 never left, so it can be told as failed for certain.
  session.Lost("reset", now);
  // The journal may report a record after the link has gone. The message has been told as failed
  // by then, so sending it now would contradict that.
  session.Durable(103, now);
  EXPECT_TRUE(written().empty());
  // Counts only the notes for message 4, since the loss brings others too. rfind with position 0
  // tests whether the data begins with "4;".
  EXPECT_EQ(std::count_if(host.notes.begin(), host.notes.end(),
                          [](const Note& n) {
                            return n.Type == "SubmitFailed" && n.Data.rfind("4;", 0) == 0;
                          }),
            1);
}

TEST_F(SessionTest, TheJournalFollowsEachMessageUntilItsOutcomeIsReported) {
  FakeJournal journal;
  session.SetJournal(&journal, {});
  goOnline();
  session.Submit(message("9", 2), now);
  session.Submit(message("10"), now);
  const auto parts = written();
  Pdu a = HeaderOnly(kSubmitSmResp, parts[0].Sequence);
  a.MessageId = "M1";
  Pdu b = HeaderOnly(kSubmitSmResp, parts[1].Sequence);
  b.MessageId = "M2";
  // The second part is answered first, and the journal is told in that order: M2 before M1, both
  // under record 100.
  feed(b);
  feed(a);
  // A refused message has its outcome at once, and no receipt will follow, so record 101 is
  // settled without waiting for anything else.
  feed(HeaderOnly(kSubmitSmResp, parts[2].Sequence, ESME_RINVDSTADR));
  for (const char* id : {"M1", "M2"}) {
    Pdu receipt = HeaderOnly(kDeliverSm, 7);
    receipt.EsmClass = kEsmDeliveryReceipt;
    receipt.ShortMessage =
        std::string("id:") + id + " sub:001 dlvrd:001 stat:DELIVRD err:000 text:";
    feed(receipt);
  }
  EXPECT_THAT(journal.log, ElementsAre("handed 9 2 as 100", "handed 10 1 as 101", "accepted 100 M2",
                                       "accepted 100 M1", "settled 101"))
      << "the told message's record stays until the owner has handled its receipt: a program "
         "that dies first finds it when the engine sends the receipt again";
  // Without this check an empty list would let the loop below pass without handling anything.
  ASSERT_FALSE(host.awaiting.empty());
  // Handling the receipt does two things together: it settles record 100 and lets the
  // deliver_sm_resp go.
  for (const auto token : host.awaiting) session.Handled(token, now);
  EXPECT_EQ(journal.log.back(), "settled 100");
  const auto answers = written();
  ASSERT_FALSE(answers.empty());
  EXPECT_EQ(answers.back().CommandId, kDeliverSmResp) << "answered with it, not before";
}

// With a journal that writes ahead, a receipt's answer waits until its
// record's settlement is written: a program killed between the two leaves
// a settled record, and the receipt the engine sends again is a repeat.
// Answered first, a kill before the write left the record of a told
// message, and no receipt ever came again to settle it.
TEST_F(SessionTest, AReceiptIsAnsweredOnceItsRecordsSettlementIsWritten) {
  FakeJournal journal;
  journal.writesAhead = true;
  session.SetJournal(&journal, {});
  goOnline();
  session.Submit(message("9"), now);  // record 100
  // The submission itself also waits for its record here, so the test must report 100 as written
  // before there is anything to answer.
  session.Durable(100, now);
  const auto parts = written();
  ASSERT_EQ(parts.size(), 1u);
  Pdu accepted = HeaderOnly(kSubmitSmResp, parts[0].Sequence);
  accepted.MessageId = "M1";
  feed(accepted);
  Pdu receipt = HeaderOnly(kDeliverSm, 7);
  receipt.EsmClass = kEsmDeliveryReceipt;
  receipt.ShortMessage = "id:M1 sub:001 dlvrd:001 stat:DELIVRD err:000 text:";
  feed(receipt);
  ASSERT_FALSE(host.awaiting.empty());
  for (const auto token : host.awaiting) session.Handled(token, now);
  // Settled() is called as soon as the owner has handled the receipt, but with this journal that
  // is only the request to write. The answer waits for SettlesWritten().
  EXPECT_EQ(journal.log.back(), "settled 100");
  EXPECT_TRUE(written().empty()) << "answered before its settlement was written";
  // The answer is tied to its own record: news of 101 must not release the receipt held for 100.
  session.SettlesWritten({101});
  EXPECT_TRUE(written().empty()) << "another record's settlement";
  session.SettlesWritten({100});
  const auto answers = written();
  ASSERT_EQ(answers.size(), 1u);
  EXPECT_EQ(answers[0].CommandId, kDeliverSmResp);
  EXPECT_EQ(answers[0].Sequence, 7u);
  session.SettlesWritten({100});
  EXPECT_TRUE(written().empty()) << "answered once";
}

// Some engines send incoming messages and receipts as data_sm: each is
// answered with its own kind of response, carrying the empty message_id it
// must, only once the owner has handled it, and a receipt's record goes
// with its answer, as for deliver_sm.
TEST_F(SessionTest, DataSmAndDeliverSmAreEachAnsweredWithTheirOwnResponseOnceHandled) {
  FakeJournal journal;
  session.SetJournal(&journal, {});
  goOnline();
  session.Submit(message("9"), now);   // record 100
  session.Submit(message("10"), now);  // 101
  const char* ids[] = {"M1", "M2"};
  // The ids are dealt out in the order the messages went: M1 to "9" with record 100, M2 to "10"
  // with record 101. The rows below rely on that pairing.
  for (std::size_t i = 0; const Pdu& p : written()) {
    Pdu accepted = HeaderOnly(kSubmitSmResp, p.Sequence);
    accepted.MessageId = ids[i++];
    feed(accepted);
  }
  // Builds the same message as either command. The text of a data_sm travels in the
  // message_payload TLV, as that PDU has no short_message field; a deliver_sm carries it in
  // short_message.
  auto request = [](std::uint32_t command, std::uint32_t sequence, std::string text, bool receipt) {
    Pdu pdu = HeaderOnly(command, sequence);
    pdu.SourceAddr = "4915112345678";
    pdu.EsmClass = receipt ? kEsmDeliveryReceipt : 0;
    if (command == kDataSm) {
      pdu.Tlvs.push_back({kTagMessagePayload, std::move(text)});
    } else {
      pdu.ShortMessage = std::move(text);
    }
    return pdu;
  };
  // clang-format off
  const struct { std::uint32_t command, sequence; const char* text; bool receipt; } rows[] = {
      {kDeliverSm, 40, "hi", false},
      {kDataSm, 41, "hello", false},
      {kDataSm, 42, "id:M1 sub:001 dlvrd:001 stat:DELIVRD err:000 text:", true},
      {kDeliverSm, 43, "id:M2 sub:001 dlvrd:001 stat:DELIVRD err:000 text:", true},
  };
  // clang-format on
  for (const auto& row : rows) feed(request(row.command, row.sequence, row.text, row.receipt));
  ASSERT_EQ(host.incoming.size(), 2u);
  ASSERT_EQ(host.receipts.size(), 2u);
  // One token for each of the four PDUs, in the order they came, so awaiting[i] belongs to
  // rows[i].
  ASSERT_EQ(host.awaiting.size(), std::size(rows));
  EXPECT_TRUE(written().empty()) << "nothing answered before it was handled";
  EXPECT_EQ(std::count(journal.log.begin(), journal.log.end(), "settled 100"), 0)
      << "a receipt's record stays until it is answered";
  // Handled last first: each answered as it is handled, with its own kind.
  for (std::size_t i = std::size(rows); i-- > 0;) {
    SCOPED_TRACE(rows[i].sequence);
    // Going from the last row to the first shows that each token releases its own answer: 43 goes
    // first, though 40 came first.
    session.Handled(host.awaiting[i], now);
    const auto answers = written();
    ASSERT_EQ(answers.size(), 1u);
    // A response's command id is the request's with the top bit set, so one expression serves both
    // commands.
    EXPECT_EQ(answers[0].CommandId, rows[i].command | kResponseBit);
    EXPECT_EQ(answers[0].Sequence, rows[i].sequence);
    EXPECT_EQ(answers[0].MessageId, "");
    // Sixteen octets of header and one zero for the empty id. An answer of 16 octets would lack a
    // field the PDU must have.
    EXPECT_EQ(Encode(answers[0]).size(), 17u) << "the header and message_id's one NUL";
    // Row 2 is the receipt for M1, the id given to the message with record 100.
    if (i == 2) {
      EXPECT_EQ(journal.log.back(), "settled 100") << "settled with its answer";
    }
  }
  // One the owner never handles is answered with its own kind at the timeout.
  feed(request(kDataSm, 70, "late", false));
  session.Tick(now + 60s);
  auto overdue = written();
  // After 60 s of silence the keep-alive is due as well, so its enquire_link is taken out before
  // the answers are counted.
  std::erase_if(overdue, [](const Pdu& p) { return p.CommandId == kEnquireLink; });
  ASSERT_EQ(overdue.size(), 1u);
  EXPECT_EQ(overdue[0].CommandId, kDataSmResp);
  EXPECT_EQ(overdue[0].Sequence, 70u);
}

// What an earlier run left is taken over once online: its receipts are
// matched under the original SMS ids; a message the SMSC never answered is
// reported once as of unknown outcome and not sent again.
TEST_F(SessionTest, AnEarlierRunsMessagesAreTakenOverOnceOnline) {
  FakeJournal journal;
  // Makes a message of two parts as an earlier run left it, handed over an hour ago. The ids given
  // are those of the parts the SMSC had accepted by then.
  auto stored = [&](std::uint64_t record, const char* smsId, std::vector<std::string> ids) {
    StoredMessage m;
    m.Record = record;
    m.SmsId = smsId;
    m.Parts = 2;
    m.PartIds = std::move(ids);
    m.HandedOver = wallNow - 1h;
    return m;
  };
  std::vector<StoredMessage> earlier;
  earlier.push_back(stored(7, "old-1", {"A1", "A2"}));
  // One id for two parts: the other part was never answered, so the outcome of old-2 can't be
  // known. old-1 has both ids and can still get its receipts.
  earlier.push_back(stored(8, "old-2", {"B1"}));
  session.SetJournal(&journal, std::move(earlier));
  auto unknownReports = [&] {
    std::size_t n = 0;
    for (const auto& note : host.notes) {
      n += note == Note{"Error", OutcomeUnknown("old-2")};
    }
    return n;
  };
  // Completes a login for a connection opened at the given time. It takes the first PDU written as
  // the bind, so any earlier output must have been read.
  auto online = [&](Clock::time_point at) {
    session.Opened(at);
    feed(HeaderOnly(kBindTransceiverResp, written().at(0).Sequence));
    ASSERT_EQ(session.CurrentState(), Session::State::Online);
  };
  session.Connect(now);
  online(now);
  EXPECT_EQ(unknownReports(), 1u);
  EXPECT_TRUE(written().empty()) << "nothing is sent again";
  // The receipts come in the reverse order of the parts. The message is told once, when both are
  // in.
  for (const char* id : {"A2", "A1"}) {
    Pdu receipt = HeaderOnly(kDeliverSm, 7);
    receipt.EsmClass = kEsmDeliveryReceipt;
    receipt.ShortMessage =
        std::string("id:") + id + " sub:001 dlvrd:001 stat:DELIVRD err:000 text:";
    feed(receipt);
  }
  ASSERT_EQ(host.receipts.size(), 1u);
  EXPECT_EQ(host.receipts[0], (ReceiptReport{"old-1", DeliveryOutcome::Delivered}));
  // HandedOver is a time on the wall clock while Since is compared with the session's own clock,
  // so the age has to be carried from one to the other. Starting afresh would make the message
  // look new.
  EXPECT_GE(now - host.receipts[0].Since, 1h) << "its age kept";
  for (const auto token : host.awaiting) session.Handled(token, now);  // its record goes now
  // Record 8 goes when its unknown outcome is told, at take-over; record 7 only after its receipt
  // was handled. Nothing is handed over or accepted anew.
  EXPECT_THAT(journal.log, ElementsAre("settled 8", "settled 7"));

  // A reconnect takes over nothing again.
  session.Lost("reset", now);
  session.Tick(now + 2min);
  // The earlier messages are taken over by the first login only. If they were kept for each one,
  // old-2 would be reported again here.
  online(now + 2min);
  EXPECT_EQ(unknownReports(), 1u);
}

// A journal shared by the account's programs matches receipts itself: the
// session hands it every receipt, tells what comes back, and answers the
// deliver_sm once that is handled.
class FakeSharedJournal final : public ReceiptJournal {
 public:
  std::uint64_t Handed(std::string_view, std::size_t) override { return ++records; }
  void Accepted(std::uint64_t record, std::string_view id) override {
    accepted.push_back(std::to_string(record) + " " + std::string(id));
  }
  void Settled(std::uint64_t record) override { settled.push_back(record); }
  // Makes the session leave the matching to Resolve() and await no receipts itself.
  bool Shared() const override { return true; }
  // Only notes the question. The decision comes later, when the test calls Resolved() with the
  // same token, which is how the session finds the deliver_sm that is waiting for it.
  std::uint64_t Resolve(std::string_view id, DeliveryOutcome outcome, std::string_view,
                        std::uint64_t token) override {
    asked.push_back({std::string(id), outcome, token});
    return asked.size();
  }
  struct Asked {
    std::string Id;
    DeliveryOutcome Outcome;
    std::uint64_t Token;
  };
  std::uint64_t records = 0;
  std::vector<std::string> accepted;
  std::vector<std::uint64_t> settled;
  std::vector<Asked> asked;
};

TEST_F(SessionTest, WithASharedJournalReceiptsAreDecidedThereAndToldOnce) {
  FakeSharedJournal journal;
  session.SetJournal(&journal, {});
  goOnline();
  session.Submit(message("9"), now);
  Pdu accepted = HeaderOnly(kSubmitSmResp, written().at(0).Sequence);
  accepted.MessageId = "M1";
  feed(accepted);
  EXPECT_EQ(journal.accepted, std::vector<std::string>{"1 M1"});
  EXPECT_TRUE(journal.settled.empty()) << "accepted, its receipt still to come";
  // The shared journal was told of M1 and will recognise its receipt; awaiting it here too could
  // tell it twice.
  EXPECT_EQ(session.Receipts().Size(), 0u) << "not awaited here";

  auto receipt = [&](std::uint32_t sequence, const char* id) {
    Pdu r = HeaderOnly(kDeliverSm, sequence);
    r.EsmClass = kEsmDeliveryReceipt;
    r.ShortMessage = std::string("id:") + id + " sub:001 dlvrd:001 stat:DELIVRD err:000 text:";
    feed(r);
  };
  // All three are handed to the journal, including those the session could tell are not its own:
  // it can't know which program sent the message.
  receipt(40, "M1");  // ours
  receipt(41, "X7");  // another program's
  receipt(42, "??");  // nobody's
  ASSERT_EQ(journal.asked.size(), 3u);
  EXPECT_EQ(journal.asked[0].Id, "M1");
  EXPECT_EQ(journal.asked[0].Outcome, DeliveryOutcome::Delivered);
  EXPECT_TRUE(written().empty()) << "answered once decided and handled";

  // From here the test plays the journal: the token goes back as it came, with a report when the
  // message is known. Without a report, as for the last one, the id from the receipt is given for
  // the note.
  ResolvedReceipt ours{journal.asked[0].Token, ReceiptReport{"9", DeliveryOutcome::Delivered}, {}};
  ResolvedReceipt theirs{
      journal.asked[1].Token, ReceiptReport{"other-5", DeliveryOutcome::Delivered}, {}};
  ResolvedReceipt nobodys{journal.asked[2].Token, std::nullopt, "??"};
  session.Resolved(ours, now);
  session.Resolved(theirs, now);
  session.Resolved(nobodys, now);
  ASSERT_EQ(host.receipts.size(), 2u);
  EXPECT_EQ(host.receipts[1].SmsId, "other-5") << "told under the SMS id the other gave";
  EXPECT_THAT(host.notes.back().Data, ::testing::HasSubstr("unknown message id ??"));
  auto answers = written();
  ASSERT_EQ(answers.size(), 1u) << "the unknown one at once; the others once handled";
  EXPECT_EQ(answers[0].Sequence, 42u);
  for (const auto token : host.awaiting) session.Handled(token, now);
  answers = written();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].Sequence, 40u);
}

// The engine may have taken it: no refusal, and not sent again.
TEST_F(SessionTest, AnUnansweredSubmissionHasAnUnknownOutcomeAfterTheResponseTimeout) {
  goOnline();
  session.Submit(message("5"), now);
  const auto sent = written();
  // The limit is 60 s from the submission: nothing is told at 59 s. The keep-alive sent by this
  // Tick still has until 69 s, so the next one does not lose the link.
  session.Tick(now + 59s);
  EXPECT_TRUE(host.notes.empty());
  session.Tick(now + 60s);
  EXPECT_THAT(host.notes,
              ElementsAre(Note{"Error",
                               "The outcome of SMS ID 5 is unknown: no answer to submit_sm came "
                               "within 60 s; it was not sent again, and may have been delivered"}));
  EXPECT_EQ(session.Queued(), 0u);
  // The keep-alive may be among what was written, so the test looks for submit_sm only and does
  // not ask for silence.
  const auto after = written();
  EXPECT_TRUE(std::none_of(after.begin(), after.end(), [](const Pdu& p) {
    return p.CommandId == kSubmitSm;
  })) << "not sent again";
  // The number belongs to a request already reported as unknown. Its answer changes nothing and
  // does not even bring the warning for an answer to no request of ours.
  Pdu late = HeaderOnly(kSubmitSmResp, sent.at(0).Sequence);
  late.MessageId = "L1";
  feed(late);
  EXPECT_EQ(host.notes.size(), 1u) << "a late answer tells nothing more";
}

TEST_F(SessionTest, ThrottledPartWaitsAPauseThatGrowsThenGoesFirst) {
  goOnline();
  session.Submit(message("1"), now);
  session.Submit(message("2"), now);
  auto sent = written();
  // A throttled part is neither failed nor done: it goes back to be sent again, and sending stops
  // for a while, 100 ms the first time.
  feed(HeaderOnly(kSubmitSmResp, sent[0].Sequence, ESME_RTHROTTLED));
  Pdu second = HeaderOnly(kSubmitSmResp, sent[1].Sequence);
  second.MessageId = "B";
  feed(second);
  EXPECT_TRUE(written().empty()) << "nothing goes during the pause";
  now += 100ms;
  session.Tick(now);
  auto again = written();
  ASSERT_EQ(again.size(), 1u);
  // A repeat goes out under a new sequence number. sent[1] had the last number used, so the next
  // one is exactly one higher.
  EXPECT_EQ(again[0].Sequence, sent[1].Sequence + 1) << "the throttled part goes again first";
  feed(HeaderOnly(kSubmitSmResp, again[0].Sequence, ESME_RTHROTTLED));
  // Throttled a second time, the part waits longer: still held after 150 ms, gone by 200 ms.
  session.Tick(now + 150ms);
  EXPECT_TRUE(written().empty()) << "the second pause is longer";
  session.Tick(now + 200ms);
  EXPECT_EQ(written().size(), 1u);
  EXPECT_THAT(host.notes, ElementsAre(Note{"Submitted", "2;B"}))
      << "throttling alone fails nothing";
}

TEST_F(SessionTest, AWindowThrottledAtOnceWaitsOnePauseNotOnePerPart) {
  goOnline();
  for (int i = 0; i < 3; ++i) session.Submit(message(std::to_string(i)), now);
  // Three refusals arrive at the same moment and count as one. If each lengthened the pause,
  // nothing would go after 100 ms.
  for (const auto& pdu : written()) feed(HeaderOnly(kSubmitSmResp, pdu.Sequence, ESME_RTHROTTLED));
  now += 100ms;
  session.Tick(now);
  EXPECT_EQ(written().size(), 1u) << "the probe goes after the first pause";
}

TEST_F(SessionTest, AfterThrottlingOneProbeGoesUntilTheSmscTakesItThenTheWindowOpens) {
  goOnline();
  for (int i = 0; i < 5; ++i) session.Submit(message(std::to_string(i)), now);
  const auto first = written();  // 0, 1, 2 fill the window of three
  ASSERT_EQ(first.size(), 3u);
  // The SMSC answers out of order: 1 and 0 throttled, 2 taken.
  feed(HeaderOnly(kSubmitSmResp, first[1].Sequence, ESME_RTHROTTLED));
  // Message 0 is throttled after message 1, yet has to go before it: the order kept is that of
  // submission, not that of the answers.
  feed(HeaderOnly(kSubmitSmResp, first[0].Sequence, ESME_RTHROTTLED));
  Pdu ok = HeaderOnly(kSubmitSmResp, first[2].Sequence);
  ok.MessageId = "C";
  // This acceptance is for a message sent before the throttling began. It does not show that the
  // SMSC takes messages again, so it must not open the window.
  feed(ok);
  now += 10s;  // past any pause
  session.Tick(now);
  auto probe = written();
  ASSERT_EQ(probe.size(), 1u) << "one probe while recovering";
  // The probe is refused too, so the session waits again and sends one more, rather than the rest
  // of the window.
  feed(HeaderOnly(kSubmitSmResp, probe[0].Sequence, ESME_RTHROTTLED));
  now += 10s;
  session.Tick(now);
  probe = written();
  ASSERT_EQ(probe.size(), 1u);
  ok.Sequence = probe[0].Sequence;
  // Not ok.MessageId = "A": GCC 12 at -O2 warns falsely (-Wrestrict) on it here.
  ok.MessageId.assign(1, 'A');
  feed(ok);
  const auto rest = written();
  // Message 0 was taken, so 1, 3 and 4 go together and fill the window of three.
  EXPECT_EQ(rest.size(), 3u) << "accepted: the window is open again";
  for (const auto& p : rest) {
    ok.Sequence = p.Sequence;
    ok.MessageId = "x";
    feed(ok);
  }
  // The SMS ids are single digits here, so the first character of each note tells which message it
  // was.
  std::vector<std::string> order;
  for (const auto& n : host.notes) order.push_back(n.Data.substr(0, 1));
  EXPECT_THAT(order, ElementsAre("2", "0", "1", "3", "4"))
      << "the throttled ones in the order given, ahead of the rest";
}

// Answers that come while unbinding are used; a message still unanswered
// when the link goes has an unknown outcome, one never sent has failed.
TEST_F(SessionTest, DisconnectUsesTheAnswersThatComeWhileUnbindingAndTellsTheRestTruly) {
  goOnline();
  session.Submit(message("1"), now);
  session.Submit(message("2"), now);
  session.Submit(message("3"), now);
  session.Submit(message("4"), now);  // the window holds three: this one waits
  const auto sent = written();
  ASSERT_EQ(sent.size(), 3u);
  // The unbind goes at once, ahead of message 4, which stays unsent although an answer could still
  // free a place in the window.
  session.Disconnect(now);
  const auto unbind = written();
  ASSERT_EQ(unbind.size(), 1u);
  EXPECT_EQ(unbind[0].CommandId, kUnbind) << "nothing more is sent once unbinding";
  EXPECT_TRUE(host.notes.empty()) << "nothing is told before the engine has had its say";
  Pdu accepted = HeaderOnly(kSubmitSmResp, sent[0].Sequence);
  accepted.MessageId = "A1";
  feed(accepted);
  feed(HeaderOnly(kSubmitSmResp, sent[1].Sequence, ESME_RINVDSTADR));
  feed(HeaderOnly(kUnbindResp, unbind[0].Sequence));
  // The end comes with unbind_resp. Message 3 was sent and may have arrived, so it is unknown;
  // message 4 never left, so it has failed. Offline is told last, after the fate of each message.
  EXPECT_THAT(
      host.notes,
      ElementsAre(
          Note{"Submitted", "1;A1"}, Note{"SubmitFailed", "2;" + StatusText(ESME_RINVDSTADR)},
          Note{"Error",
               "The outcome of SMS ID 3 is unknown: the program disconnected from the message "
               "engine before it answered; it was not sent again, and may have been delivered"},
          Note{"SubmitFailed", "4;Disconnected from the message engine before it was sent"},
          Note{"Offline", ""}));
  session.Disconnect(now);
  EXPECT_EQ(host.notes.size(), 5u) << "a second disconnect says nothing";
}

TEST_F(SessionTest, UnbindWithoutAnswerClosesAfterItsTimeout) {
  goOnline();
  session.Disconnect(now);
  // The unbind has a limit of its own, 2 s, and running out of it is no error: the owner asked to
  // leave and hears only Offline.
  session.Tick(now + 1999ms);
  EXPECT_TRUE(host.notes.empty());
  session.Tick(now + 2s);
  EXPECT_THAT(host.notes, ElementsAre(Note{"Offline", ""}));
}

TEST_F(SessionTest, RequestsFromTheSmscAreAnswered) {
  goOnline();
  feed(HeaderOnly(kEnquireLink, 41));
  Pdu unknown = HeaderOnly(kSubmitSm, 42);  // an ESME does not take submissions
  feed(unknown);
  const auto answers = written();
  ASSERT_EQ(answers.size(), 2u);
  EXPECT_EQ(answers[0].CommandId, kEnquireLinkResp);
  EXPECT_EQ(answers[0].Sequence, 41u);
  // A request the session does not take is still answered, with generic_nack and "invalid command
  // id", and the link stays up.
  EXPECT_EQ(answers[1].CommandId, kGenericNack);
  EXPECT_EQ(answers[1].CommandStatus, ESME_RINVCMDID);
}

// A split message still waiting for parts when the session ends is told as
// far as it got, and as incomplete: never as if whole.
TEST_F(SessionTest, AnIncompleteSplitMessageAtTheEndIsToldAsIncomplete) {
  goOnline();
  Pdu part = HeaderOnly(kDeliverSm, 70);
  part.SourceAddr = "4915112345678";
  part.DestinationAddr = "100";
  part.EsmClass = kEsmUdhi;
  part.ShortMessage = std::string("\x05\x00\x03\x07\x02\x01", 6) + "first half";
  feed(part);
  EXPECT_TRUE(host.incoming.empty()) << "the second half may still come";
  session.Disconnect(now);
  // The part was answered when it came, so its deliver_sm_resp stands before the unbind in the
  // output. back() picks the unbind.
  feed(HeaderOnly(kUnbindResp, written().back().Sequence));
  ASSERT_EQ(host.incoming.size(), 1u);
  EXPECT_EQ(host.incoming[0].Text, u"first half[part 2 of 2 missing]");
  // Contains is used because the session's end adds a note of its own.
  EXPECT_THAT(host.notes,
              ::testing::Contains(Note{"Warning",
                                       "An incoming message from 4915112345678 to 100 came "
                                       "incomplete (part 1 of 2): the rest had not come when the "
                                       "session ended"}));
}

TEST_F(SessionTest, GarbageFromTheSmscIsALostLink) {
  goOnline();
  // The first four octets give a command_length of 3, less than the 16 of a header. With no
  // believable length the start of the next PDU can't be found, so the link has to be given up.
  session.Received(std::vector<std::uint8_t>{0, 0, 0, 3, 1, 2, 3, 4}, now);
  ASSERT_EQ(host.notes.size(), 1u);
  EXPECT_EQ(host.notes[0].Type, "LinkDown");
  EXPECT_THAT(host.notes[0].Data, HasSubstr("command_length 3"));
}

// Faulty and hostile engines.

TEST_F(SessionTest, AnAnswerOfAnotherCommandNeverAcceptsASubmission) {
  goOnline();
  session.Submit(message("7"), now);
  const auto sent = written();
  // Each of these carries the right sequence number but the wrong command. The number alone must
  // not count, and the submission must stay pending so that its true answer still finds it.
  for (const std::uint32_t wrong : {kEnquireLinkResp, kDeliverSmResp, kBindTransceiverResp}) {
    SCOPED_TRACE(CommandName(wrong));
    feed(HeaderOnly(wrong, sent[0].Sequence));
    ASSERT_EQ(host.notes.size(), 1u);
    EXPECT_EQ(host.notes[0].Type, "Warning");
    EXPECT_THAT(host.notes[0].Data, HasSubstr("answers no request of ours"));
    host.notes.clear();
  }
  Pdu right = HeaderOnly(kSubmitSmResp, sent[0].Sequence);
  right.MessageId = "X1";
  feed(right);
  EXPECT_THAT(host.notes, ElementsAre(Note{"Submitted", "7;X1"})) << "its own answer still counts";
}

// An answer that says OK, with its one field malformed: header and raw body.
std::vector<std::uint8_t> okAnswer(std::uint32_t command, std::uint32_t sequence,
                                   const std::string& body) {
  std::vector<std::uint8_t> bytes = Encode(HeaderOnly(command, sequence));
  // Keeps only the header, so that the body is exactly what the test gives, however malformed.
  bytes.resize(16);
  bytes.insert(bytes.end(), body.begin(), body.end());
  const auto length = static_cast<std::uint32_t>(bytes.size());
  // Writes the new length into command_length, highest octet first. With the body "AB12" the PDU
  // has 20 octets and begins 0, 0, 0, 20; without this the decoder would cut the stream in the
  // wrong place.
  for (int i = 0; i < 4; ++i) bytes[3 - i] = static_cast<std::uint8_t>(length >> (8 * i));
  return bytes;
}

TEST_F(SessionTest, AnOkWhoseMessageIdIsOddIsStillAnAcceptance) {
  goOnline();
  // clang-format off
  const struct {
    const char* why;
    std::string body;
    std::string ids;
  } rows[] = {
      {"a 65-character id",       std::string(65, 'A') + '\0', "7;" + std::string(65, 'A')},
      {"an id without its zero",  "AB12",                       "7;AB12"},
      {"no id at all",            "",                           "7;"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    host.notes.clear();
    session.Submit(message("7"), now);
    const auto sent = written();
    // Goes in as raw octets, since Encode() writes a well-formed id and could not produce these
    // bodies.
    session.Received(okAnswer(kSubmitSmResp, sent.at(0).Sequence, row.body), now);
    ASSERT_FALSE(host.notes.empty());
    // The acceptance must not be lost: told as failed, the message might be sent again by its
    // sender and arrive twice.
    EXPECT_EQ(host.notes.back(), (Note{"Submitted", row.ids}));
    EXPECT_EQ(host.notes.front().Type, "Warning") << "the oddity is told";
  }
  // The 65-character id and AB12 are awaited, the empty one is not: three acceptances, two
  // entries.
  EXPECT_EQ(session.Receipts().Size(), 2u) << "no receipt can match an empty id: not awaited";
}

TEST_F(SessionTest, AnOkBindAnswerWithoutSystemIdLogsIn) {
  session.Connect(now);
  session.Opened(now);
  const auto bind = written();
  // The answer is a bare header without even the zero that ends system_id. Its status is OK, and
  // that is enough to be logged in.
  session.Received(okAnswer(kBindTransceiverResp, bind.at(0).Sequence, ""), now);
  EXPECT_EQ(session.CurrentState(), Session::State::Online);
  EXPECT_EQ(host.notes.back(), (Note{"Online", ""}));
}

TEST_F(SessionTest, TheEnginesUnbindIsAnsweredBeforeTheLinkCloses) {
  goOnline();
  feed(HeaderOnly(kUnbind, 77));
  // The answer has to leave with the close itself, since nothing can be written afterwards. The
  // host keeps those final octets in lastWords, which is why they are decoded from there.
  ASSERT_EQ(host.closed, 1);
  Decoder d;
  d.Feed(host.lastWords);
  const DecodeResult r = d.Next();
  ASSERT_EQ(r.Status, DecodeStatus::Complete);
  EXPECT_EQ(r.Pdu.CommandId, kUnbindResp);
  EXPECT_EQ(r.Pdu.Sequence, 77u);
  EXPECT_EQ(host.notes.back().Type, "LinkDown");
}

TEST_F(SessionTest, ATrickleOfOctetsIsNotLifeAndAPduMustArriveWhole) {
  goOnline();
  const std::vector<std::uint8_t> enquire = Encode(HeaderOnly(kEnquireLink, 5));
  // One octet a second never makes a PDU...
  for (int i = 0; i < 9; ++i) {
    // The octets come 1 s apart from 0 to 8 s, so the link is never quiet for long. The time for
    // the PDU still runs from its first octet and does not start again with each one.
    session.Received(std::span(enquire.data() + i, 1), now);
    now += 1s;
    session.Tick(now);
  }
  EXPECT_TRUE(host.notes.empty());
  // ...and a PDU begun ten seconds ago that is still not whole loses the link.
  session.Received(std::span(enquire.data() + 9, 1), now);
  // Now 10 s after the first octet, with 10 of the 16 octets in.
  now += 1s;
  session.Tick(now);
  ASSERT_FALSE(host.notes.empty());
  EXPECT_EQ(host.notes.back().Type, "LinkDown");
  EXPECT_THAT(host.notes.back().Data, HasSubstr("did not arrive whole within 10 s"));
}

TEST_F(SessionTest, ReadsThatEndMidPduAreFineWhileEachCompletesTheLast) {
  goOnline();
  std::vector<std::uint8_t> stream;
  // Forty PDUs of 16 octets make 640, enough for 26 full reads of 24 octets. That is 26 s, well
  // past the 10 s a single PDU may take, so a timer not reset by a completed PDU would lose the
  // link.
  for (std::uint32_t i = 1; i <= 40; ++i) Encode(HeaderOnly(kEnquireLink, i), stream);
  // 24 octets a second: each read ends half-way through a PDU, for longer
  // than the PDU timeout, but every PDU arrives within a second.
  for (std::size_t at = 0; at + 24 <= stream.size(); at += 24) {
    session.Received(std::span(stream.data() + at, 24), now);
    now += 1s;
    session.Tick(now);
  }
  EXPECT_EQ(session.CurrentState(), Session::State::Online);
  EXPECT_TRUE(host.notes.empty());
}

TEST_F(SessionTest, SilenceIsMeasuredFromTheLastWholePdu) {
  goOnline();
  const std::vector<std::uint8_t> enquire = Encode(HeaderOnly(kEnquireLink, 5));
  now += 29s;
  // If these octets counted as a sign of life, the keep-alive would not be due until 59 s.
  session.Received(std::span(enquire.data(), 3), now);  // three octets are not an answer
  now += 1s;
  session.Tick(now);
  const auto out = written();
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0].CommandId, kEnquireLink) << "30 s after the last whole PDU";
}

TEST_F(SessionTest, ALinkThatFailsRightAfterEachLoginKeepsBackingOff) {
  goOnline();
  std::vector<std::chrono::milliseconds> pauses;
  for (int i = 0; i < 5; ++i) {
    session.Lost("reset", now);
    const auto next = session.NextDeadline();
    ASSERT_TRUE(next);
    pauses.push_back(std::chrono::duration_cast<std::chrono::milliseconds>(*next - now));
    now = *next;
    session.Tick(now);
    session.Opened(now);
    feed(HeaderOnly(kBindTransceiverResp, written().at(0).Sequence));
    ASSERT_EQ(session.CurrentState(), Session::State::Online);
    // Up for 5 s only, which is too short to set the backoff back to its start.
    now += 5s;  // up for a little while only
  }
  // Each pause is drawn from the upper half of 1, 2, 4, 8, 16 s.
  EXPECT_GE(pauses.back(), 8s) << "the backoff grows though every login succeeds";

  // With the 5 s from the loop the link has now been up for 65 s, long enough for the next pause
  // to start from 1 s again.
  now += 60s;  // a link that stayed up starts afresh
  session.Lost("reset", now);
  EXPECT_LE(*session.NextDeadline() - now, 1s);
}

TEST_F(SessionTest, TooManyIncompleteSplitMessagesAreReportedOnceAndHeldBounded) {
  SessionSettings s = settings();
  s.IncomingParts.MaxMessages = 3;
  // The rig's own session already exists with other settings, so this one is built beside it on
  // the same host, where its notes and messages are collected. feed() and written() do not reach
  // it; the test decodes its output by hand.
  Session bounded(s, host, 7, [this] { return wallNow; });
  bounded.SetLogin({"smsc.example", 2775, "admin", "pw"});
  bounded.Connect(now);
  bounded.Opened(now);
  Decoder d;
  d.Feed(bounded.Output());
  // The session only appends to its output; whoever sends it has to clear it, or the bind would be
  // read again.
  bounded.Output().clear();
  bounded.Received(Encode(HeaderOnly(kBindTransceiverResp, d.Next().Pdu.Sequence)), now);
  host.notes.clear();

  for (int i = 0; i < 10; ++i) {
    // Each round has another reference, so these are ten different messages, each with 1 part of
    // 255, and none can ever become whole.
    Pdu first = HeaderOnly(kDeliverSm, 100 + i);
    first.SourceAddr = "4917012345678";
    first.EsmClass = kEsmUdhi;
    // UDH: 8-bit reference i, 255 parts, this is part 1; then the text.
    first.ShortMessage = std::string("\x05\x00\x03", 3) + static_cast<char>(i) + "\xFF\x01" + "hi";
    bounded.Received(Encode(first), now);
  }
  // Ten came and three may be held, so each from the fourth on pushes out the oldest: 10 - 3 = 7.
  EXPECT_EQ(host.incoming.size(), 7u) << "the oldest go out as they are";
  EXPECT_EQ(host.incoming[0].Text, u"hi[parts 2 to 255 of 255 missing]")
      << "as far as they got, and marked incomplete";
  const auto warnings = std::count_if(host.notes.begin(), host.notes.end(),
                                      [](const Note& n) { return n.Type == "Warning"; });
  EXPECT_EQ(warnings, 1) << "the bound being reached is told once";
}

TEST_F(SessionTest, ASessionStillHeldByTheSmscIsWaitedOutWhileReconnecting) {
  goOnline();
  session.Lost("reset", now);
  host.notes.clear();
  for (int attempt = 0; attempt < 3; ++attempt) {
    now = *session.NextDeadline();
    session.Tick(now);
    session.Opened(now);
    // The bind is refused because the SMSC still counts the lost connection as bound. That passes
    // by itself, so while reconnecting it is no reason to give up.
    feed(HeaderOnly(kBindTransceiverResp, written().at(0).Sequence, ESME_RALYBND));
    ASSERT_EQ(session.CurrentState(), Session::State::WaitingToReconnect) << "keeps trying";
  }
  const auto failures = std::count_if(host.notes.begin(), host.notes.end(),
                                      [](const Note& n) { return n.Type == "Failed"; });
  EXPECT_EQ(failures, 1) << "told once";
  // Note 0 is the first attempt's Connecting, so its refusal stands at 1. The later attempts are
  // refused without another Failed note.
  EXPECT_THAT(host.notes[1].Data, HasSubstr("ESME_RALYBND"));
  EXPECT_THAT(host.notes[1].Data, HasSubstr("still holds a session"));
  now = *session.NextDeadline();
  session.Tick(now);
  session.Opened(now);
  feed(HeaderOnly(kBindTransceiverResp, written().at(0).Sequence));
  EXPECT_EQ(session.CurrentState(), Session::State::Online) << "once the SMSC lets go";
}

TEST_F(SessionTest, ASessionStillHeldOnTheFirstConnectEndsIt) {
  session.Connect(now);
  session.Opened(now);
  feed(HeaderOnly(kBindTransceiverResp, written().at(0).Sequence, ESME_RALYBND));
  // The same refusal on a first connect is final: no earlier session of this one can be the cause,
  // so waiting is not assumed to help.
  EXPECT_EQ(session.CurrentState(), Session::State::Offline);
  ASSERT_EQ(host.notes.size(), 3u);
  EXPECT_EQ(host.notes[1].Type, "Failed");
  EXPECT_EQ(host.notes[2], (Note{"Offline", ""}));
}

// A message taken over keeps the age it had: how long ago it was handed
// over is read on the wall clock the session is given, not the machine's.
TEST_F(SessionTest, AMessageTakenOverKeepsTheAgeItHadByTheWallClock) {
  FakeJournal journal;
  const auto maxAge = settings().Receipts.MaxAge;
  StoredMessage old;
  old.Record = 3;
  old.SmsId = "aged";
  old.Parts = 1;
  old.PartIds = {"C1"};
  // For example, with a limit of 24 h the message would have been handed over 23 h 59 min 30 s
  // ago. Counted from this login instead, it would not be given up within the test.
  old.HandedOver = wallNow - maxAge + 30s;  // 30 s left of its time
  std::vector<StoredMessage> earlier;
  earlier.push_back(std::move(old));
  session.SetJournal(&journal, std::move(earlier));
  session.Connect(now);
  session.Opened(now);
  feed(HeaderOnly(kBindTransceiverResp, written().at(0).Sequence));
  ASSERT_EQ(session.CurrentState(), Session::State::Online);
  const auto givenUp = [&] {
    return std::count(host.notes.begin(), host.notes.end(),
                      Note{"Warning", "No receipt came for SMS ID aged in time"});
  };
  for (int s = 1; s <= 20; ++s) session.Tick(now + std::chrono::seconds(s));
  EXPECT_EQ(givenUp(), 0) << "still within its time";
  // Ends at 35 s on purpose short of 40 s: the enquire_link sent at 30 s is not answered here, and
  // would then cost the link.
  for (int s = 21; s <= 35; ++s) session.Tick(now + std::chrono::seconds(s));
  EXPECT_EQ(givenUp(), 1) << "given up once its time, counted from the hand-over, ran out";
}

// Receipts that match nothing are noted one by one and told to the user
// as an error at most once a minute, with their count and the latest id
// (by a session that sends: one that has sent nothing tells them as they
// come).
TEST(SessionReceipts, ReceiptsThatMatchNothingAreToldAtMostOnceAMinute) {
  SessionSettings s;
  s.Receipts.EarlyReceiptHold = std::chrono::milliseconds(0);
  // A zero interval keeps the keep-alive out of the way: the test jumps 63 s ahead and answers no
  // enquire_link.
  s.EnquireLinkInterval = std::chrono::milliseconds(0);
  SessionRig rig(s);
  rig.bindOne();
  rig.submit("mine");
  // The submission is accepted without a message id, so it awaits nothing and can't match the
  // receipts that follow. It only makes this a session that has sent.
  rig.feed(HeaderOnly(kSubmitSmResp, rig.written().at(0).Sequence));
  auto unmatched = [&](const char* id) {
    Pdu receipt = HeaderOnly(kDeliverSm, 5);
    receipt.EsmClass = kEsmDeliveryReceipt;
    receipt.ShortMessage =
        std::string("id:") + id + " sub:001 dlvrd:001 stat:DELIVRD err:000 text:";
    rig.feed(receipt);
  };
  auto errors = [&] {
    std::vector<std::string> out;
    for (const auto& n : rig.host.notes) {
      if (n.Type == "Error") out.push_back(n.Data);
    }
    return out;
  };
  unmatched("A");
  unmatched("B");
  // A and B are told together, as two, naming B as the latest.
  rig.session.Tick(rig.now + 2s);
  ASSERT_EQ(errors().size(), 1u);
  EXPECT_THAT(errors()[0], HasSubstr("2 receipts matched no message awaiting one (the latest for "
                                     "message id B)"));
  unmatched("C");
  rig.session.Tick(rig.now + 30s);
  EXPECT_EQ(errors().size(), 1u) << "within the minute";
  // 61 s after the first error the next is allowed. Its count is 1, for C alone: the count starts
  // again with each error.
  rig.session.Tick(rig.now + 63s);
  ASSERT_EQ(errors().size(), 2u);
  EXPECT_THAT(errors()[1], HasSubstr("1 receipts matched no message"));
}

// An OK answer whose message id is not terminated is read leniently (a
// refusal would make the sender send it twice); each is noted as it comes,
// and the user is told of them at most once a minute, with their count.
TEST(SessionReceipts, AnswersReadLenientlyAreToldAtMostOnceAMinute) {
  SessionSettings s;
  s.EnquireLinkInterval = std::chrono::milliseconds(0);
  SessionRig rig(s);
  rig.bindOne();
  auto unterminatedAnswer = [&](const std::string& smsId) {
    rig.submit(smsId);
    const Pdu submit = rig.written().at(0);
    Pdu answer = HeaderOnly(kSubmitSmResp, submit.Sequence);
    answer.MessageId = "ID-" + smsId;
    auto bytes = Encode(answer);
    bytes.pop_back();  // the id's terminating zero
    // Dropping the zero shortens the PDU, so command_length must follow. For "ID-a" that is 16 + 4
    // = 20; writing the lowest octet is enough while the PDU stays under 256.
    bytes[3] = static_cast<std::uint8_t>(bytes.size());
    rig.session.Received(bytes, rig.now);
  };
  auto errors = [&] {
    std::vector<std::string> out;
    for (const auto& n : rig.host.notes) {
      if (n.Type == "Error") out.push_back(n.Data);
    }
    return out;
  };
  unterminatedAnswer("a");
  unterminatedAnswer("b");
  EXPECT_EQ(std::count_if(rig.host.notes.begin(), rig.host.notes.end(),
                          [](const Note& n) { return n.Type == "Submitted"; }),
            2)
      << "taken as OK";
  rig.session.Tick(rig.now + 2s);
  ASSERT_EQ(errors().size(), 1u) << ::testing::PrintToString(errors());
  EXPECT_THAT(errors()[0], HasSubstr("sent 2 answers that break the protocol"));
  EXPECT_THAT(errors()[0], HasSubstr("submit_sm_resp"));
  unterminatedAnswer("c");
  rig.session.Tick(rig.now + 30s);
  EXPECT_EQ(errors().size(), 1u) << "within the minute";
  rig.session.Tick(rig.now + 63s);
  ASSERT_EQ(errors().size(), 2u);
  EXPECT_THAT(errors()[1], HasSubstr("sent 1 answers"));
  unterminatedAnswer("d");
  // Only 1 s after the last error, so the minute would hold this one back. The end of the session
  // overrides it, as there will be no later Tick() to tell it.
  rig.session.Disconnect(rig.now + 64s);
  ASSERT_EQ(errors().size(), 3u) << "what is untold goes before the session ends";
  EXPECT_THAT(errors()[2], HasSubstr("sent 1 answers"));
}

// Some engines answer every bind with one kind of response. The pending
// bind's answer, by its number, with status OK, binds as asked and is told;
// a refusal still refuses; an answer that is no bind response never binds.
TEST(SessionBinds, ABindAnsweredWithAnotherKindOfBindResponse) {
  // clang-format off
  const struct {
    const char* why;
    std::uint32_t answer;
    std::uint32_t status;
    bool online;
    const char* told;  // the error, when one
  } rows[] = {
      {"bind_transmitter_resp, OK", kBindTransmitterResp, ESME_ROK, true,
       "The message engine answered bind_receiver with bind_transmitter_resp: taken as bound, as asked"},
      {"bind_transceiver_resp, OK", kBindTransceiverResp, ESME_ROK, true,
       "The message engine answered bind_receiver with bind_transceiver_resp: taken as bound, as asked"},
      {"bind_transmitter_resp, refused", kBindTransmitterResp, ESME_RINVPASWD, false, ""},
      {"submit_sm_resp, OK", kSubmitSmResp, ESME_ROK, false, ""},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    SessionSettings s;
    s.Bind = BindMode::Receiver;
    s.ConnectTimeout = std::chrono::milliseconds(1000);
    SessionRig rig(s);
    rig.session.Connect(rig.now);
    rig.session.Opened(rig.now);
    const Pdu bind = rig.written().at(0);
    ASSERT_EQ(bind.CommandId, kBindReceiver);
    rig.feed(HeaderOnly(row.answer, bind.Sequence, row.status));
    // 1.5 s is past the 1 s limit, so a bind that is still unanswered has timed out by now. A
    // session that took the answer as its bind stays online.
    rig.session.Tick(rig.now + std::chrono::milliseconds(1500));
    EXPECT_EQ(rig.session.CurrentState() == Session::State::Online, row.online);
    std::vector<std::string> errors;
    for (const auto& note : rig.host.notes) {
      if (note.Type == "Error") errors.push_back(note.Data);
    }
    // An empty string means that no error is expected, not an error with empty text.
    if (*row.told) {
      EXPECT_EQ(errors, std::vector<std::string>{row.told});
    } else {
      EXPECT_TRUE(errors.empty());
    }
  }
}

TEST(SessionBinds, EachModeBindsItsWayAndATransmitterAwaitsNoReceipts) {
  // clang-format off
  const struct {
    BindMode mode;
    std::uint32_t bind;
    std::size_t awaited;
  } rows[] = {
      {BindMode::Transceiver, kBindTransceiver, 1},
      {BindMode::Transmitter, kBindTransmitter, 0},
      {BindMode::Receiver,    kBindReceiver,    0},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(CommandName(row.bind));
    SessionSettings s;
    s.Bind = row.mode;
    SessionRig rig(s);
    rig.session.Connect(rig.now);
    rig.session.Opened(rig.now);
    const Pdu bind = rig.written().at(0);
    EXPECT_EQ(bind.CommandId, row.bind);
    rig.feed(HeaderOnly(row.bind | kResponseBit, bind.Sequence));
    ASSERT_EQ(rig.session.CurrentState(), Session::State::Online);
    if (row.mode == BindMode::Receiver) continue;  // nothing is submitted on it

    rig.submit("1");
    Pdu resp = HeaderOnly(kSubmitSmResp, rig.written().at(0).Sequence);
    resp.MessageId = "A1";
    rig.feed(resp);
    // The message is accepted in both modes, but a transmitter bind brings no deliver_sm, so
    // awaiting a receipt there could only end in giving up.
    EXPECT_EQ(rig.session.Receipts().Size(), row.awaited);
  }
}

// The bind names the system type; without receipts asked for, nothing
// waits for one.
TEST(SessionSubmitSettings, SystemTypeGoesWithTheBindAndNoReceiptsMeansNoneAwaited) {
  SessionSettings s;
  s.SystemType = "VMA";
  s.Submit.Receipts = ReceiptRequest::None;
  SessionRig rig(s);
  // bindOne() logs the rig in and returns the bind it saw, so the login can be checked without
  // repeating its steps.
  EXPECT_EQ(rig.bindOne().SystemType, "VMA");
  rig.submit("1");
  Pdu resp = HeaderOnly(kSubmitSmResp, rig.written().at(0).Sequence);
  resp.MessageId = "A1";
  rig.feed(resp);
  // The answer has a usable id, so it is the setting alone that keeps the message from being
  // awaited.
  EXPECT_EQ(rig.session.Receipts().Size(), 0u);
}

// With a cap the parts wait for the pacer in order; none fails for it, and
// the timer is asked for when the next one may go.
TEST(SessionPacing, AtTheCapPartsWaitTheirTurnInOrder) {
  SessionSettings s;
  // Wider than the 25 messages, so that only the rate can hold them back.
  s.Window = 100;
  s.MaxRate = 10;
  SessionRig rig(s);
  rig.bindOne();
  ASSERT_EQ(rig.session.CurrentState(), Session::State::Online);
  // The number is given as the destination too, because a submit_sm carries the destination and
  // not the SMS id. That is how the order sent can be read from the PDUs.
  for (int i = 0; i < 25; ++i) rig.submit(std::to_string(i), std::to_string(i));
  std::vector<std::string> order;
  auto answerAll = [&](const std::vector<Pdu>& sent) {
    for (const auto& pdu : sent) {
      order.push_back(pdu.DestinationAddr);
      Pdu resp = HeaderOnly(kSubmitSmResp, pdu.Sequence);
      resp.MessageId = "M" + pdu.DestinationAddr;
      rig.feed(resp);
    }
  };
  answerAll(rig.written());
  EXPECT_EQ(order.size(), 10u) << "the burst: one second's worth";
  // At 10 a second the next part may go after 1000 / 10 = 100 ms. The deadline has to say so, or
  // the queue would stand still until something else woke the host.
  EXPECT_EQ(rig.session.NextDeadline(), rig.now + 100ms);
  rig.now += 100ms;
  rig.session.Tick(rig.now);
  answerAll(rig.written());
  EXPECT_EQ(order.size(), 11u);
  // 900 ms earn nine more, and 11 + 9 = 20. The 500 ms after that earn the last five.
  rig.now += 900ms;
  rig.session.Tick(rig.now);
  answerAll(rig.written());
  EXPECT_EQ(order.size(), 20u);
  rig.now += 500ms;
  rig.session.Tick(rig.now);
  answerAll(rig.written());
  ASSERT_EQ(order.size(), 25u);
  for (int i = 0; i < 25; ++i) EXPECT_EQ(order[i], std::to_string(i));
  for (const auto& note : rig.host.notes) EXPECT_NE(note.Type, "SubmitFailed");
}

// A transmitter and a receiver with one login: two connections that are up
// together, with submissions on the first and receipts on the second.
class TransmitterAndReceiver : public ::testing::Test, protected SessionRig {
 protected:
  // These are the link numbers the session and the rig use in Opened(), Lost(), feed() and
  // written().
  static constexpr std::size_t kTx = 0, kRx = 1;

  TransmitterAndReceiver() : SessionRig(settings()) {}
  static SessionSettings settings() {
    SessionSettings s;
    s.Bind = BindMode::TransmitterAndReceiver;
    return s;
  }
  // Opens both links and answers their binds; returns the binds seen.
  std::vector<Pdu> goOnline() {
    session.Connect(now);
    // The receiver's connection opens first here and is also bound first, so the login must not
    // depend on the order in which the two come up.
    session.Opened(now, kRx);
    session.Opened(now, kTx);
    const Pdu tx = written(kTx).at(0), rx = written(kRx).at(0);
    feed(HeaderOnly(kBindReceiverResp, rx.Sequence), kRx);
    // EXPECT and not ASSERT, since a fatal gtest check can't be used in a function that returns a
    // value.
    EXPECT_NE(session.CurrentState(), Session::State::Online) << "the transmitter is not bound yet";
    feed(HeaderOnly(kBindTransmitterResp, tx.Sequence), kTx);
    EXPECT_EQ(session.CurrentState(), Session::State::Online);
    host.notes.clear();
    return {tx, rx};
  }
};

TEST_F(TransmitterAndReceiver, BindsEachWayWithOneLoginAndIsOnlineOnlyWhenBothAre) {
  const auto binds = goOnline();
  EXPECT_EQ(host.openedLinks, (std::vector<std::size_t>{kTx, kRx}));
  EXPECT_EQ(binds[0].CommandId, kBindTransmitter);
  EXPECT_EQ(binds[1].CommandId, kBindReceiver);
  for (const auto& bind : binds) {
    EXPECT_EQ(bind.SystemId, "admin");
    EXPECT_EQ(bind.Password, "pw");
  }
}

TEST_F(TransmitterAndReceiver, SendsOnTheTransmitterAndMatchesReceiptsFromTheReceiver) {
  goOnline();
  submit("7");
  EXPECT_TRUE(written(kRx).empty());
  const auto sent = written(kTx);
  ASSERT_EQ(sent.size(), 1u);
  Pdu resp = HeaderOnly(kSubmitSmResp, sent[0].Sequence);
  resp.MessageId = "A1";
  // The PDU is right in everything but the link. It gets a warning and leaves the request pending,
  // so the same PDU on the transmitter still counts.
  feed(resp, kRx);
  EXPECT_TRUE(host.notes.at(0).Data.find("answers no request") != std::string::npos)
      << "an answer belongs on the link its request went on";
  feed(resp, kTx);
  EXPECT_EQ(host.notes.back(), (Note{"Submitted", "7;A1"}));
  EXPECT_EQ(session.Receipts().Size(), 1u) << "the receiver brings its receipt: awaited";

  Pdu receipt = HeaderOnly(kDeliverSm, 50);
  receipt.EsmClass = 0x04;
  receipt.ShortMessage = "id:A1 sub:001 dlvrd:001 stat:DELIVRD err:000 text:";
  // The id was learnt on one link and the receipt comes on the other, so the receipts awaited have
  // to be shared by both.
  feed(receipt, kRx);
  ASSERT_EQ(host.receipts.size(), 1u);
  EXPECT_EQ(host.receipts[0].SmsId, "7");
  ASSERT_EQ(host.awaiting.size(), 1u);
  session.Handled(host.awaiting[0], now);
  const auto answered = written(kRx);
  ASSERT_EQ(answered.size(), 1u) << "deliver_sm is answered on the link it came on";
  EXPECT_EQ(answered[0].CommandId, kDeliverSmResp);
}

TEST_F(TransmitterAndReceiver, LosingEitherLinkTakesBothDownAndReconnectsBoth) {
  for (const std::size_t lost : {kTx, kRx}) {
    SCOPED_TRACE(lost == kTx ? "transmitter lost" : "receiver lost");
    goOnline();
    submit("9");
    written(kTx);
    // The login has already opened connections; from here only what the loss causes is counted.
    host.opened = host.closed = 0;
    session.Lost("reset", now, lost);
    EXPECT_EQ(host.closed, 2) << "both connections close";
    // The fate of the message in flight is told before LinkDown, even when it was the receiver
    // that failed and not the link it went out on.
    EXPECT_EQ(host.notes.at(0),
              (Note{"Error",
                    "The outcome of SMS ID 9 is unknown: the link to the message engine was lost "
                    "(reset) before it answered; it was not sent again, and may have been "
                    "delivered"}));
    EXPECT_EQ(host.notes.at(1), (Note{"LinkDown", "reset"}));
    session.Tick(now + 2min);
    EXPECT_EQ(host.opened, 2) << "both connections open again";
    // The Tick above began a new attempt. It has to be ended here, or the next round's Connect()
    // would find the session already connecting and do nothing.
    session.Disconnect(now);
  }
}

TEST_F(TransmitterAndReceiver, DisconnectUnbindsEachLinkAndEndsWhenBothAreUnbound) {
  goOnline();
  session.Disconnect(now);
  const auto tx = written(kTx), rx = written(kRx);
  ASSERT_EQ(tx.size(), 1u);
  ASSERT_EQ(rx.size(), 1u);
  EXPECT_EQ(tx[0].CommandId, kUnbind);
  EXPECT_EQ(rx[0].CommandId, kUnbind);
  feed(HeaderOnly(kUnbindResp, rx[0].Sequence), kRx);
  EXPECT_EQ(session.CurrentState(), Session::State::Unbinding) << "the transmitter is still bound";
  // While unbinding, a closed connection counts as unbound: it ends in Offline, without a
  // reconnect.
  session.Lost("closed", now, kTx);  // a peer that closes rather than answers
  EXPECT_EQ(session.CurrentState(), Session::State::Offline);
  EXPECT_EQ(host.notes.back(), (Note{"Offline", ""}));
}

TEST_F(TransmitterAndReceiver, AReceiverRefusedEndsTheAttemptSayingWhichBind) {
  session.Connect(now);
  session.Opened(now, kTx);
  session.Opened(now, kRx);
  feed(HeaderOnly(kBindTransmitterResp, written(kTx).at(0).Sequence), kTx);
  feed(HeaderOnly(kBindReceiverResp, written(kRx).at(0).Sequence, ESME_RINVPASWD), kRx);
  EXPECT_EQ(session.CurrentState(), Session::State::Offline);
  // The transmitter had been accepted, but half a login is of no use, so its connection is closed
  // as well.
  EXPECT_EQ(host.closed, 2);
  ASSERT_EQ(host.notes.size(), 3u);
  EXPECT_EQ(host.notes[1].Type, "LoginRefused");
  EXPECT_THAT(host.notes[1].Data, HasSubstr("bind_receiver"));
}

TEST_F(TransmitterAndReceiver, AnAttemptWaitsForTheSlowerConnectionAndItsBind) {
  session.Connect(now);
  session.Opened(now, kTx);
  feed(HeaderOnly(kBindTransmitterResp, written(kTx).at(0).Sequence), kTx);
  session.Tick(now + 5s);
  EXPECT_EQ(session.CurrentState(), Session::State::Opening) << "the receiver is still opening";
  session.Opened(now + 5s, kRx);
  session.Tick(now + 14s);
  // 14 s is past 10 s from Connect(), but the receiver's bind went out at 5 s and has until 15 s.
  // The transmitter, bound since the start, does not shorten that.
  EXPECT_EQ(session.CurrentState(), Session::State::Binding) << "its bind has its own deadline";
  session.Tick(now + 15s);
  EXPECT_EQ(session.CurrentState(), Session::State::Offline);
  EXPECT_THAT(host.notes.at(1).Data, HasSubstr("No answer to bind_receiver"));
}

TEST_F(TransmitterAndReceiver, EachLinkIsKeptAliveOnItsOwn) {
  goOnline();
  submit("1");
  const auto sent = written(kTx);
  Pdu resp = HeaderOnly(kSubmitSmResp, sent.at(0).Sequence);
  resp.MessageId = "B";
  now += 20s;
  feed(resp, kTx);  // the transmitter heard from; the receiver silent
  // At 35 s the transmitter has been silent for 15 s and the receiver for 35 s, so only the
  // receiver is past the 30 s and is asked.
  now += 15s;
  session.Tick(now);
  EXPECT_TRUE(written(kTx).empty());
  const auto asked = written(kRx);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].CommandId, kEnquireLink);
  // The receiver's missing answer takes the whole session down, though the transmitter was heard
  // from 25 s ago.
  session.Tick(now + 10s);  // no answer on the receiver
  EXPECT_EQ(session.CurrentState(), Session::State::WaitingToReconnect);
}

}  // namespace
