/*
 * Checks when OwnerHandOver tells its caller to hand over what has gathered. Now takes a count,
 * whether there is a backlog, and the time. Without a backlog a nonzero count goes at once; with
 * one it waits for kLongest since the gathering began, or for kMost. The time is passed in, so no
 * test sleeps.
 */
#include "transport/io/owner_hand_over.h"

#include <gtest/gtest.h>

namespace {

using smpp::OwnerHandOver;
using namespace std::chrono_literals;

const OwnerHandOver::Clock::time_point t0{};

TEST(OwnerHandOver, WithoutABacklogEachEventHandsOverWhatItReported) {
  OwnerHandOver h;
  EXPECT_TRUE(h.Now(1, false, t0));
  EXPECT_TRUE(h.Now(3, false, t0 + 1us));
  EXPECT_FALSE(h.Now(0, false, t0 + 2us)) << "nothing to hand over";
}

TEST(OwnerHandOver, WithABacklogGathersUntilTheLongestWhileHasPassed) {
  OwnerHandOver h;
  EXPECT_FALSE(h.Now(2, true, t0));
  EXPECT_FALSE(h.Now(5, true, t0 + OwnerHandOver::kLongest - 1us));
  EXPECT_TRUE(h.Now(9, true, t0 + OwnerHandOver::kLongest));
  // The next gathering counts from its own first notification.
  EXPECT_FALSE(h.Now(1, true, t0 + 2 * OwnerHandOver::kLongest));
  EXPECT_TRUE(h.Now(2, true, t0 + 3 * OwnerHandOver::kLongest));
}

TEST(OwnerHandOver, GoesAtOnceWhenTheBacklogEndsOrTheCountIsReached) {
  OwnerHandOver h;
  EXPECT_FALSE(h.Now(2, true, t0));
  EXPECT_TRUE(h.Now(3, false, t0 + 1us)) << "the window has room again";
  EXPECT_FALSE(h.Now(1, true, t0 + 2us));
  EXPECT_TRUE(h.Now(OwnerHandOver::kMost, true, t0 + 3us));
}

TEST(OwnerHandOver, AHandOverBeforeSleepingStartsTheNextGatheringAfresh) {
  OwnerHandOver h;
  EXPECT_FALSE(h.Now(2, true, t0));
  h.HandedOver();
  // Counted from t0 this would be due already. HandedOver dropped that start, so the wait runs
  // from this call.
  EXPECT_FALSE(h.Now(1, true, t0 + OwnerHandOver::kLongest + 1us))
      << "a new gathering, not the one handed over";
  EXPECT_TRUE(h.Now(2, true, t0 + 2 * OwnerHandOver::kLongest + 1us));
}

}  // namespace
