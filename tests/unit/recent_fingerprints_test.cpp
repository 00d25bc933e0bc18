// The set of recent fingerprints: what it holds, in what order it forgets,
// and that deleting from the probing table never hides another entry.

#include "transport/smpp/recent_fingerprints.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <deque>
#include <random>
#include <set>

namespace {

using smpp::RecentFingerprints;

TEST(RecentFingerprints, HoldsTheLastOnesAndForgetsTheOldestFirst) {
  RecentFingerprints recent(3);
  EXPECT_FALSE(recent.Contains(5)) << "empty, nothing allocated yet";
  for (std::uint64_t p : {5, 6, 7}) recent.Insert(p);
  recent.Insert(6);  // already there: the order does not change
  EXPECT_EQ(recent.Size(), 3u);
  recent.Insert(8);
  EXPECT_FALSE(recent.Contains(5)) << "the oldest went";
  for (std::uint64_t p : {6, 7, 8}) EXPECT_TRUE(recent.Contains(p)) << p;
  recent.Insert(0);  // zero marks empty slots, and is held all the same
  EXPECT_TRUE(recent.Contains(0));
}

TEST(RecentFingerprints, AgreesWithAPlainModelUnderCollidingChurn) {
  // Prints that share their low bits probe the same slots, so deletions
  // must move the entries after them back.
  constexpr std::size_t kCapacity = 50;
  RecentFingerprints recent(kCapacity);
  std::deque<std::uint64_t> order;
  std::set<std::uint64_t> model;
  std::mt19937_64 random(7);
  for (int i = 0; i < 20'000; ++i) {
    const std::uint64_t print = ((random() % 300) << 20) | (random() % 4);
    if (!model.count(print)) {
      if (order.size() == kCapacity) {
        model.erase(order.front());
        order.pop_front();
      }
      order.push_back(print);
      model.insert(print);
    }
    recent.Insert(print);
    const std::uint64_t probe = ((random() % 300) << 20) | (random() % 4);
    ASSERT_EQ(recent.Contains(probe), model.count(probe) > 0) << "step " << i;
  }
  EXPECT_EQ(recent.Size(), model.size());
}

}  // namespace
