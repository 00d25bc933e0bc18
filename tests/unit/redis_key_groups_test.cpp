// Where an account's records lie: one prefix on a single Redis, the one
// earlier versions use; on a cluster, groups whose slots lie evenly over
// the slot space, runs of records sharing a group; and which group's
// script decides a receipt, as that script would choose among them all.

#include "transport/stores/redis_key_groups.h"

#include <gtest/gtest.h>

#include <set>

#include "transport/stores/redis_cluster.h"

namespace {

using smpp::RedisKeyGroups;

TEST(KeyGroups, OneRedisKeepsTheAccountsOwnPrefix) {
  const RedisKeyGroups groups("smsc:2775/alice", false);
  ASSERT_EQ(groups.Count(), 1u);
  EXPECT_EQ(groups.Prefix(0), "talvo:{smsc:2775/alice}:");
  EXPECT_EQ(groups.Account(), groups.Prefix(0));
  // With a Count() of one, group 0 is the only index there is, so whatever the record's number, Of
  // has to give it.
  EXPECT_EQ(groups.Of(12345), 0u);
}

TEST(KeyGroups, OnAClusterEachGroupHasATwelfthOfTheSlotsToItself) {
  for (const char* account : {"smsc:2775/alice", "10.0.0.1:2776/bob", ""}) {
    SCOPED_TRACE(account);
    const RedisKeyGroups groups(account, true);
    ASSERT_EQ(groups.Count(), RedisKeyGroups::kClusterGroups);
    for (std::size_t g = 0; g < groups.Count(); ++g) {
      const std::size_t slot = smpp::KeySlot(groups.Prefix(g));
      // Integer division turns a slot into its twelfth of the 16384: group 0 has to lie in slots 0
      // to 1365 (1365 * 12 / 16384 is 0, 1366 * 12 / 16384 is 1), group 11 in 15019 to 16383.
      EXPECT_EQ(slot * groups.Count() / smpp::kClusterSlots, g) << groups.Prefix(g);
      // rfind from position 0 can match only at the start, so this asks whether the prefix begins
      // so. What tells the groups apart comes after the #.
      EXPECT_EQ(groups.Prefix(g).rfind(std::string("talvo:{") + account + "#", 0), 0u)
          << "the account in its keys, for a person to read";
    }
    EXPECT_EQ(groups.Account(), std::string("talvo:{") + account + "}:");
    // Unlike on a single Redis, the account's own keys lie in another slot than group 0's, so on a
    // cluster one script cannot take keys of both.
    EXPECT_NE(smpp::KeySlot(groups.Account()), smpp::KeySlot(groups.Prefix(0)));
  }
  // The same for every program of the account.
  EXPECT_EQ(RedisKeyGroups("a", true).Prefix(7), RedisKeyGroups("a", true).Prefix(7));
}

TEST(KeyGroups, RunsOfRecordsShareAGroupAndTheNextRunsTakeTheNextGroups) {
  const RedisKeyGroups groups("smsc:2775/alice", true);
  const std::uint64_t program = 5ull << 32;
  // The two ends of one run of 64: 64 / 64 and 127 / 64 are both 1.
  EXPECT_EQ(groups.Of(program + 64), groups.Of(program + 127));
  std::set<std::size_t> used;
  // The set drops repeats, so it reaches Count() only if no two of these runs share a group.
  for (std::uint64_t run = 0; run < groups.Count(); ++run)
    used.insert(groups.Of(program + run * 64));
  EXPECT_EQ(used.size(), groups.Count()) << "twelve runs in a row, twelve groups";
}

TEST(KeyGroups, TheAccountWithABraceStillGetsItsGroups) {
  // Its } ends every tag alike: the groups share a slot, but stay apart.
  const RedisKeyGroups groups("smsc:2775/al}ce", true);
  ASSERT_EQ(groups.Count(), RedisKeyGroups::kClusterGroups);
  // Whatever follows the account's brace is outside the hash tag and cannot move the slot, so only
  // the names are checked here: distinct prefixes keep the groups' keys from colliding within that
  // one slot.
  std::set<std::string> prefixes;
  for (std::size_t g = 0; g < groups.Count(); ++g) prefixes.insert(groups.Prefix(g));
  EXPECT_EQ(prefixes.size(), groups.Count());
}

TEST(ChooseGroup, PicksTheGroupWhoseScriptWouldDecideAmongThemAll) {
  using Found = std::vector<std::vector<std::optional<std::string>>>;
  const std::optional<std::string> none;
  // What a group may have under an id: a waiting message's record number (this one is (5 << 32) +
  // 1), or a marker, which starts with = and the asker it was told to.
  const std::string record = "21474836481";
  const std::string mine = "=3:17\n1700000000000\nsms-1";  // told to this asker
  const std::string other = "=4:2\n1700000000000\nsms-2";  // told to another
  struct Row {
    const char* Why;
    Found FoundByGroup;  // [group][reading]; reading 0 the id as given
    bool FirstAsGiven;
    std::optional<std::size_t> Group;
  };
  // Together the rows fix an order: the asker's own marker under whichever reading, a record under
  // the id as given, another asker's marker under it, a record under another reading. Equals go to
  // the lowest group.
  const Row rows[] = {
      {"nobody knows the id", {{none, none}, {none, none}}, true, std::nullopt},
      {"one group knows it", {{none, none}, {record, none}, {none, none}}, true, 1},
      {"the id as given wins over another reading", {{none, record}, {record, none}}, true, 1},
      {"another reading where the id as given names nothing",
       {{none, record}, {none, none}},
       true,
       0},
      {"the asker's own earlier answer first: a request sent again",
       {{record, none}, {none, mine}},
       true,
       1},
      {"a waiting message the id as given names beats another's marker",
       {{other, none}, {record, none}},
       true,
       1},
      {"a marker beats a message only another reading names: a repeat is nobody's",
       {{none, record}, {other, none}},
       true,
       1},
      {"the first reading is not the id as given when only the other base counts",
       {{record}, {none}},
       false,
       0},
      {"the first group of those alike", {{record, none}, {record, none}}, true, 0},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(smpp::ChooseGroup(row.FoundByGroup, row.FirstAsGiven, "3:17"), row.Group) << row.Why;
  }
}

TEST(ChooseGroup, ReadingsThatNameMessagesInTwoGroupsAreSplit) {
  using Found = std::vector<std::vector<std::optional<std::string>>>;
  const std::optional<std::string> none;
  const std::string record = "21474836481", marker = "=4:2\n1700000000000\nsms-2";
  struct Row {
    const char* Why;
    Found FoundByGroup;
    bool FirstAsGiven;
    // An input here, not a result: the group ChooseGroup picks for the same findings.
    std::size_t Chosen;
    bool Split;
  };
  // Split needs a record under the id as given in the chosen group and a record under another
  // reading in a different group. The chosen group's script sees its own keys alone, so it could
  // not notice the second message itself.
  const Row rows[] = {
      {"the id as given here, another reading there",
       {{record, none}, {none, record}},
       true,
       0,
       true},
      {"both in the group chosen: its script sees both",
       {{record, record}, {none, none}},
       true,
       0,
       false},
      {"a marker there is no message", {{record, none}, {none, marker}}, true, 0, false},
      {"chosen by another reading", {{none, record}, {none, none}}, true, 0, false},
      {"no id as given", {{record}, {record}}, false, 0, false},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(smpp::SplitReadings(row.FoundByGroup, row.FirstAsGiven, row.Chosen), row.Split)
        << row.Why;
  }
}

}  // namespace
