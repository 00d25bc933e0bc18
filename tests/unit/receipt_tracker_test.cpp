// Matching receipts to the messages that await them: ids read in the other
// base, split messages, receipts that come early or twice, and the bounds
// of size and age.

#include "transport/smpp/receipt_tracker.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace smpp;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ReceiptTracking, MatchesExactlyThenInTheOtherBase) {
  const auto now = Clock::now();
  const struct {
    const char* reason;
    const char* submitted;
    const char* receipted;
    bool matched;
  } rows[] = {
      {"same text", "1A2B", "1A2B", true},
      {"case and leading zeros", "1a2b", "0001A2B", true},
      {"hex answer, decimal receipt", "5F5E100", "100000000", true},
      {"decimal answer, hex receipt", "100000000", "5F5E100", true},
      {"the other base at an answer's length: as given, another program's message may have it",
       "1A2B", "6699", false},
      {"a decimal answer with leading zeros, hex receipt", "0006699", "1a2b", true},
      {"the longest decimal answer that reads as hex, hex receipt", "9999999999999999",
       "2386F26FC0FFFF", true},
      {"a decimal answer of 17 digits, hex receipt", "12345678901234567", "2BDC545D6B4B87", true},
      {"a hex receipt naming the next decimal answer", "9999999999999998", "2386F26FC0FFFF", false},
      {"non-numeric ids", "msg-Ab", "MSG-AB", true},
      {"different ids", "1A2B", "1A2C", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    ReceiptTracker tracker;
    std::vector<ReceiptReport> reports;
    const auto h = tracker.Track("sms1", 1, now);
    tracker.PartAccepted(h, row.submitted, now, reports);
    tracker.Receipt(row.receipted, "DELIVRD", now, reports);
    EXPECT_EQ(reports.size(), row.matched ? 1u : 0u);
    EXPECT_EQ(tracker.Held(), row.matched ? 0u : 1u);
  }
}

TEST(ReceiptTracking, SplitMessagesReportOnceAndEarlyReceiptsAreHeld) {
  const auto now = Clock::now();
  ReceiptTracker tracker;
  std::vector<ReceiptReport> reports;
  const auto h = tracker.Track("42", 2, now);
  tracker.Receipt("B", "ENROUTE", now, reports);  // before its submit_sm_resp
  EXPECT_TRUE(reports.empty());
  tracker.PartAccepted(h, "A", now, reports);
  tracker.PartAccepted(h, "B", now, reports);
  tracker.Receipt("A", "ENROUTE", now, reports);
  tracker.Receipt("A", "DELIVRD", now, reports);
  tracker.Receipt("B", "DELIVRD", now, reports);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].Outcome, DeliveryOutcome::EnRoute) << "en route once";
  EXPECT_EQ(reports[1].Outcome, DeliveryOutcome::Delivered) << "delivered when every part is";
  EXPECT_EQ(tracker.Size(), 0u);

  reports.clear();
  const auto h2 = tracker.Track("43", 2, now);
  tracker.PartAccepted(h2, "C", now, reports);
  tracker.PartAccepted(h2, "D", now, reports);
  tracker.Receipt("C", "UNDELIV", now, reports);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].SmsId, "43");
  EXPECT_EQ(reports[0].Outcome, DeliveryOutcome::Failed);
}

