// The cluster client against Redis Clusters of the test's own (three
// masters; with a replica each for the failover), and against a plain Redis:
// pipelines split per master with their replies in order, the map learnt
// from any node, slots moved (MOVED) and on the move (ASK), scripts on every
// master, and writes going on through a master's death with none of those
// acknowledged lost.

#include "transport/stores/redis_cluster.h"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/poll_until.h"
#include "tests/integration/redis_cluster.h"
#include "tests/integration/redis_server.h"

namespace {

using smpp::KeySlot;
using smpp::RedisCluster;

std::string Text(const RedisCluster::Reply& reply) {
  if (!reply) return "(none)";
  if (reply->type == REDIS_REPLY_INTEGER) return std::to_string(reply->integer);
  if (reply->type == REDIS_REPLY_NIL) return "(nil)";
  return std::string(reply->str, reply->len);
}

// A key, of those named by head and a number, whose slot the given master
// serves.
std::string KeyOn(const peer::RedisClusterServers& cluster, int master, const std::string& head) {
  for (int n = 0;; ++n) {
    std::string key = head + std::to_string(n);
    if (cluster.MasterOf(KeySlot(key)) == master) return key;
  }
}

constexpr const char* kPassword = "cluster-test-secret";

// One cluster, with a password, for the routing tests: each works on keys
// of its own.
class ClusterRouting : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_cluster = new peer::RedisClusterServers(3, 0, kPassword); }
  static void TearDownTestSuite() {
    delete s_cluster;
    s_cluster = nullptr;
  }

  static std::unique_ptr<RedisCluster> Client(int seed) {
    RedisCluster::Options options;
    options.Seed = {"127.0.0.1", seed};
    options.Password = kPassword;
    return std::make_unique<RedisCluster>(options);
  }
  static peer::RedisClusterServers& Cluster() { return *s_cluster; }
  static int Seed() { return s_cluster->Nodes()[1].Port; }

 private:
  static peer::RedisClusterServers* s_cluster;
};
peer::RedisClusterServers* ClusterRouting::s_cluster = nullptr;

TEST_F(ClusterRouting, APipelineIsSplitPerMasterAndItsRepliesComeBackInItsOrder) {
  const auto client = Client(Seed());
  EXPECT_TRUE(client->IsCluster());
  EXPECT_EQ(client->Masters(), 3u);
  // Writes and reads interleaved, so that each reply must land where its
  // command stood.
  std::vector<RedisCluster::Command> commands;
  constexpr int kKeys = 300;
  for (int i = 0; i < kKeys; ++i) {
    commands.push_back({"SET", "order:" + std::to_string(i), std::to_string(i * 7)});
    if (i > 0) commands.push_back({"GET", "order:" + std::to_string(i - 1)});
    commands.push_back({"INCRBY", "order:count:" + std::to_string(i % 5), "1"});
  }
  const auto replies = client->Pipeline(commands);
  ASSERT_EQ(replies.size(), commands.size());
  for (std::size_t k = 0; k < commands.size(); ++k) {
    const auto& command = commands[k];
    SCOPED_TRACE(command[0] + " " + command[1]);
    if (command[0] == "SET") {
      EXPECT_EQ(Text(replies[k]), "OK");
    }
    if (command[0] == "GET") {
      EXPECT_EQ(Text(replies[k]), std::to_string(std::stoi(command[1].substr(6)) * 7));
    }
  }
  EXPECT_EQ(Text(client->Run({"GET", "order:count:3"})), "60");
  // Spread over every master, each key where its slot lives.
  for (const int master : Cluster().Masters()) {
    const std::string key = KeyOn(Cluster(), master, "order:");
    EXPECT_EQ(Cluster().Ask(master, {"GET", key}), std::to_string(std::stoi(key.substr(6)) * 7))
        << key << " on " << master;
  }
  EXPECT_EQ(client->Seen().Moved, 0u) << "the map learnt was right";
}

TEST_F(ClusterRouting, AnyNodeGivenTeachesTheWholeMap) {
  for (const auto& node : Cluster().Nodes()) {
    SCOPED_TRACE(node.Port);
    const auto client = Client(node.Port);
    EXPECT_EQ(client->Masters(), 3u);
    for (const std::uint16_t slot : {0, 5460, 5461, 10922, 10923, 16383}) {
      EXPECT_EQ(client->MasterOf(slot).Port, Cluster().MasterOf(slot)) << "slot " << slot;
    }
  }
}

