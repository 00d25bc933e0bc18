// The outbox on its own: a three-part message answered in every way that
// matters, and each time its outcome told exactly once, when it is known.

#include "transport/smpp/outbox.h"

#include <cstdio>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "common/unknown_outcome.h"
#include "transport/smpp/smpp_status.h"

namespace {

using namespace smpp;
using namespace std::chrono_literals;

// Writes down the three kinds of outcome as plain strings in one list, so a test can compare their
// order across kinds as well as their number. The other events are dropped.
class OutcomeHost final : public SessionHost {
 public:
  void Open(const Login&, std::size_t) override {}
  void Close(std::size_t, std::span<const std::uint8_t>) override {}
  void OnConnection(ConnectionEvent) override {}
  void OnSubmitted(std::string smsId, std::string ids) override {
    told.push_back("accepted " + smsId + " " + ids);
  }
  void OnSubmitFailed(std::string smsId, std::string reason) override {
    told.push_back("failed " + smsId + " " + reason);
  }
  void OnIncoming(IncomingMessage) override {}
  void OnReceipt(ReceiptReport) override {}
  void OnWarning(std::string) override {}
  void OnError(std::string text) override {
    // An unknown outcome comes through OnError, with the message's id inside the text. An error
    // that yields no id is kept as "error ...", so an unexpected one still shows up in the
    // comparisons.
    const auto id = talvo::UnknownOutcomeSmsId(text);
    told.push_back(id.empty() ? "error " + text : "unknown " + std::string(id));
  }
  void OnAwaitingHandling(std::uint64_t) override {}
  std::vector<std::string> told;
};

// What happens to one part in flight.
enum class Answer { Ok, Refused, Throttled, Overdue };

class OutboxTest : public ::testing::Test {
 protected:
  // The default member initialisers have run by the time the body does, so now already holds its
  // start value when Online gets it.
  OutboxTest() : outbox(settings, host, receipts, queries, metrics) { outbox.Online(now); }

  static SessionSettings makeSettings() {
    SessionSettings s;
    // Three places let a whole three-part message fly at once. The pause is the step by which the
    // throttling test moves its clock.
    s.Window = 3;
    s.ThrottlePause = 100ms;
    return s;
  }

  // Every part the outbox lets go now, as (message, part, sequence).
  std::vector<PendingRequest> sendAll() {
    std::vector<PendingRequest> sent;
    // The fixture plays the session's part: it counts what is in flight, gives out sequence
    // numbers from 1 and reports each part as sent before it asks for the next. The loop ends when
    // the outbox offers nothing, be it for an empty queue, a full window or a pause.
    while (const auto part = outbox.NextPart(now, inFlight)) {
      outbox.Sent(++sequence);
      ++inFlight;
      sent.push_back({.Message = part->Message, .Part = part->Index, .Deadline = now + 10s});
      // This list grows over the whole test and is not emptied between calls, so a later batch
      // starts at the size it had before.
      sequences.push_back(sequence);
    }
    return sent;
  }

  // Gives back the part's place in the window first, then hands the outbox either the missed
  // deadline or a submit_sm_resp. Call it once for each part counted in flight. No test waits for
  // a deadline by the clock.
  void answer(const PendingRequest& pending, std::uint32_t seq, Answer a) {
    --inFlight;
    if (a == Answer::Overdue) return outbox.Overdue(pending, seq);
    Pdu resp = HeaderOnly(kSubmitSmResp, seq);
    if (a == Answer::Ok) {
      // Not "m" + std::to_string: GCC 12 at -O3 warns falsely on it (-Wrestrict).
      char id[24];
      std::snprintf(id, sizeof id, "m%zu", pending.Part);
      // The id carries the part's index, so "m0,m1,m2" also shows that the ids are joined in part
      // order. The 24 octets hold the letter, the 20 digits of a 64-bit index and the closing
      // null.
      resp.MessageId = id;
    }
    if (a == Answer::Refused) resp.CommandStatus = ESME_RINVDSTADR;
    if (a == Answer::Throttled) resp.CommandStatus = ESME_RTHROTTLED;
    outbox.Answered(resp, pending, seq, now, reports);
  }

  static OutgoingMessage message(const std::string& id, std::size_t parts) {
    OutgoingMessage m{id, {}};
    for (std::size_t i = 0; i < parts; ++i) {
      const auto bytes = Encode(HeaderOnly(kSubmitSm, 0));
      m.Parts.emplace_back(bytes.begin(), bytes.end());
    }
    return m;
  }