// Ids of many lengths, so that a message's ids outgrow the room kept inside
// its entry part-way (and a long SMS id starts outside it): each part is
// still found by its own id, and a repeated part's receipt counts nothing.
TEST(ReceiptTracking, IdsOfAnyLengthAreMatchedPartByPart) {
  const auto now = Clock::now();
  ReceiptTracker tracker;
  std::vector<ReceiptReport> reports;
  const std::vector<std::pair<std::string, std::vector<std::string>>> messages{
      {"1234567", {"5f5e100"}},
      {"1234567", {"5f5e1ab", "5f5e1ac", "5f5e1ad", "5f5e1ae"}},
      {std::string(40, '7'), {"0123456789abcdef0123456789abcdef", "ab"}},
      {"9", {"3b9aca00-0000-4000-8000-000000000001"}},
  };
  std::vector<std::uint32_t> handles;
  for (const auto& [smsId, ids] : messages) {
    handles.push_back(tracker.Track(smsId, ids.size(), now));
    for (const auto& id : ids) tracker.PartAccepted(handles.back(), id, now, reports);
  }
  // Receipts last part first, each twice.
  for (std::size_t m = messages.size(); m-- > 0;) {
    const auto& ids = messages[m].second;
    for (std::size_t p = ids.size(); p-- > 0;) {
      EXPECT_TRUE(reports.empty()) << messages[m].first << " told before its last part";
      tracker.Receipt(ids[p], "DELIVRD", now, reports);
      if (p > 0) tracker.Receipt(ids[p], "DELIVRD", now, reports);
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (ReceiptReport{messages[m].first, DeliveryOutcome::Delivered}));
    reports.clear();
  }
  EXPECT_EQ(tracker.Size(), 0u);
}

// Engines that send one receipt for a split message send it for one part,
// the first or the last: with split_receipts=one either settles it, once.
TEST(ReceiptTracking, OneReceiptForASplitMessageSettlesItWhicheverPartItNames) {
  const auto now = Clock::now();
  for (const char* part : {"A", "C"}) {
    SCOPED_TRACE(part);
    TrackerLimits limits;
    limits.OneForSplit = true;
    ReceiptTracker tracker(limits);
    std::vector<ReceiptReport> reports;
    const auto h = tracker.Track("42", 3, now);
    for (const char* id : {"A", "B", "C"}) tracker.PartAccepted(h, id, now, reports);
    tracker.Receipt(part, "DELIVRD", now, reports);
    tracker.Receipt("B", "DELIVRD", now, reports);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (ReceiptReport{"42", DeliveryOutcome::Delivered}));
    EXPECT_EQ(tracker.Size(), 0u);
  }
}

TEST(ReceiptTracking, BoundedInSizeAndAge) {
  const auto now = Clock::now();
  ReceiptTracker tracker({2, std::chrono::seconds(60), std::chrono::milliseconds(100)});
  std::vector<ReceiptReport> reports;
  for (const char* id : {"1", "2", "3"}) {
    tracker.PartAccepted(tracker.Track(id, 1, now), id, now, reports);
  }
  EXPECT_EQ(tracker.Size(), 2u) << "the oldest made room";
  tracker.Receipt("1", "DELIVRD", now, reports);
  EXPECT_TRUE(reports.empty());
  const auto given = tracker.Expire(now + std::chrono::seconds(61));
  EXPECT_EQ(tracker.Size(), 0u);
  EXPECT_EQ(tracker.Held(), 0u);
  EXPECT_EQ(given.size(), 4u) << "one message evicted, two aged out, one held receipt: each said";
}

// What an earlier run handed over keeps its age: a message older than any
// receipt may take goes at once, however old (its hand-over time is kept in
// 32 bits of milliseconds, which come round every 49 days), and one that is
// not keeps the time it was handed over, which its report gives.
TEST(ReceiptTracking, AMessageAnEarlierRunHandedOverKeepsItsAge) {
  using std::chrono::hours;
  const auto now = Clock::now();
  ReceiptTracker tracker({10, hours(24 * 30), std::chrono::milliseconds(100)});
  std::vector<ReceiptReport> reports;
  for (const int days : {31, 50, 60, 99}) {
    tracker.Track("old" + std::to_string(days), 1, now, 0, hours(24 * days));
  }
  tracker.PartAccepted(tracker.Track("young", 1, now, 0, hours(5)), "A1", now, reports);
  EXPECT_EQ(tracker.Expire(now).size(), 4u) << "every one past 30 days";
  ASSERT_EQ(tracker.Size(), 1u);
  tracker.Receipt("A1", "DELIVRD", now, reports);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NEAR(std::chrono::duration<double>(now - reports[0].Since).count(), 5 * 3600.0, 0.01);
}

