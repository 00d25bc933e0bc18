// Looking again before sleeping: for as long as the last short waits say,
// up to the bound; less after long waits; not at all for a while once the
// thread lost its CPU while looking, nor with no bound.

#include "transport/io/spin_before_sleep.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <utility>

namespace {

using smpp::SpinBeforeSleep;
using std::chrono::microseconds;

TEST(SpinBeforeSleep, LearnsTheShortWaitsUpToTheBoundAndHalvesAfterLongOnes) {
  SpinBeforeSleep spin(microseconds(200));
  EXPECT_EQ(spin.Budget().count(), 0) << "nothing learnt: sleeps at once";
  struct Row {
    microseconds waited;
    microseconds budget;  // after it
  };
  const Row rows[] = {
      {microseconds(40), microseconds(52)},    // the wait, a quarter more and the margin
      {microseconds(10), microseconds(52)},    // a shorter one takes nothing away
      {microseconds(100), microseconds(127)},  // a longer one still short of the bound
      {microseconds(190), microseconds(200)},  // never past the bound
      {microseconds(201), microseconds(100)},  // longer than the bound: halved
      {microseconds(5000), microseconds(50)},
      {microseconds(5000), microseconds(25)},
      {microseconds(5000), microseconds(12)},
      {microseconds(5000), microseconds(6)},
      {microseconds(5000), microseconds(3)},
      {microseconds(5000), microseconds(0)},  // below the margin: not at all
      {microseconds(8), microseconds(12)},    // and learnt again from one short wait
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.waited.count());
    spin.Learn(row.waited);
    EXPECT_EQ(std::chrono::duration_cast<microseconds>(spin.Budget()), row.budget);
  }
}

TEST(SpinBeforeSleep, LooksUntilReadyOrTheBudgetHasPassed) {
  SpinBeforeSleep spin(microseconds(500));
  int looks = 0;
  EXPECT_FALSE(spin.Spin([&] { return ++looks > 0; })) << "nothing learnt";
  EXPECT_EQ(looks, 0);
  spin.Learn(microseconds(400));
  EXPECT_TRUE(spin.Spin([&] { return ++looks == 3; }));
  EXPECT_EQ(looks, 3) << "stops at the first look that finds work";
  looks = 0;
  EXPECT_FALSE(spin.Spin([&] {
    ++looks;
    return false;
  }));
  EXPECT_GE(looks, 1) << "looked until the budget passed";
}

TEST(SpinBeforeSleep, AThreadThatLostItsCpuWhileLookingRestsForAWhile) {
  SpinBeforeSleep spin(microseconds(10'000));
  spin.Learn(microseconds(5'000));
  bool first = true;
  const auto descheduled = [&] {
    if (std::exchange(first, false)) {
      std::this_thread::sleep_for(2 * SpinBeforeSleep::kLostCpu);
    }
    return false;
  };
  EXPECT_FALSE(spin.Spin(descheduled));
  EXPECT_TRUE(spin.Resting());
  int looks = 0;
  for (int i = 0; i < SpinBeforeSleep::kRestingWaits; ++i) {
    EXPECT_FALSE(spin.Spin([&] { return ++looks > 0; }));
  }
  EXPECT_EQ(looks, 0) << "slept at once, each time";
  EXPECT_FALSE(spin.Resting());
  EXPECT_TRUE(spin.Spin([&] { return ++looks > 0; })) << "then looks again";
}

TEST(SpinBeforeSleep, NoBoundNoLooking) {
  SpinBeforeSleep spin(microseconds(0));
  spin.Learn(microseconds(0));
  EXPECT_EQ(spin.Budget().count(), 0);
  int looks = 0;
  EXPECT_FALSE(spin.Spin([&] { return ++looks > 0; }));
  EXPECT_EQ(looks, 0);
}

}  // namespace