TEST_F(ClusterRouting, AMovedSlotIsFollowedAndTheMapLearntAgain) {
  const auto client = Client(Seed());
  const std::string key = "moved:{slot}";
  ASSERT_EQ(Text(client->Run({"SET", key, "here"})), "OK");
  const std::uint16_t slot = KeySlot(key);
  const int from = Cluster().MasterOf(slot);
  const int to = Cluster().Masters()[Cluster().Masters()[0] == from ? 1 : 0];
  Cluster().MoveSlot(slot, to);

  EXPECT_EQ(Text(client->Run({"GET", key})), "here");
  EXPECT_EQ(client->Seen().Moved, 1u);
  EXPECT_EQ(client->MasterOf(slot).Port, to);
  EXPECT_EQ(Text(client->Run({"GET", key})), "here");
  EXPECT_EQ(client->Seen().Moved, 1u) << "asked where it is now, without a detour";
}

TEST_F(ClusterRouting, AKeyOfASlotOnTheMoveIsAskedForWhereItGoes) {
  const auto client = Client(Seed());
  const std::string staying = "{moving}:old", arriving = "{moving}:new";
  ASSERT_EQ(Text(client->Run({"SET", staying, "old"})), "OK");
  const std::uint16_t slot = KeySlot(staying);
  const int from = Cluster().MasterOf(slot);
  const int to = Cluster().Masters()[Cluster().Masters()[0] == from ? 1 : 0];
  Cluster().StartMoving(slot, to);

  // A key still at the source is answered there; a new one is asked for
  // at the target, and the slot's master stays the source meanwhile.
  EXPECT_EQ(Text(client->Run({"GET", staying})), "old");
  EXPECT_EQ(client->Seen().Asked, 0u);
  EXPECT_EQ(Text(client->Run({"SET", arriving, "new"})), "OK");
  EXPECT_EQ(client->Seen().Asked, 1u);
  EXPECT_EQ(client->Seen().Moved, 0u);
  EXPECT_EQ(client->MasterOf(slot).Port, from);

  Cluster().FinishMoving(slot, to);
  const auto both = client->Pipeline({{"GET", staying}, {"GET", arriving}});
  EXPECT_EQ(Text(both[0]), "old");
  EXPECT_EQ(Text(both[1]), "new");
  EXPECT_EQ(client->MasterOf(slot).Port, to);
}

TEST_F(ClusterRouting, ScriptsRunOnEveryMasterAndAreLoadedAgainWhereLost) {
  const auto client = Client(Seed());
  const std::string digest = client->AddScript("return redis.call('INCR', KEYS[1])");
  std::vector<RedisCluster::Command> calls;
  for (const int master : Cluster().Masters()) {
    calls.push_back({"EVALSHA", digest, "1", KeyOn(Cluster(), master, "script:")});
  }
  for (const auto& reply : client->Pipeline(calls)) EXPECT_EQ(Text(reply), "1");

  const int flushed = Cluster().Masters()[2];
  ASSERT_EQ(Cluster().Ask(flushed, {"SCRIPT", "FLUSH"}), "OK");
  for (const auto& reply : client->Pipeline(calls)) EXPECT_EQ(Text(reply), "2");
}

TEST_F(ClusterRouting, WhatCannotBeUsedIsThrownInWordsWithoutThePassword) {
  RedisCluster::Options wrong;
  wrong.Seed = {"127.0.0.1", Seed()};
  wrong.Password = "not-the-password";
  try {
    RedisCluster client(wrong);
    ADD_FAILURE() << "a wrong password was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("the password was refused"), std::string::npos)
        << e.what();
    EXPECT_EQ(std::string(e.what()).find(wrong.Password), std::string::npos) << e.what();
  }

  RedisCluster::Options database;
  database.Seed = {"127.0.0.1", Seed()};
  database.Password = kPassword;
  database.Database = 2;
  EXPECT_THROW(RedisCluster client(database), std::runtime_error)
      << "a cluster has database 0 only";

  const int nobody = peer::RedisServer().Port();  // ended again at once
  RedisCluster::Options absent;
  absent.Seed = {"127.0.0.1", nobody};
  try {
    RedisCluster client(absent);
    ADD_FAILURE() << "nobody answered, yet it was taken";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(nobody)), std::string::npos)
        << e.what();
  }
}

