// The hand-over between threads: everything pushed is taken exactly once,
// in order per producer, a wake-up is asked for only when none is due, and
// what a producer made is freed on its own thread.

#include "transport/io/batch_queue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

TEST(BatchQueue, OneWakeUpPerBatch) {
  smpp::BatchQueue<int> queue;
  // The return value is the request for a wake-up: true means the caller must wake the consumer,
  // false that an earlier request still covers this item.
  EXPECT_TRUE(queue.Push(1)) << "the first item asks for a wake-up";
  EXPECT_FALSE(queue.Push(2)) << "one is already due";
  EXPECT_EQ(queue.Take(), (std::vector<int>{1, 2}));
  EXPECT_TRUE(queue.Take().empty());
  EXPECT_TRUE(queue.Push(3)) << "taken: the next item asks again";
}

TEST(BatchQueue, SeveralAtOnceFollowWhatWaitsAndAskForOneWakeUp) {
  smpp::BatchQueue<int> queue;
  std::vector<int> more{2, 3};
  EXPECT_TRUE(queue.Push(1));
  EXPECT_FALSE(queue.PushAll(more));
  // PushAll leaves the caller's vector empty, which lets a producer refill the same variable, as
  // happens further down with 4 and 5.
  EXPECT_TRUE(more.empty());
  EXPECT_EQ(queue.Take(), (std::vector<int>{1, 2, 3}));
  more = {4, 5};
  EXPECT_TRUE(queue.PushAll(more)) << "taken: the next batch asks again";
  EXPECT_EQ(queue.Take(), (std::vector<int>{4, 5}));
}

// Records the thread that destroys it.
struct Witness {
  explicit Witness(std::shared_ptr<std::thread::id> diedOn) : DiedOn(std::move(diedOn)) {}
  // Moving leaves the source's pointer null, so objects emptied by a move record nothing when they
  // go. The id is written by the thread that destroys the one still holding the pointer.
  Witness(Witness&&) = default;
  ~Witness() {
    if (DiedOn) *DiedOn = std::this_thread::get_id();
  }
  std::shared_ptr<std::thread::id> DiedOn;
};

TEST(BatchQueue, ABatchGivenBackIsFreedByTheProducersNextPush) {
  smpp::BatchQueue<Witness> queue;
  auto diedOn = std::make_shared<std::thread::id>();
  (void)queue.Push(Witness(diedOn));
  std::thread consumer([&] {
    auto batch = queue.Take();
    ASSERT_EQ(batch.size(), 1u);
    queue.GiveBack(std::move(batch));
  });
  consumer.join();
  // A default-constructed id stands for no thread, so equality here shows that no destructor has
  // written yet. The join above orders this read after everything the consumer did.
  EXPECT_EQ(*diedOn, std::thread::id()) << "kept until the producer comes back";
  (void)queue.Push(Witness(nullptr));
  EXPECT_EQ(*diedOn, std::this_thread::get_id());
}

TEST(BatchQueue, AProducerGathersItsNextBatchInTheRoomOfOneGivenBack) {
  smpp::BatchQueue<std::string> queue;
  std::vector<std::string> gathering(100, "an item too long to be kept in the string itself");
  (void)queue.PushAll(gathering);
  queue.GiveBack(queue.Take());
  gathering = {"x"};
  (void)queue.PushAll(gathering);
  EXPECT_TRUE(gathering.empty());
  // One short item was gathered, yet room for 100 is expected: PushAll must have swapped in the
  // vector the consumer gave back.
  EXPECT_GE(gathering.capacity(), 100u);
  EXPECT_EQ(queue.Take(), (std::vector<std::string>{"x"})) << "only what was pushed";
}

TEST(BatchQueue, ItemsFromManyThreadsArriveOnceEachInTheirProducersOrder) {
  constexpr int kProducers = 4, kItems = 20'000;
  smpp::BatchQueue<int> queue;
  std::atomic<int> wakeUps{0};
  std::vector<std::thread> producers;
  for (int p = 0; p < kProducers; ++p) {
    producers.emplace_back([&, p] {
      for (int i = 0; i < kItems; ++i) {
        // The value carries its origin. With 20,000 items per producer, 45,000 is index 5,000 of
        // producer 2, which the consumer recovers by division and remainder.
        if (queue.Push(p * kItems + i)) wakeUps.fetch_add(1);
      }
    });
  }
  // Starting at -1 lets index 0 pass the strict comparison below. Strictly rising indexes rule out
  // repeats and reordering, and reaching the total of 80,000 then rules out losses.
  std::vector<int> last(kProducers, -1);
  int taken = 0, takes = 0;
  while (taken < kProducers * kItems) {
    // A wake-up is due whenever something waits; the consumer answers each.
    if (wakeUps.load() == takes) {
      std::this_thread::yield();
      continue;
    }
    ++takes;
    auto batch = queue.Take();
    for (const int item : batch) {
      const int producer = item / kItems;
      EXPECT_GT(item % kItems, last[producer]);
      last[producer] = item % kItems;
      ++taken;
    }
    queue.GiveBack(std::move(batch));
  }
  // The joins make wakeUps final, so the loop after them can answer every request still open
  // before the last check.
  for (auto& t : producers) t.join();
  // A wake-up asked for just before its item was taken finds nothing.
  for (; takes < wakeUps.load(); ++takes) EXPECT_TRUE(queue.Take().empty());
  EXPECT_EQ(taken, kProducers * kItems);
  EXPECT_TRUE(queue.Push(0)) << "nothing left due";
}

}  // namespace
