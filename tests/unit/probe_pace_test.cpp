// The pace step: the climb's steps, each a second's worth at its rate; what
// a step's answers showed (held or not, where throttling started, what the
// engine took once it had); and what is concluded of it, only from steps
// held for a second, with the max_rate that fits.

#include "cli/probe_pace.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "tests/unit/probe_recorded.h"

namespace talvo::cli {
namespace {

using namespace std::chrono_literals;
using testing::SubmitAnswer;

const smpp::Clock::time_point kStart = smpp::Clock::time_point() + 1h;

smpp::Clock::duration secondsOf(double s) {
  return std::chrono::duration_cast<smpp::Clock::duration>(std::chrono::duration<double>(s));
}

// n messages at rate from kStart, each answered: taken, until throttledFrom;
// from there on the engine takes `taken` of them a second, spread evenly,
// and throttles the rest.
std::vector<PaceSend> sendsAt(double rate, std::size_t n, std::size_t throttledFrom = SIZE_MAX,
                              double taken = 0) {
  std::vector<PaceSend> sends;
  double allowance = 0;
  for (std::size_t i = 0; i < n; ++i) {
    bool take = i < throttledFrom;
    if (!take) {
      allowance += taken / rate;
      take = allowance >= 1 && i > throttledFrom;
      if (take) allowance -= 1;
    }
    const auto status = take ? smpp::ESME_ROK : smpp::ESME_RTHROTTLED;
    sends.push_back({kStart + secondsOf(static_cast<double>(i) / rate),
                     SubmitAnswer(static_cast<std::uint32_t>(i + 3), status, take ? "1" : "")});
  }
  return sends;
}

PaceStep held(double rate) {
  return TallyStep(rate, sendsAt(rate, static_cast<std::size_t>(std::ceil(rate))));
}

// Throttled after `before` messages, then a second more at the same pace in
// which the engine took `sustained` a second.
PaceStep throttledAfter(double rate, std::size_t before, double sustained) {
  return TallyStep(rate, sendsAt(rate, before + static_cast<std::size_t>(rate), before, sustained));
}

TEST(ProbePace, TheClimbHoldsEachRateForASecondUpToTheCap) {
  struct Row {
    const char* why;
    double maxRate;
    std::vector<double> rates;  // then the climb is over
    std::vector<int> sizes;
    std::vector<smpp::Clock::duration> gaps;
  };
  const Row rows[] = {
      {"the default cap, 10 a second",
       10,
       {2, 4, 8, 10},
       {2, 4, 8, 10},
       {500ms, 250ms, 125ms, 100ms}},
      {"a cap below the first step", 1, {1}, {1}, {1s}},
      {"a cap between steps", 3, {2, 3}, {2, 3}, {500ms, 333333333ns}},
      {"a cap on a step", 8, {2, 4, 8}, {2, 4, 8}, {500ms, 250ms, 125ms}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    PaceClimb climb(row.maxRate);
    for (std::size_t i = 0; i < row.rates.size(); ++i) {
      SCOPED_TRACE(i);
      const auto step = climb.Next();
      ASSERT_TRUE(step);
      EXPECT_EQ(step->Rate, row.rates[i]);
      EXPECT_EQ(step->Size, row.sizes[i]);
      EXPECT_EQ(step->Gap, row.gaps[i]);
    }
    EXPECT_FALSE(climb.Next()) << "once at the cap, the climb is over";
  }
}

TEST(ProbePace, AStepIsHeldOnlyWhenASecondsWorthWentAtItsRate) {
  struct Row {
    const char* why;
    PaceStep step;
    bool held;
    double heldRate;
  };
  std::vector<PaceSend> lagging = sendsAt(4, 4);
  lagging.back().At = kStart + 1500ms;  // the last one a second late
  std::vector<PaceSend> late = sendsAt(10, 10);
  late.back().At += 10ms;                     // a wake-up a little late
  std::vector<PaceSend> cut = sendsAt(8, 5);  // the link closed after 5 of 8
  const Row rows[] = {
      {"a second's worth at its rate", held(16), true, 16},
      {"the slowest step, one message", held(1), true, 1},
      {"messages that could not keep up: the rate they went at", TallyStep(4, lagging), true, 2},
      {"a message a little late: still the rate asked for", TallyStep(10, late), true, 10},
      {"cut short", TallyStep(8, cut), false, 8},
      {"nothing sent", TallyStep(8, {}), false, 8},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(row.step.Held(), row.held);
    EXPECT_DOUBLE_EQ(row.step.HeldRate(), row.heldRate);
    EXPECT_EQ(row.step.Throttled, 0u);
    EXPECT_FALSE(row.step.Sustained());
  }
}

TEST(ProbePace, WhatTheEngineTookOnceThrottledIsItsSustainedRate) {
  // 20 a second: throttled from the 7th on, then the engine takes 5 a
  // second of the 20 that went in the second after.
  const auto sends = sendsAt(20, 26, 6, 5);
  const PaceStep step = TallyStep(20, sends);
  EXPECT_TRUE(step.Held());
  EXPECT_EQ(step.SentBeforeThrottled, 6u);
  EXPECT_EQ(step.Evidence, Evidence(*sends[6].Answer));
  EXPECT_EQ(step.Throttled + step.TakenSinceThrottled, 20u);
  EXPECT_EQ(step.SinceThrottled, 1s) << "20 messages at 20 a second";
  ASSERT_TRUE(step.Sustained());
  EXPECT_DOUBLE_EQ(*step.Sustained(), static_cast<double>(step.TakenSinceThrottled));
  EXPECT_NEAR(*step.Sustained(), 5, 1);

  // Throttled at the step's last messages: too short to tell what the
  // engine sustains.
  const PaceStep late = TallyStep(20, sendsAt(20, 20, 12, 5));
  EXPECT_EQ(late.SentBeforeThrottled, 12u);
  EXPECT_FALSE(late.Sustained());

  // A message never answered is neither taken nor throttled.
  auto unanswered = sendsAt(20, 26, 6, 5);
  for (std::size_t i = 6; i < unanswered.size(); ++i) unanswered[i].Answer.reset();
  unanswered[6].Answer = SubmitAnswer(9, smpp::ESME_RMSGQFUL, "");
  const PaceStep silent = TallyStep(20, unanswered);
  EXPECT_EQ(silent.Throttled, 1u);
  EXPECT_EQ(silent.TakenSinceThrottled, 0u);
  EXPECT_EQ(silent.Sustained(), 0.0);
}

TEST(ProbePace, ThrottlingInTheScriptIsKeptWithTheSecondBeforeIt) {
  const smpp::Pdu answer = smpp::HeaderOnly(smpp::kSubmitSmResp, 9, smpp::ESME_RTHROTTLED);
  const auto now = kStart + 10s;
  // Two long before, then four within the second: the one exactly a second
  // before counts.
  const std::vector<smpp::Clock::time_point> sent = {
      kStart, kStart + 1s, now - 1s - 1ns, now - 1s, now - 500ms, now - 10ms, now};
  PaceSeen seen;
  seen.ScriptThrottled(answer, sent, now);
  EXPECT_EQ(seen.ScriptThrottledAt, 4.0);
  EXPECT_EQ(seen.ScriptEvidence, Evidence(answer));

  // Only the first throttling answer counts.
  const smpp::Pdu later = smpp::HeaderOnly(smpp::kSubmitSmResp, 12, smpp::ESME_RMSGQFUL);
  seen.ScriptThrottled(later, sent, now + 1s);
  EXPECT_EQ(seen.ScriptThrottledAt, 4.0);
  EXPECT_EQ(seen.ScriptEvidence, Evidence(answer));
}

PaceSeen climbed(std::vector<PaceStep> steps, double cap = 1000) {
  PaceSeen seen;
  seen.Steps = std::move(steps);
  seen.Cap = cap;
  return seen;
}

PaceSeen shortOf(std::vector<PaceStep> steps, double rate, int left) {
  PaceSeen seen = climbed(std::move(steps));
  seen.ShortRate = rate;
  seen.ShortNeeded = static_cast<int>(rate);
  seen.ShortLeft = left;
  return seen;
}

std::vector<PaceStep> heldUpTo(double rate) {
  std::vector<PaceStep> steps;
  for (double r = 2; r <= rate; r *= 2) steps.push_back(held(r));
  return steps;
}

std::vector<PaceStep> operator+(std::vector<PaceStep> steps, const PaceStep& more) {
  steps.push_back(more);
  return steps;
}

TEST(ProbePace, OnlyRatesHeldForASecondAreConcludedFrom) {
  struct Row {
    const char* why;
    PaceSeen seen;
    std::vector<std::string> findings;
    std::string maxRate, maxRateWhy;  // "": no setting
    std::vector<std::string> unknown;
  };
  PaceSeen scriptOnly = climbed(heldUpTo(8) + held(10), 10);
  scriptOnly.ScriptThrottledAt = 9;
  PaceSeen scriptThenClimb = climbed(heldUpTo(4) + throttledAfter(8, 3, 3));
  scriptThenClimb.ScriptThrottledAt = 9;
  const PaceStep laggingHeld = TallyStep(64, [] {
    auto sends = sendsAt(64, 64);
    sends.back().At = kStart + 1500ms;  // 63 gaps in 1.5 s: 42 a second
    return sends;
  }());
  // clang-format off
  const Row rows[] = {
      // An engine that throttles above 250 a second, with an allowance of a
      // second's worth: 512 a second held for a second still got through.
      {"throttled above what a burst got through", climbed(heldUpTo(512) + throttledAfter(1000, 250, 250)),
       {"throttling started while holding 1000 messages a second, after 250 of them",
        "no throttling up to 512 messages a second, held for a second",
        "once throttling had started, the engine took about 250 messages a second"},
       "225", "a tenth below what the engine took once throttling had started", {}},
      // An engine counting the last second: throttled at the first step above.
      {"the highest rate held is below what the engine took", climbed(heldUpTo(128) + throttledAfter(256, 40, 192)),
       {"throttling started while holding 256 messages a second, after 40 of them",
        "no throttling up to 128 messages a second, held for a second",
        "once throttling had started, the engine took about 192 messages a second"},
       "128", "the highest rate held for a second without throttling", {}},
      {"a held step that could not keep up counts at the rate it went",
       climbed(heldUpTo(32) + laggingHeld + throttledAfter(128, 10, 64)),
       {"throttling started while holding 128 messages a second, after 10 of them",
        "no throttling up to 42 messages a second, held for a second",
        "once throttling had started, the engine took about 64 messages a second"},
       "42", "the highest rate held for a second without throttling", {}},
      {"throttled at the first step, too late in it to tell more", climbed({TallyStep(4, sendsAt(4, 4, 3, 0))}),
       {"throttling started while holding 4 messages a second, after 3 of them"},
       "1", "throttling started at the climb's first step", {}},
      {"an engine that took nothing once throttled", climbed(heldUpTo(4) + throttledAfter(8, 2, 0)),
       {"throttling started while holding 8 messages a second, after 2 of them",
        "no throttling up to 4 messages a second, held for a second",
        "once throttling had started, the engine took about 0 messages a second"},
       "4", "the highest rate held for a second without throttling", {}},
      {"the script met throttling, the climb showed where",  scriptThenClimb,
       {"the script's own messages met throttling (9 sent in the second before it, each as soon "
        "as the last was answered: no rate held for a second)",
        "throttling started while holding 8 messages a second, after 3 of them",
        "no throttling up to 4 messages a second, held for a second",
        "once throttling had started, the engine took about 3 messages a second"},
       "2", "a tenth below what the engine took once throttling had started", {}},
      // With fewer messages the step that needs more is not sent: a burst
      // of what is left would say nothing.
      {"the messages ran out first", shortOf(heldUpTo(256), 512, 138), {}, "", "",
       {"where throttling starts: no throttling answer up to 256 messages a second, held for a "
        "second; 512 a second needs 512 messages, only 138 left (raise --messages to climb further)"}},
      {"the messages ran out before the first step", shortOf({}, 2, 1), {}, "", "",
       {"where throttling starts: 2 a second needs 2 messages, only 1 left (raise --messages to "
        "climb further)"}},
      {"the cap held", climbed(heldUpTo(8) + held(10), 10), {}, "", "",
       {"where throttling starts: no throttling answer up to 10 messages a second, held for a "
        "second, the cap (raise --max-rate to climb further)"}},
      {"the script met throttling, the climb did not", scriptOnly,
       {"the script's own messages met throttling (9 sent in the second before it, each as soon "
        "as the last was answered: no rate held for a second)"}, "", "",
       {"where throttling starts: no throttling answer up to 10 messages a second, held for a "
        "second, the cap (raise --max-rate to climb further)"}},
      {"a step cut short says nothing", climbed(heldUpTo(2) + TallyStep(4, sendsAt(4, 2))), {}, "", "",
       {"where throttling starts: no throttling answer up to 2 messages a second, held for a "
        "second; the next step was not held for a second (the link closed, or the probe was "
        "stopped)"}},
      {"no step", climbed({}), {}, "", "",
       {"where throttling starts: no step of the climb was held for a second (the link closed, "
        "or the probe was stopped)"}},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ProbeReport report;
    LearnPace(row.seen, report);
    std::vector<std::string> findings;
    for (const auto& f : report.Findings()) {
      EXPECT_EQ(f.Topic, "pace");
      findings.push_back(f.Text);
    }
    EXPECT_EQ(findings, row.findings);
    if (row.maxRate.empty()) {
      EXPECT_TRUE(report.Settings().empty());
    } else {
      ASSERT_EQ(report.Settings().size(), 1u);
      EXPECT_EQ(report.Settings()[0].Key, "max_rate");
      EXPECT_EQ(report.Settings()[0].Value, row.maxRate);
      EXPECT_EQ(report.Settings()[0].Why, row.maxRateWhy);
    }
    EXPECT_EQ(report.Unknown(), row.unknown);
  }
}

TEST(ProbePace, WhereThrottlingStartedIsShownByItsAnswer) {
  const PaceStep step = throttledAfter(16, 4, 8);
  ProbeReport report;
  LearnPace(climbed({held(2), step}), report);
  ASSERT_FALSE(report.Findings().empty());
  EXPECT_EQ(report.Findings()[0].Evidence, std::vector{step.Evidence});
  EXPECT_THAT(step.Evidence, ::testing::HasSubstr("ESME_RTHROTTLED"));
}

}  // namespace
}  // namespace talvo::cli
