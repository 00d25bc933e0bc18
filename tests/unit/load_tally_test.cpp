// A load run counts every message once, wherever it got to, whatever order
// the component tells things in.

#include "cli/load_tally.h"

#include <cmath>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvo::cli {
namespace {

using namespace std::chrono_literals;
using Clock = LoadTally::Clock;

struct Row {
  const char* why;
  std::vector<Outcome> told;  // in order, for one message
  LoadTotals expected;        // Sent is 1 in every row
  bool last;                  // the message came to its last outcome
};

LoadTotals totals(std::uint64_t accepted, std::uint64_t refused, std::uint64_t waiting,
                  std::uint64_t delivered, std::uint64_t undeliverable, std::uint64_t pending) {
  LoadTotals t;
  t.Sent = 1;
  t.Accepted = accepted;
  t.Refused = refused;
  t.StillWaiting = waiting;
  t.Delivered = delivered;
  t.Undeliverable = undeliverable;
  t.ReceiptPending = pending;
  return t;
}

TEST(LoadTally, EachMessageIsCountedOnceWhereItGotTo) {
  using enum Outcome;
  // clang-format off
  const std::vector<Row> rows = {
      {"no answer yet",                      {},                             totals(0, 0, 1, 0, 0, 0), false},
      {"accepted, receipt pending",          {Accepted},                     totals(1, 0, 0, 0, 0, 1), false},
      {"accepted, then delivered",           {Accepted, Delivered},          totals(1, 0, 0, 1, 0, 0), true},
      {"a receipt before its answer",        {Delivered, Accepted},          totals(1, 0, 0, 1, 0, 0), true},
      {"accepted twice counts once",         {Accepted, Accepted},           totals(1, 0, 0, 0, 0, 1), false},
      {"refused",                            {Refused},                      totals(0, 1, 0, 0, 0, 0), true},
      {"accepted, then refused: undeliverable", {Accepted, Refused},         totals(1, 0, 0, 0, 1, 0), true},
      {"accepted, then undeliverable",       {Accepted, Undeliverable},      totals(1, 0, 0, 0, 1, 0), true},
      {"transmitted says nothing new",       {Accepted, Transmitted},        totals(1, 0, 0, 0, 0, 1), false},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    LoadTally tally;
    const auto t0 = Clock::time_point() + 1h;
    tally.Sent("m1", t0);
    bool last = false;
    for (const Outcome o : row.told) last = tally.Told("m1", o, t0 + 1ms) || last;
    tally.Finish(t0, t0 + 1s);
    const LoadTotals& t = tally.Totals();
    EXPECT_EQ(t.Sent, row.expected.Sent);
    EXPECT_EQ(t.Accepted, row.expected.Accepted);
    EXPECT_EQ(t.Refused, row.expected.Refused);
    EXPECT_EQ(t.StillWaiting, row.expected.StillWaiting);
    EXPECT_EQ(t.Delivered, row.expected.Delivered);
    EXPECT_EQ(t.Undeliverable, row.expected.Undeliverable);
    EXPECT_EQ(t.ReceiptPending, row.expected.ReceiptPending);
    EXPECT_EQ(last, row.last);
    EXPECT_EQ(t.Sent, t.Accepted + t.Refused + t.StillWaiting) << "every message counts once";
    EXPECT_EQ(t.Accepted, t.Delivered + t.Undeliverable + t.ReceiptPending);
  }
}

// With no receipt to come, acceptance is a message's last outcome: none is
// counted as pending, and the run is settled once every message is answered.
TEST(LoadTally, WithoutReceiptsAcceptanceIsTheLastOutcome) {
  LoadTally tally(/*receiptsExpected=*/false);
  const auto t0 = Clock::time_point() + 1h;
  tally.Sent("a", t0);
  tally.Sent("b", t0);
  EXPECT_TRUE(tally.Told("a", Outcome::Accepted, t0 + 1ms));
  EXPECT_FALSE(tally.AllSettled()) << "b is in flight";
  EXPECT_TRUE(tally.Told("b", Outcome::Refused, t0 + 2ms));
  EXPECT_TRUE(tally.AllSettled());
  tally.Finish(t0, t0 + 1s);
  EXPECT_EQ(tally.Totals().ReceiptPending, 0u);
  EXPECT_EQ(tally.Totals().Accepted, 1u);
  EXPECT_EQ(tally.Totals().Refused, 1u);
}

TEST(LoadTally, WhatCameAfterTheLastOutcomeOrForAnotherProgramIsIgnored) {
  LoadTally tally;
  const auto t0 = Clock::time_point() + 1h;
  tally.Sent("m1", t0);
  EXPECT_TRUE(tally.Told("m1", Outcome::Refused, t0));
  EXPECT_FALSE(tally.Told("m1", Outcome::Delivered, t0)) << "already done";
  EXPECT_FALSE(tally.Told("other", Outcome::Accepted, t0)) << "never sent by this run";
  EXPECT_EQ(tally.Totals().Delivered, 0u);
  EXPECT_EQ(tally.InFlight(), 0u);
  EXPECT_TRUE(tally.AllSettled());
}

// 2,000 messages accepted in 0.33 s, then a wait of 30 s for receipts: the
// rate is over the 0.33 s the messages took (it read 66 a second).
TEST(LoadTally, TheRateIsOverTheTimeTheMessagesTookNotTheWaitAfter) {
  LoadTally tally;
  const auto t0 = Clock::time_point() + 1h;
  for (int i = 0; i < 2000; ++i) {
    const std::string id = std::to_string(i);
    tally.Sent(id, t0);
    tally.Told(id, Outcome::Accepted, t0 + std::chrono::microseconds(165 * (i + 1)));
  }
  tally.Finish(t0, t0 + 30s);
  EXPECT_NEAR(tally.Totals().Seconds, 30.0, 1e-9);
  EXPECT_NEAR(tally.Totals().AcceptedRate(), 2000 / 0.33, 1.0);
}

// Each interval's row: what came in it, its real length (the last one is
// often short, and its rate is over that length, not a whole second), and
// latencies only where something came.
TEST(LoadTally, IntervalRowsCountWhatCameInThemOverTheirRealLength) {
  LoadTally tally;
  const auto t0 = Clock::time_point() + 1h;
  tally.Sent("a", t0);
  tally.Sent("b", t0);
  tally.Told("a", Outcome::Accepted, t0 + 2ms);
  EXPECT_FALSE(tally.AllSettled()) << "b is in flight";
  const LoadSecond first = tally.CloseInterval(t0, t0, t0 + 100ms);
  EXPECT_EQ(first.Accepted, 1u);
  EXPECT_NEAR(first.PerSecond(first.Accepted), 10.0, 1e-9) << "1 in a tenth of a second";
  EXPECT_TRUE(std::isnan(first.DeliveredP50)) << "nothing delivered: a gap, not 0 µs";
  tally.Told("b", Outcome::Accepted, t0 + 120ms);
  tally.Told("b", Outcome::Delivered, t0 + 130ms);
  const LoadSecond last = tally.CloseInterval(t0, t0 + 100ms, t0 + 141ms);
  EXPECT_EQ(last.Accepted, 1u);
  EXPECT_EQ(last.Delivered, 1u);
  EXPECT_NEAR(last.At, 0.141, 1e-9);
  EXPECT_NEAR(last.Length, 0.041, 1e-9);
  EXPECT_NEAR(last.PerSecond(last.Accepted), 1 / 0.041, 1e-6) << "over the short interval";
  EXPECT_NEAR(last.AcceptedP50, 120'000, 120'000 * 0.05);
  ASSERT_EQ(tally.Report().Series.size(), 2u);
  EXPECT_EQ(tally.Report().ToAccepted.Count(), 2u);
  EXPECT_FALSE(tally.AllSettled()) << "a's receipt is pending";
  tally.Told("a", Outcome::Undeliverable, t0 + 2s);
  EXPECT_TRUE(tally.AllSettled());
  EXPECT_EQ(tally.Failed(), 1u);
}

}  // namespace
}  // namespace talvo::cli
