/*
 * Works out the key prefixes an account's records are spread over, and finds which of those groups
 * should decide a receipt. The constructor fixes the prefixes once, and their order is the group
 * number used everywhere else. FindReceiptGroups asks every group in one pipeline, regroups the
 * answers by receipt, and hands each receipt's table to ChooseGroup and then, with the group
 * chosen, to SplitReadings. Those two are pure functions of that table.
 */
#include "transport/stores/redis_key_groups.h"

#include <hiredis/hiredis.h>

#include "transport/stores/redis_cluster.h"

namespace smpp {

// The prefixes depend on nothing but the account and the constants, so programs sharing an account
// agree on them without talking. Changing the tag format, the group count or the search order
// would make records already written unfindable.
RedisKeyGroups::RedisKeyGroups(const std::string& account, bool cluster)
    : m_account("talvo:{" + account + "}:") {
  if (!cluster) {
    m_prefixes.push_back(m_account);
    return;
  }
  // Group g gets the first tag whose slot lies in the g-th twelfth of the
  // slots. An account with a } in it tags every group alike: the search
  // then gives up, and its groups share a slot.
  m_prefixes.resize(kClusterGroups);
  std::size_t filled = 0, n = 0;
  auto prefix = [&](std::size_t number) {
    return "talvo:{" + account + "#" + std::to_string(number) + "}:";
  };
  for (; filled < kClusterGroups && n < 4096; ++n) {
    std::string candidate = prefix(n);
    // Slot 5000 gives 60000 / 16384 = 3, and the last slot, 16383, gives 11, so the index stays
    // within the twelve.
    const std::size_t range = KeySlot(candidate) * kClusterGroups / kClusterSlots;
    if (m_prefixes[range].empty()) {
      m_prefixes[range] = std::move(candidate);
      ++filled;
    }
  }
  // Numbering goes on from where the search ended, so a filler never repeats a prefix already
  // taken.
  for (auto& unfilled : m_prefixes) {
    if (unfilled.empty()) unfilled = prefix(n++);
  }
}

std::optional<std::size_t> ChooseGroup(
    const std::vector<std::vector<std::optional<std::string>>>& found, bool firstAsGiven,
    std::string_view asker) {
  // Appended step by step: GCC 12 at -O3 warns falsely (-Wrestrict) on a
  // literal plus a temporary.
  std::string mine = "=";
  // The newline closes the name: without it asker 7 would also match a marker left for 71.
  mine.append(asker);
  mine += '\n';
  std::optional<std::size_t> given, marked, other;
  for (std::size_t g = 0; g < found.size(); ++g) {
    for (std::size_t k = 0; k < found[g].size(); ++k) {
      const auto& value = found[g][k];
      if (!value) continue;
      if (value->rfind(mine, 0) == 0) return g;
      if (value->rfind("=", 0) == 0) {
        if (!marked) marked = g;
      } else if (k == 0 && firstAsGiven) {
        if (!given) given = g;
      } else if (!other) {
        other = g;
      }
    }
  }
  if (given) return given;
  if (marked) return marked;
  return other;
}

bool SplitReadings(const std::vector<std::vector<std::optional<std::string>>>& found,
                   bool firstAsGiven, std::size_t chosen) {
  const auto waiting = [](const std::optional<std::string>& value) {
    return value && value->rfind("=", 0) != 0;
  };
  // When no group knew a reading, the caller passes group 0, whose first value is then empty, and
  // this returns false.
  if (!firstAsGiven || found[chosen].empty() || !waiting(found[chosen][0])) return false;
  for (std::size_t g = 0; g < found.size(); ++g) {
    for (std::size_t k = 1; g != chosen && k < found[g].size(); ++k) {
      if (waiting(found[g][k])) return true;
    }
  }
  return false;
}

std::vector<ReceiptHome> FindReceiptGroups(RedisCluster& redis, const RedisKeyGroups& groups,
                                           const std::vector<std::vector<std::string>>& readings,
                                           bool firstAsGiven,
                                           const std::vector<std::string>& askers) {
  std::vector<RedisCluster::Command> asks;
  for (std::size_t g = 0; g < groups.Count(); ++g) {
    RedisCluster::Command ask{"HMGET", groups.Prefix(g) + "ids"};
    for (const auto& receipt : readings) ask.insert(ask.end(), receipt.begin(), receipt.end());
    asks.push_back(std::move(ask));
  }
  const auto answers = redis.Pipeline(asks);
  std::vector<ReceiptHome> homes;
  // Receipts with 2, 3 and 1 readings start at 0, 2 and 5.
  std::size_t at = 0;  // the first reading of this receipt in each answer
  for (std::size_t r = 0; r < readings.size(); ++r) {
    std::vector<std::vector<std::optional<std::string>>> found(groups.Count());
    for (std::size_t g = 0; g < groups.Count(); ++g) {
      const redisReply& answer = *answers[g];
      for (std::size_t k = 0; k < readings[r].size(); ++k) {
        // An error or short answer counts as knowing nothing, not as a failure.
        const redisReply* value = answer.type == REDIS_REPLY_ARRAY && at + k < answer.elements
                                      ? answer.element[at + k]
                                      : nullptr;
        found[g].push_back(value && value->type == REDIS_REPLY_STRING
                               ? std::optional<std::string>(std::string(value->str, value->len))
                               : std::nullopt);
      }
    }
    at += readings[r].size();
    const std::size_t group = ChooseGroup(found, firstAsGiven, askers[r]).value_or(0);
    homes.push_back({group, SplitReadings(found, firstAsGiven, group)});
  }
  return homes;
}

}  // namespace smpp
