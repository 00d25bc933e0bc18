#pragma once

// Where an account's records lie in Redis. On one Redis, as ever: every key
// under talvo:{ACCOUNT}:, one hash tag, which programs of earlier versions
// share. On a Redis Cluster one tag would put the whole account on one
// master: its records go instead in groups, each under a tag of its own
// (talvo:{ACCOUNT#N}:), so that each script still touches one slot. The
// tags are chosen so that the groups' slots lie evenly over the 16384, as
// redis-cli hands slots to masters in even ranges; twelve groups share out
// evenly among 2, 3, 4 or 6 masters. Runs of 64 records in a row share a
// group: a batch of hand-overs is a command or two per group, and the next
// batches go to the next groups. The account's own keys (program numbers,
// marks of life) stay under talvo:{ACCOUNT}:.
//
// A receipt names the engine's id, not the record: on a cluster every
// group's ids are asked for the receipt's readings first, and ChooseGroup
// says which group's script decides it.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace smpp {

class RedisCluster;

class RedisKeyGroups {
 public:
  static constexpr std::size_t kClusterGroups = 12;

  RedisKeyGroups(const std::string& account, bool cluster);

  std::size_t Count() const { return m_prefixes.size(); }
  // talvo:{...}: of a group; on one Redis the account's own prefix.
  const std::string& Prefix(std::size_t group) const { return m_prefixes[group]; }
  const std::string& Account() const { return m_account; }
  std::size_t Of(std::uint64_t record) const { return (record >> 6) % m_prefixes.size(); }

 private:
  std::string m_account;
  std::vector<std::string> m_prefixes;
};

// What each group's ids hash holds for each reading of a receipt's id
// (found[group][reading]: nothing, a waiting record, or "=ASKER\n..." for a
// message told), the first reading being the id as given when firstAsGiven.
// The group whose script is to decide the receipt, as the script would
// choose among all of them: this asker's own earlier answer (a request sent
// again), else a message waiting that the id as given names, else a told
// message's marker (a repeat, nobody's to tell), else a message another
// reading names; nullopt when no group knows any reading.
std::optional<std::size_t> ChooseGroup(
    const std::vector<std::vector<std::optional<std::string>>>& found, bool firstAsGiven,
    std::string_view asker);

// Whether the id as given names a message waiting in the group chosen and
// another reading one waiting in another group: that group's script sees
// only the first.
bool SplitReadings(const std::vector<std::vector<std::optional<std::string>>>& found,
                   bool firstAsGiven, std::size_t chosen);

struct ReceiptHome {
  std::size_t Group = 0;
  bool Split = false;  // SplitReadings
};

// ChooseGroup for each receipt of a batch (its readings, and who asks),
// from one HMGET of each group's ids; group 0 where none knows it, whose
// script finds nothing either. Throws as the cluster does.
std::vector<ReceiptHome> FindReceiptGroups(RedisCluster& redis, const RedisKeyGroups& groups,
                                           const std::vector<std::vector<std::string>>& readings,
                                           bool firstAsGiven,
                                           const std::vector<std::string>& askers);

}  // namespace smpp