TEST(PlainRedis, IsOneNodeServingEverySlot) {
  peer::RedisServer redis;
  RedisCluster::Options options;
  options.Seed = {"127.0.0.1", redis.Port()};
  options.Database = 3;
  RedisCluster client(options);
  EXPECT_FALSE(client.IsCluster());
  EXPECT_EQ(client.Masters(), 1u);
  const auto replies = client.Pipeline({{"SET", "a", "1"}, {"SET", "b", "2"}, {"INCR", "a"}});
  EXPECT_EQ(Text(replies[2]), "2");
  EXPECT_EQ(redis.Integer({"DBSIZE"}), 0) << "written to database 3, not 0";

  // Restarted (empty): the connection it had is gone, and the next command
  // finds it again without the caller seeing the loss.
  redis.Stop();
  redis.Start();
  EXPECT_EQ(Text(client.Run({"INCR", "a"})), "1");
  EXPECT_EQ(client.Seen().Lost, 1u);

  redis.Stop();
  EXPECT_THROW(client.Run({"INCR", "a"}), std::runtime_error) << "told, not waited on forever";
}

// A master killed while writes that must survive a failover go on, just
// after its replica fell behind: every batch is either acknowledged, and
// then readable after the replica took over, or thrown and written again;
// none is lost in between.
TEST(ClusterFailover, WritesGoOnThroughAMastersDeathAndNoneAcknowledgedIsLost) {
  peer::RedisClusterServers cluster(3, 1);
  const int victim = cluster.MasterOf(0);
  RedisCluster::Options options;
  options.Seed = {"127.0.0.1", victim};  // the seed itself dies
  options.ReplicaWait = std::chrono::milliseconds(200);
  RedisCluster client(options);

  std::map<std::string, std::string> acknowledged;
  int batch = 0, failed = 0, afterKill = 0;
  bool killed = false;
  std::string reported;
  // True when the batch was acknowledged; else it goes again next time.
  const auto writeBatch = [&] {
    std::vector<RedisCluster::Command> sets;
    for (int i = 0; i < 30; ++i) {
      sets.push_back(
          {"SET", "fo:" + std::to_string(batch) + ":" + std::to_string(i), std::to_string(batch)});
    }
    try {
      client.Pipeline(sets, RedisCluster::Copies::Replica);
    } catch (const std::runtime_error& e) {
      ++failed;
      reported = e.what();
      return false;
    }
    for (const auto& set : sets) acknowledged[set[1]] = set[2];
    ++batch;
    if (killed) ++afterKill;
    return true;
  };
  while (batch < 20) ASSERT_TRUE(writeBatch()) << reported;
  // What the master takes while its replica lags is not acknowledged.
  const int replica = cluster.ReplicaOf(victim);
  ASSERT_NE(replica, 0);
  cluster.Pause(replica);
  EXPECT_FALSE(writeBatch()) << "acknowledged with no replica holding it";
  cluster.Kill(victim);
  cluster.Resume(replica);
  killed = true;
  const bool wentOn = peer::PollUntil(
      [&] {
        writeBatch();
        return afterKill >= 20 && client.MasterOf(0).Port != victim;
      },
      std::chrono::seconds(60));
  ASSERT_TRUE(wentOn) << "last failure: " << reported;
  EXPECT_GT(failed, 0) << "the writes the dead master could not take were told";
  EXPECT_NE(cluster.MasterOf(0), victim) << "its replica took over";

  std::vector<RedisCluster::Command> reads;
  for (const auto& [key, value] : acknowledged) reads.push_back({"GET", key});
  const auto values = client.Pipeline(reads);
  std::size_t at = 0, lost = 0;
  for (const auto& [key, value] : acknowledged) {
    if (Text(values[at++]) != value) ++lost;
  }
  EXPECT_EQ(lost, 0u) << "of " << acknowledged.size() << " acknowledged";
}

}  // namespace