  // The order of these members matters: receipts and queries are built from settings, and outbox
  // from all five before it. Tests change settings.Window after that and count on the outbox
  // seeing the new value.
  SessionSettings settings = makeSettings();
  OutcomeHost host;
  ReceiptTracker receipts{settings.Receipts};
  ReceiptQueries queries{settings.ReceiptQueryAfter};
  Metrics metrics;
  Outbox outbox;
  std::vector<ReceiptReport> reports;
  Clock::time_point now = Clock::time_point() + 1000h;
  std::size_t inFlight = 0;
  std::uint32_t sequence = 0;
  std::vector<std::uint32_t> sequences;
};

struct DoneRow {
  const char* why;
  std::vector<Answer> answers;  // for parts 0, 1, 2, in that order
  // What is told after each answer, joined; "" when nothing.
  std::vector<std::string> toldAfter;
};

TEST_F(OutboxTest, AMessageIsToldOnceWhenItsOutcomeIsKnown) {
  const std::string refused = "failed sms " + StatusText(ESME_RINVDSTADR);
  const std::string overdue = "unknown sms";
  const DoneRow rows[] = {
      {"accepted once every part is",
       {Answer::Ok, Answer::Ok, Answer::Ok},
       {"", "", "accepted sms m0,m1,m2"}},
      {"a refusal is told at once, and the later answers add nothing",
       {Answer::Refused, Answer::Ok, Answer::Ok},
       {refused, "", ""}},
      {"a second failure is not told again",
       {Answer::Ok, Answer::Refused, Answer::Overdue},
       {"", refused, ""}},
      {"an answer that never came is no refusal: the outcome is unknown, told once",
       {Answer::Overdue, Answer::Overdue, Answer::Overdue},
       {overdue, "", ""}},
  };
  for (const DoneRow& row : rows) {
    SCOPED_TRACE(row.why);
    // The rows share one outbox and one list of sequences. The first row uses indexes 0 to 2, so
    // the second finds its own from 3 on.
    const std::size_t first = sequences.size();
    outbox.Submit(message("sms", 3), now);
    const auto sent = sendAll();
    ASSERT_EQ(sent.size(), 3u);
    for (std::size_t i = 0; i < 3; ++i) {
      SCOPED_TRACE(i);
      // Emptied before each answer, so toldAfter holds what this one answer caused. The strings
      // are joined without a separator, so an outcome told twice gives a longer string and fails.
      host.told.clear();
      answer(sent[i], sequences[first + i], row.answers[i]);
      std::string told;
      for (const auto& t : host.told) told += t;
      EXPECT_EQ(told, row.toldAfter[i]);
    }
    // Done: a late answer for it finds nothing to tell.
    host.told.clear();
    // answer() takes one off inFlight, and this part was already taken off. Without the increment
    // the unsigned count would wrap from 0 to a huge number and spoil the rows that follow.
    ++inFlight;
    answer(sent[0], sequences[first], Answer::Ok);
    EXPECT_TRUE(host.told.empty());
    EXPECT_EQ(inFlight, 0u);
  }
}

TEST_F(OutboxTest, AThrottledPartGoesAgainAheadOfLaterMessagesAndTheMessageWaitsForIt) {
  outbox.Submit(message("first", 2), now);
  outbox.Submit(message("second", 1), now);
  auto sent = sendAll();
  ASSERT_EQ(sent.size(), 3u);
  answer(sent[0], sequences[0], Answer::Ok);
  answer(sent[1], sequences[1], Answer::Throttled);
  EXPECT_TRUE(host.told.empty()) << "throttling is not a failure";
  answer(sent[2], sequences[2], Answer::Ok);
  // "second" is done and told while "first", handed over earlier, still lacks its throttled part.
  // Nothing of "first" may be told yet.
  EXPECT_EQ(host.told, std::vector<std::string>{"accepted second m0"});
  EXPECT_TRUE(sendAll().empty()) << "nothing goes during the pause";
  // Exactly the pause is enough: the part is due at 100 ms, not after it.
  now += 100ms;
  const auto again = sendAll();
  ASSERT_EQ(again.size(), 1u) << "one probe after the pause";
  EXPECT_EQ(again[0].Message, sent[1].Message);
  EXPECT_EQ(again[0].Part, 1u);
  // The repeat went out under a new sequence number, the fourth, so it is answered by the last
  // entry and not by sequences[1].
  answer(again[0], sequences.back(), Answer::Ok);
  EXPECT_EQ(host.told.back(), "accepted first m0,m1");
}

TEST_F(OutboxTest, ALostLinkTellsEveryMessageNotDoneOnceInHandOverOrder) {
  outbox.Submit(message("answered", 1), now);
  outbox.Submit(message("refused", 2), now);
  outbox.Submit(message("flying", 2), now);
  outbox.Submit(message("queued", 1), now);
  settings.Window = 4;  // "flying"'s second part and "queued" wait for room
  auto sent = sendAll();
  // Six parts wait and four go: the one of "answered", both of "refused" and the first of
  // "flying". So sent[1] is the first part of "refused", whose second part is still in flight when
  // the link goes.
  ASSERT_EQ(sent.size(), 4u);
  answer(sent[0], sequences[0], Answer::Ok);
  answer(sent[1], sequences[1], Answer::Refused);
  host.told.clear();
  outbox.LinkLost("gone", "the link went");
  EXPECT_EQ(host.told, (std::vector<std::string>{"unknown flying", "failed queued gone"}))
      << "the refused message was told already and the answered one is done; the engine may "
         "have the one in flight, and never saw the queued one";
  EXPECT_EQ(outbox.Queued(), 0u);
  EXPECT_TRUE(sendAll().empty());
}

TEST_F(OutboxTest, ALostLinkAfterSomePartsWereAcceptedAndNoneIsInFlightIsAFailure) {
  // One place keeps the second part back, and sendAll is not called again after the answer, so the
  // link goes with one part accepted and none in flight. A part in flight would make the outcome
  // unknown instead.
  settings.Window = 1;
  outbox.Submit(message("half", 2), now);
  auto sent = sendAll();
  ASSERT_EQ(sent.size(), 1u);
  answer(sent[0], sequences[0], Answer::Ok);
  outbox.LinkLost("gone", "the link went");
  EXPECT_EQ(host.told, std::vector<std::string>{"failed half gone"})
      << "its second part never went: the engine cannot have the whole message";
}

}  // namespace
