#include "transport/smpp/sequential_map.h"

#include <gtest/gtest.h>

#include <iterator>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <vector>

namespace {

// Against std::map: keys that skip, values retired out of order, across
// block boundaries, emptied and filled again. Each value holds a share of
// one token, so a value the map forgets to destroy shows in its count.
TEST(SequentialMap, AgreesWithAnOrderedMapAndReleasesWhatItRetires) {
  const auto token = std::make_shared<int>(0);
  smpp::SequentialMap<std::shared_ptr<int>, 4> map;
  std::map<std::uint64_t, std::shared_ptr<int>> model;
  std::mt19937 rng(11);
  std::uint64_t next = 100;
  auto check = [&] {
    ASSERT_EQ(map.size(), model.size());
    ASSERT_EQ(static_cast<std::size_t>(token.use_count()), 1 + 2 * model.size());
    for (std::uint64_t key = 90; key < next + 5; ++key) {
      ASSERT_EQ(map.find(key) != nullptr, model.count(key) == 1) << key;
    }
    std::vector<std::uint64_t> keys;
    map.forEachKey([&keys](std::uint64_t key) { keys.push_back(key); });
    std::vector<std::uint64_t> expected;
    for (const auto& [key, value] : model) expected.push_back(key);
    ASSERT_EQ(keys, expected) << "oldest first";
  };
  for (int step = 0; step < 3000; ++step) {
    const auto choice = rng() % 10;
    if (model.empty() || choice < 5) {
      next += rng() % 4 == 0 ? 2 : 1;  // a key taken by a message never kept
      map.emplace(next, token);
      model.emplace(next, token);
    } else if (choice < 8) {
      // The oldest, as answers mostly come.
      map.erase(model.begin()->first);
      model.erase(model.begin());
    } else {
      auto it = model.begin();
      std::advance(it, rng() % model.size());
      map.erase(it->first);
      model.erase(it);
    }
    map.erase(next + 7);  // never held: nothing happens
    if (step == 1500) {
      map.clear();
      model.clear();
    }
    check();
    if (HasFatalFailure()) return;
  }
}

TEST(SequentialMap, FindsWhatWasPutAndChangesInPlace) {
  smpp::SequentialMap<std::string, 2> map;
  map.emplace(5, "five");
  map.emplace(9, "nine");
  map.find(9)->append("!");
  EXPECT_EQ(*map.find(9), "nine!");
  map.erase(5);
  EXPECT_EQ(map.find(5), nullptr);
  EXPECT_EQ(*map.find(9), "nine!") << "a later value outlives the blocks before it";
  map.erase(9);
  EXPECT_TRUE(map.empty());
  map.emplace(1000, "far on");
  EXPECT_EQ(*map.find(1000), "far on") << "an empty map starts again where the next key is";
  EXPECT_EQ(map.find(9), nullptr);
}

}  // namespace
