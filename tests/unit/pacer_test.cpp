// The pace of submissions on a hand-moved clock: the cap and its burst, the
// fall after throttling and the climb back.

#include "transport/smpp/pacer.h"

#include <gtest/gtest.h>

namespace {

using namespace smpp;
using namespace std::chrono_literals;

// Well past the epoch, so a default time_point lies far before every time used here.
const Clock::time_point t0 = Clock::time_point() + 1000h;

// Counts the tokens granted at one moment. An unpaced pacer never refuses, so the limit ends the
// loop and a result of 1'000'000 means unpaced.
int takeAll(Pacer& pacer, Clock::time_point now) {
  int n = 0;
  while (pacer.Take(now) && n < 1'000'000) ++n;
  return n;
}

TEST(Pacer, ACapAllowsABurstOfOneSecondThenItsRate) {
  Pacer pacer(10);
  pacer.Restart(t0);
  EXPECT_EQ(takeAll(pacer, t0), 10) << "a full bucket: one second's worth";
  // Ten a second is one token every 100 ms, so 50 ms is still too early.
  EXPECT_EQ(pacer.NextToken(t0), t0 + 100ms);
  EXPECT_EQ(takeAll(pacer, t0 + 50ms), 0);
  EXPECT_EQ(takeAll(pacer, t0 + 100ms), 1);
  EXPECT_EQ(takeAll(pacer, t0 + 1100ms), 10);
  EXPECT_EQ(takeAll(pacer, t0 + 60s), 10) << "an idle minute saves no more than the burst";
}

TEST(Pacer, WithoutACapNothingWaitsUntilTheEngineThrottles) {
  Pacer pacer(0);
  pacer.Restart(t0);
  EXPECT_EQ(takeAll(pacer, t0), 1'000'000);
  EXPECT_EQ(pacer.NextToken(t0), std::nullopt);
}

TEST(Pacer, ThrottlingLowersThePaceBelowWhatWasAcceptedOncePerBurst) {
  Pacer pacer(0);
  pacer.Restart(t0);
  // The last is accepted at 495 ms, so all 100 lie within the second before the throttling at 600
  // ms.
  for (int i = 0; i < 100; ++i) pacer.Accepted(t0 + std::chrono::milliseconds(5 * i));
  pacer.Throttled(t0 + 600ms);
  EXPECT_DOUBLE_EQ(pacer.Pace(), 80) << "four fifths of the 100 accepted in the last second";
  pacer.Throttled(t0 + 650ms);
  EXPECT_DOUBLE_EQ(pacer.Pace(), 80) << "the rest of the burst in flight says nothing new";
  // 80 a second for the 50 ms since the fall makes 4, and the probe makes 5.
  EXPECT_EQ(takeAll(pacer, t0 + 650ms), 5) << "one for the probe, then the new pace";

  // Accepted only 30 in the last second: the pace falls below that.
  for (int i = 0; i < 30; ++i) pacer.Accepted(t0 + 1700ms);
  // The first 100 are over a second old by now and no longer count: four fifths of 30 is 24.
  pacer.Throttled(t0 + 1700ms);
  EXPECT_DOUBLE_EQ(pacer.Pace(), 24);
}

TEST(Pacer, ThePaceClimbsBackStepByStepNeverAboveTheCap) {
  Pacer pacer(100);
  pacer.Restart(t0);
  for (int i = 0; i < 100; ++i) pacer.Accepted(t0 + std::chrono::milliseconds(5 * i));
  pacer.Throttled(t0 + 500ms);
  EXPECT_DOUBLE_EQ(pacer.Pace(), 80);
  // Called for its effect on the pace, which climbs by 8 a second here: 80, 88, 96, then 100
  // instead of 104.
  pacer.Take(t0 + 1500ms);
  EXPECT_DOUBLE_EQ(pacer.Pace(), 88) << "a tenth of the fallen pace a second";
  pacer.Take(t0 + 2500ms);
  EXPECT_DOUBLE_EQ(pacer.Pace(), 96);
  pacer.Take(t0 + 30s);
  EXPECT_DOUBLE_EQ(pacer.Pace(), 100) << "the cap holds";
}

TEST(Pacer, ThrottlingBeforeAnythingWasAcceptedTeachesNoRate) {
  Pacer pacer(0);
  pacer.Restart(t0);
  pacer.Throttled(t0 + 10ms);
  EXPECT_DOUBLE_EQ(pacer.Pace(), 0);
  pacer.Accepted(t0 + 20ms);
  pacer.Throttled(t0 + 30ms);
  // Four fifths of one would be 0.8, which is raised to 1.
  EXPECT_DOUBLE_EQ(pacer.Pace(), 1) << "the slowest pace, as once a second was accepted";
}

TEST(Pacer, WithoutACapPacingEndsWellPastWhereThrottlingLeftIt) {
  Pacer pacer(0);
  pacer.Restart(t0);
  for (int i = 0; i < 10; ++i) pacer.Accepted(t0);
  pacer.Throttled(t0 + 100ms);
  EXPECT_DOUBLE_EQ(pacer.Pace(), 8);
  pacer.Take(t0 + 10100ms);
  // A tenth of 8 is only 0.8, so the step is 1: ten seconds add 10.
  EXPECT_DOUBLE_EQ(pacer.Pace(), 18) << "at least one more a second";
  pacer.Take(t0 + 40s);
  EXPECT_DOUBLE_EQ(pacer.Pace(), 0) << "unpaced again";
  EXPECT_EQ(takeAll(pacer, t0 + 40s), 1'000'000);
}

TEST(Pacer, ANewConnectionForgetsWhatThrottlingTaught) {
  Pacer pacer(50);
  pacer.Restart(t0);
  for (int i = 0; i < 40; ++i) pacer.Accepted(t0);
  pacer.Throttled(t0 + 100ms);
  // Four fifths of 40 is 32; without this fall the restart would prove nothing.
  ASSERT_LT(pacer.Pace(), 50);
  pacer.Restart(t0 + 200ms);
  EXPECT_DOUBLE_EQ(pacer.Pace(), 50);
  EXPECT_EQ(takeAll(pacer, t0 + 200ms), 50);
}

}  // namespace