// Receipts from an engine that repeats them, or whose ids read two ways.

// A tracker with messages accepted under the given ids, SMS ids "m<id>".
struct Tracked {
  explicit Tracked(std::vector<const char*> ids, TrackerLimits limits = {}) : tracker(limits) {
    for (const char* id : ids) {
      tracker.PartAccepted(tracker.Track(std::string("m") + id, 1, now), id, now, reports);
    }
  }
  void accept(const std::string& id) {
    tracker.PartAccepted(tracker.Track(std::string("m") + id, 1, now), id, now, reports);
  }
  std::vector<std::string> receipt(const char* id, const char* state = "DELIVRD") {
    reports.clear();
    tracker.Receipt(id, state, now, reports);
    std::vector<std::string> ids;
    for (const auto& r : reports) ids.push_back(r.SmsId);
    return ids;
  }
  Clock::time_point now = Clock::now();
  ReceiptTracker tracker;
  std::vector<ReceiptReport> reports;
};

TEST(ReceiptTracking, ARepeatedReceiptIsNeverCreditedToAnotherMessage) {
  // In the other base "22" names the answer "16" (0x16 is 22), and then
  // the answer "34" (34 is 0x22) too.
  TrackerLimits limits;
  limits.Ids = ReceiptIds::OtherBase;
  Tracked t({"16"}, limits);
  EXPECT_THAT(t.receipt("22"), ElementsAre("m16"));
  t.accept("34");
  EXPECT_THAT(t.receipt("22"), IsEmpty()) << "a repeat, not m34's receipt";
  EXPECT_EQ(t.tracker.Held(), 0u) << "nor held for later";
  EXPECT_THAT(t.receipt("52"), ElementsAre("m34"));
}

TEST(ReceiptTracking, TheEnginesWayWithIdsIsLearntThenKeptTo) {
  // clang-format off
  const struct {
    const char* why;
    ReceiptIds setting;
    std::vector<const char*> accepted;
    // id, SMS ids reported then
    std::vector<std::pair<const char*, std::vector<std::string>>> receipts;
    ReceiptIds learnt;
  } rows[] = {
      {"hex letters match as given: learnt, the other base no longer counts", ReceiptIds::Learn,
       {"1A", "10"}, {{"1A", {"m1A"}}, {"16", {}}}, ReceiptIds::AsGiven},
      {"a decimal receipt longer than any answer, which only the other base explains",
       ReceiptIds::Learn, {"5F5E100", "20"},
       {{"100000000", {"m5F5E100"}}, {"20", {}}, {"32", {"m20"}}}, ReceiptIds::OtherBase},
      {"a decimal answer too long to read as hex, its value in hex", ReceiptIds::Learn,
       {"12345678901234567890"}, {{"AB54A98CEB1F0AD2", {"m12345678901234567890"}}},
       ReceiptIds::OtherBase},
      {"only the other base explains it, but it is as long as an answer: as given it may be "
       "another program's message, so it teaches nothing; the message's own receipt counts",
       ReceiptIds::Learn, {"16"}, {{"22", {}}, {"16", {"m16"}}}, ReceiptIds::AsGiven},
      {"a character shorter than every answer, only the other base explains it: as given it "
       "may be another program's, which got the counter's last ids of a length, so it teaches "
       "nothing", ReceiptIds::Learn,
       {"11", "1B"}, {{"B", {}}, {"11", {"m11"}}}, ReceiptIds::AsGiven},
      {"hex letters two messages fit (its value's digits are another's id): the answer it "
       "names as given has them too, so both are hex: as given, learnt", ReceiptIds::Learn,
       {"A", "10", "F", "15"}, {{"A", {"mA"}}, {"10", {"m10"}}, {"15", {"m15"}}},
       ReceiptIds::AsGiven},
      {"both readings name a message: neither is credited, nothing learnt", ReceiptIds::Learn,
       {"16", "22"}, {{"16", {}}}, ReceiptIds::Learn},
      {"a receipt two messages fit is held, and matched once the way is learnt", ReceiptIds::Learn,
       {"16", "22", "1A"}, {{"16", {}}, {"1A", {"m1A", "m16"}}}, ReceiptIds::AsGiven},
      {"set to the other base: an id as given does not match", ReceiptIds::OtherBase,
       {"1A2B"}, {{"1A2B", {}}, {"6699", {"m1A2B"}}}, ReceiptIds::OtherBase},
      {"set to the other base: its two values there name two messages, so neither",
       ReceiptIds::OtherBase, {"10", "22"}, {{"16", {}}}, ReceiptIds::OtherBase},
      {"set as given", ReceiptIds::AsGiven,
       {"1A2B"}, {{"6699", {}}, {"1a2b", {"m1A2B"}}}, ReceiptIds::AsGiven},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    TrackerLimits limits;
    limits.Ids = row.setting;
    Tracked t(row.accepted, limits);
    for (const auto& [id, told] : row.receipts) {
      SCOPED_TRACE(id);
      EXPECT_EQ(t.receipt(id), told);
    }
    EXPECT_EQ(t.tracker.Convention(), row.learnt);
  }
}

