// The SMS ids of a load run's messages, kept flat: every id finds its own
// value and no other's, through growth and through removals in any order.

#include "cli/sms_id_map.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace talvo::cli {
namespace {

TEST(SmsIdMap, IdsThatPackAlikeAreStillTold) {
  using namespace std::string_view_literals;
  struct Row {
    const char* why;
    std::string_view first, second;
  };
  const Row rows[] = {
      {"a leading zero is part of the id", "012", "12"},
      {"the empty id is an id", "", "0"},
      {"a trailing NUL octet is not the end", "7\0"sv, "7"},
      {"seven characters pack, eight do not", "1234567", "12345678"},
      {"ids too long to pack are kept by text", "123456789012", "123456789013"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    SmsIdMap<int> map;
    EXPECT_TRUE(map.Insert(row.first, 1));
    EXPECT_TRUE(map.Insert(row.second, 2));
    EXPECT_FALSE(map.Insert(row.first, 3)) << "already there";
    ASSERT_NE(map.Find(row.first), nullptr);
    ASSERT_NE(map.Find(row.second), nullptr);
    EXPECT_EQ(*map.Find(row.first), 1);
    EXPECT_EQ(*map.Find(row.second), 2);
    EXPECT_TRUE(map.Erase(row.first));
    EXPECT_FALSE(map.Contains(row.first));
    EXPECT_TRUE(map.Contains(row.second));
    EXPECT_FALSE(map.Erase(row.first)) << "gone already";
    EXPECT_EQ(map.Size(), 1u);
  }
}

TEST(SmsIdMap, AgreesWithAPlainMapThroughGrowthAndRemovals) {
  // Ids as the component draws them (up to 9,999,998), a backlog that
  // grows and drains: removals move later slots of a run back, and a miss
  // there would lose a message or find another's.
  std::mt19937 random(44);
  std::uniform_int_distribution<int> idOf(0, 9'999'998);
  SmsIdMap<int> map;
  std::unordered_map<std::string, int> expected;
  std::vector<std::string> ids;
  for (int step = 0; step < 200'000; ++step) {
    const bool add = ids.empty() || random() % 3 != 0 || (step > 100'000 && random() % 2 == 0);
    if (add) {
      std::string id = std::to_string(idOf(random));
      const bool fresh = expected.emplace(id, step).second;
      ASSERT_EQ(map.Insert(id, step), fresh) << id;
      if (fresh) ids.push_back(std::move(id));
    } else {
      const std::size_t at = random() % ids.size();
      ASSERT_TRUE(map.Erase(ids[at])) << ids[at];
      expected.erase(ids[at]);
      ids[at] = std::move(ids.back());
      ids.pop_back();
    }
    if (step % 997 == 0) {
      ASSERT_EQ(map.Size(), expected.size());
      for (const auto& [id, value] : expected) {
        const int* found = map.Find(id);
        ASSERT_NE(found, nullptr) << id;
        ASSERT_EQ(*found, value) << id;
      }
    }
  }
  while (!ids.empty()) {
    ASSERT_TRUE(map.Erase(ids.back())) << ids.back();
    ids.pop_back();
  }
  EXPECT_EQ(map.Size(), 0u);
  EXPECT_EQ(map.Find("1"), nullptr);
}

}  // namespace
}  // namespace talvo::cli
