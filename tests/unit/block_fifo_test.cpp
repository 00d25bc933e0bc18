/*
 * Runs a fifo with a block size of four and a std::deque through the same 2000 random steps,
 * comparing size and emptiness after each step and the front before each removal. About two steps
 * in three add an item, so the queue spans many blocks before it is cleared at step 1000 and
 * drained at the end.
 */
#include "transport/smpp/block_fifo.h"

#include <gtest/gtest.h>

#include <deque>
#include <random>

namespace {

// Against std::deque, across block boundaries, emptied and filled again.
TEST(BlockFifo, KeepsOrderAcrossBlocksAndEmptiesCleanly) {
  smpp::BlockFifo<int, 4> fifo;
  std::deque<int> model;
  // The fixed seed makes a failing step repeatable.
  std::mt19937 rng(5);
  int next = 0;
  for (int step = 0; step < 2000; ++step) {
    if (model.empty() || rng() % 3 != 0) {
      fifo.emplace_back(next);
      model.push_back(next++);
    } else {
      ASSERT_EQ(fifo.front(), model.front());
      fifo.pop_front();
      model.pop_front();
    }
    ASSERT_EQ(fifo.size(), model.size());
    ASSERT_EQ(fifo.empty(), model.empty());
    if (step == 1000) {
      fifo.clear();
      model.clear();
    }
  }
  while (!model.empty()) {
    ASSERT_EQ(fifo.front(), model.front());
    fifo.pop_front();
    model.pop_front();
  }
  EXPECT_TRUE(fifo.empty());
  fifo.emplace_back(7);
  EXPECT_EQ(fifo.front(), 7) << "usable again once empty";
}

}  // namespace