// An engine that answers in decimal and writes receipts in hex: a receipt
// with letters is no answer once enough answers without one show the
// engine's form (any sixteen hex ids in a row have a letter).
TEST(ReceiptTracking, HexLettersAfterManyDecimalAnswersTeachTheOtherBase) {
  for (const int answers : {8, 64}) {
    SCOPED_TRACE(std::to_string(answers) + " answers");
    Tracked t({});
    for (int n = 0; n < answers; ++n) t.accept(std::to_string(100000 + n));
    const bool enough = answers >= 64;
    EXPECT_EQ(t.receipt("186A1"),
              enough ? std::vector<std::string>{"m100001"} : std::vector<std::string>{});
    EXPECT_EQ(t.tracker.Convention(), enough ? ReceiptIds::OtherBase : ReceiptIds::Learn);
  }
}

TEST(ReceiptTracking, EachPartHasOneFinalOutcome) {
  Tracked t({});
  const auto h = t.tracker.Track("42", 2, t.now);
  t.tracker.PartAccepted(h, "A", t.now, t.reports);
  t.tracker.PartAccepted(h, "B", t.now, t.reports);
  EXPECT_THAT(t.receipt("A"), IsEmpty());
  EXPECT_THAT(t.receipt("A"), IsEmpty()) << "part 1 twice is not both parts";
  EXPECT_THAT(t.receipt("B"), ElementsAre("42"));
}

TEST(ReceiptTracking, HeldReceiptsAreBoundedAndStillMatch) {
  TrackerLimits limits;
  limits.HeldCapacity = 100;
  Tracked t({}, limits);
  for (int i = 0; i < 1000; ++i) t.receipt(std::string("U").append(std::to_string(i)).c_str());
  EXPECT_EQ(t.tracker.Held(), 100u) << "the oldest made room";
  t.receipt("EARLY1");
  const auto h = t.tracker.Track("early", 1, t.now);
  t.tracker.PartAccepted(h, "early1", t.now, t.reports);
  ASSERT_EQ(t.reports.size(), 1u) << "matched among the held ones";
  EXPECT_EQ(t.reports[0].SmsId, "early");
  const auto given = t.tracker.Expire(t.now + std::chrono::seconds(11));
  EXPECT_EQ(std::count_if(given.begin(), given.end(),
                          [](const std::string& g) { return g.starts_with("More than 100"); }),
            1)
      << "the bound being reached is told once";
  EXPECT_EQ(t.tracker.Held(), 0u);
}

}  // namespace
