// The pace step: the climb's groups, where throttling started (the rate of
// the second before the first throttling answer), and the max_rate that
// fits.

#include "cli/probe_pace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <vector>

#include "tests/unit/probe_recorded.h"

namespace talvo::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

const smpp::Clock::time_point kStart = smpp::Clock::time_point() + 1h;

PaceSeen throttledAt(double rate, std::string evidence = "") {
  PaceSeen s;
  s.ThrottledAt = rate;
  s.Evidence = std::move(evidence);
  return s;
}

PaceSeen climbedTo(double rate, std::size_t messages) {
  PaceSeen s;
  s.GroupSent(rate, messages);
  return s;
}

TEST(ProbePace, TheClimbDoublesGroupAndRateUpToTheCap) {
  struct Row {
    const char* why;
    double maxRate;
    std::vector<int> sizes;
    std::vector<double> rates;
    std::vector<smpp::Clock::duration> gaps;
  };
  const Row rows[] = {
      {"the default cap, 10 a second",
       10,
       {1, 2, 4, 8, 16},
       {2, 4, 8, 10, 10},
       {500ms, 250ms, 125ms, 100ms, 100ms}},
      {"a cap below the first step", 1, {1, 2, 4}, {1, 1, 1}, {1s, 1s, 1s}},
      {"a cap between steps", 3, {1, 2, 4}, {2, 3, 3}, {500ms, 333333333ns, 333333333ns}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    PaceClimb climb(row.maxRate);
    for (std::size_t i = 0; i < row.sizes.size(); ++i) {
      SCOPED_TRACE(i);
      const PaceClimb::Group g = climb.Next();
      EXPECT_EQ(g.Size, row.sizes[i]);
      EXPECT_EQ(g.Rate, row.rates[i]);
      EXPECT_EQ(g.Gap, row.gaps[i]);
    }
  }
}

TEST(ProbePace, ThrottlingStartedAtTheRateOfTheSecondBeforeIt) {
  const smpp::Pdu answer = smpp::HeaderOnly(smpp::kSubmitSmResp, 9, smpp::ESME_RTHROTTLED);
  const auto now = kStart + 10s;
  // Two long before, then four within the second: the one exactly a second
  // before counts.
  const std::vector<smpp::Clock::time_point> sent = {
      kStart, kStart + 1s, now - 1s - 1ns, now - 1s, now - 500ms, now - 10ms, now};
  PaceSeen seen;
  seen.Throttled(answer, sent, now);
  EXPECT_EQ(seen.ThrottledAt, 4.0);
  EXPECT_EQ(seen.Evidence, Evidence(answer));

  // Only the first throttling answer tells where it started.
  const smpp::Pdu later = smpp::HeaderOnly(smpp::kSubmitSmResp, 12, smpp::ESME_RMSGQFUL);
  seen.Throttled(later, sent, now + 1s);
  EXPECT_EQ(seen.ThrottledAt, 4.0);
  EXPECT_EQ(seen.Evidence, Evidence(answer));
}

TEST(ProbePace, TheFastestGroupIsTheLastAtTheTopRate) {
  PaceSeen seen;
  seen.GroupSent(2, 1);
  seen.GroupSent(4, 2);
  seen.GroupSent(10, 4);
  seen.GroupSent(10, 3);  // at the cap again, cut short by --messages
  EXPECT_EQ(seen.FastestPaced, 10);
  EXPECT_EQ(seen.FastestGroup, 3u);
  seen.GroupSent(8, 8);
  EXPECT_EQ(seen.FastestGroup, 3u) << "a slower group says nothing new";
}

TEST(ProbePace, WhatThePaceStepLearntIsToldWithTheMaxRateThatFits) {
  struct Row {
    const char* why;
    PaceSeen seen;
    std::vector<std::string> findings;
    std::string maxRate;  // "": no setting
    std::vector<std::string> unknown;
  };
  const smpp::Pdu answer = smpp::HeaderOnly(smpp::kSubmitSmResp, 9, smpp::ESME_RTHROTTLED);
  // clang-format off
  const Row rows[] = {
      {"throttled at 10 a second", throttledAt(10, Evidence(answer)),
       {"throttling started at about 10 messages a second"}, "8", {}},
      {"throttled at 3: a fifth below, rounded down", throttledAt(3),
       {"throttling started at about 3 messages a second"}, "2", {}},
      {"throttled at the first message: never below 1", throttledAt(1),
       {"throttling started at about 1 messages a second"}, "1", {}},
      {"no throttling up to the cap", climbedTo(10, 6), {}, "",
       {"where throttling starts: no throttling answer up to 10 messages a second (6 messages at "
        "that rate; raise --max-rate or --messages to climb further)"}},
      {"no message left for the climb", PaceSeen(), {}, "",
       {"where throttling starts: no message was left for it (--messages)"}},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ProbeReport report;
    LearnPace(row.seen, report);
    std::vector<std::string> findings;
    for (const auto& f : report.Findings()) {
      EXPECT_EQ(f.Topic, "pace");
      EXPECT_EQ(f.Evidence, std::vector{row.seen.Evidence});
      findings.push_back(f.Text);
    }
    EXPECT_EQ(findings, row.findings);
    if (row.maxRate.empty()) {
      EXPECT_TRUE(report.Settings().empty());
    } else {
      ASSERT_EQ(report.Settings().size(), 1u);
      EXPECT_EQ(report.Settings()[0].Key, "max_rate");
      EXPECT_EQ(report.Settings()[0].Value, row.maxRate);
      EXPECT_EQ(report.Settings()[0].Why, "below where throttling started");
    }
    EXPECT_EQ(report.Unknown(), row.unknown);
  }
}

}  // namespace
}  // namespace talvo::cli
