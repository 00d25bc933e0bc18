// The hand-over between threads: everything pushed is taken exactly once,
// in order per producer, and a wake-up is asked for only when none is due.

#include "transport/batch_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

namespace {

TEST(BatchQueue, OneWakeUpPerBatch) {
  smpp::BatchQueue<int> queue;
  EXPECT_TRUE(queue.Push(1)) << "the first item asks for a wake-up";
  EXPECT_FALSE(queue.Push(2)) << "one is already due";
  EXPECT_EQ(queue.Take(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(queue.Take().empty());
  EXPECT_TRUE(queue.Push(3)) << "taken: the next item asks again";
}

TEST(BatchQueue, ItemsFromManyThreadsArriveOnceEachInTheirProducersOrder) {
  constexpr int kProducers = 4, kItems = 20'000;
  smpp::BatchQueue<int> queue;
  std::atomic<int> wakeUps{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kItems; ++i) {
        if (queue.Push(p * kItems + i)) wakeUps.fetch_add(1);
      }
    });
  }
  std::vector<int> last(kProducers, -1);
  int taken = 0, takes = 0;
  while (taken < kProducers * kItems) {
    // A wake-up is due whenever something waits; the consumer answers each.
    if (wakeUps.load() == takes) {
      std::this_thread::yield();
      continue;
    }
    ++takes;
    for (const int item : queue.Take()) {
      const int producer = item / kItems;
      EXPECT_GT(item % kItems, last[producer]);
      last[producer] = item % kItems;
      ++taken;
    }
  }
  for (auto& t : producers) t.join();
  // A wake-up asked for just before its item was taken finds nothing.
  for (; takes < wakeUps.load(); ++takes) EXPECT_TRUE(queue.Take().empty());
  EXPECT_EQ(taken, kProducers * kItems);
  EXPECT_TRUE(queue.Push(0)) << "nothing left due";
}

}  // namespace
