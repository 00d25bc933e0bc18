// Redis Cluster's routing without a server: the slots of keys (against what
// Redis's own CLUSTER KEYSLOT answers), the map read from CLUSTER SLOTS as
// written by hand in Redis's wire form, redirections, and which argument a
// command is routed by.

#include "transport/stores/redis_cluster.h"

#include <gtest/gtest.h>
#include <hiredis/hiredis.h>

#include <map>
#include <string>
#include <vector>

namespace {

using smpp::KeySlot;
using smpp::RedisNode;

// What hiredis makes of bytes as Redis sends them; null when they are not
// one whole reply.
smpp::RedisCluster::Reply Read(const std::string& wire) {
  redisReader* reader = redisReaderCreate();
  redisReaderFeed(reader, wire.data(), wire.size());
  void* reply = nullptr;
  if (redisReaderGetReply(reader, &reply) != REDIS_OK) reply = nullptr;
  redisReaderFree(reader);
  return smpp::RedisCluster::Reply(static_cast<redisReply*>(reply));
}

TEST(KeySlots, AreTheChecksumOfTheHashTagAsRedisComputesIt) {
  EXPECT_EQ(smpp::Crc16("123456789"), 0x31C3) << "the CRC16/XMODEM check value";
  EXPECT_EQ(smpp::Crc16(""), 0);
  struct Row {
    const char* Key;
    std::uint16_t Slot;  // CLUSTER KEYSLOT's answer
    const char* Why;
  };
  const Row rows[] = {
      {"foo", 12182, "no braces: the whole key"},
      {"123456789", 12739, "the check value, in 14 bits"},
      {"", 0, "the empty key"},
      {"{user1000}.following", 3443, "the tag alone counts"},
      {"{user1000}.followers", 3443, "so keys of one tag share a slot"},
      {"user1000", 3443, "the tag's slot is the slot of its text"},
      {"foo{}{bar}", 8363, "an empty first tag: the whole key, not the second tag"},
      {"foo{{bar}}zap", 4015, "the tag runs from the first { to the first } after it: {bar"},
      {"foo{bar}{zap}", 5061, "only the first tag"},
      {"{}", 15257, "nothing between the braces"},
      {"{", 4092, "a brace never closed"},
      {"a}b{c}", 7365, "a } before the { does not close it"},
      {"a{b", 13340, "no } after the {"},
      {"talvo:{127.0.0.1:2775/alice}:m:1", 8991, "a tag with colons and a slash"},
  };
  for (const Row& row : rows) {
    EXPECT_EQ(KeySlot(row.Key), row.Slot) << row.Key << ": " << row.Why;
  }
}

// CLUSTER SLOTS as Redis 7 writes it: each node's address, port, id and a
// (here empty) list of further details.
std::string NodeEntry(const std::string& host, int port) {
  const std::string id(40, 'a');
  return "*4\r\n$" + std::to_string(host.size()) + "\r\n" + host + "\r\n:" + std::to_string(port) +
         "\r\n$40\r\n" + id + "\r\n*0\r\n";
}

TEST(ClusterSlots, EachRangeNamesItsMasterAndItsReplicas) {
  const std::string wire =
      "*3\r\n"
      // slots 0-5460: master 7000, replica 7004
      "*4\r\n:0\r\n:5460\r\n" +
      NodeEntry("127.0.0.1", 7000) + NodeEntry("127.0.0.1", 7004) +
      // 10923-16383: master 7002, no replica (it failed)
      "*3\r\n:10923\r\n:16383\r\n" + NodeEntry("127.0.0.1", 7002) +
      // 5461-10922: master 7001 by the old form, address and port
      // alone; replica 7005 with no endpoint of its own (null)
      "*4\r\n:5461\r\n:10922\r\n*2\r\n$9\r\n127.0.0.1\r\n:7001\r\n"
      "*2\r\n$-1\r\n:7005\r\n";
  const auto reply = Read(wire);
  ASSERT_TRUE(reply);
  const auto ranges = smpp::ReadClusterSlots(*reply, RedisNode{"10.0.0.9", 7000});
  ASSERT_EQ(ranges.size(), 3u);
  EXPECT_EQ(ranges[0].First, 0);
  EXPECT_EQ(ranges[0].Last, 5460);
  EXPECT_EQ(ranges[0].Master, (RedisNode{"127.0.0.1", 7000}));
  ASSERT_EQ(ranges[0].Replicas.size(), 1u);
  EXPECT_EQ(ranges[0].Replicas[0], (RedisNode{"127.0.0.1", 7004}));
  EXPECT_EQ(ranges[1].First, 10923);
  EXPECT_TRUE(ranges[1].Replicas.empty());
  EXPECT_EQ(ranges[2].Master, (RedisNode{"127.0.0.1", 7001}));
  ASSERT_EQ(ranges[2].Replicas.size(), 1u);
  EXPECT_EQ(ranges[2].Replicas[0], (RedisNode{"10.0.0.9", 7005}))
      << "a node without an endpoint is reached at the address asked";
}

TEST(ClusterSlots, AnAnswerThatCannotBeReadIsRefusedSayingWhat) {
  struct Row {
    const char* Why;
    std::string Wire;
  };
  const Row rows[] = {
      {"an error, not a list", "-ERR This instance has cluster support disabled\r\n"},
      {"a range without a master", "*1\r\n*2\r\n:0\r\n:16383\r\n"},
      {"slots as text", "*1\r\n*3\r\n$1\r\n0\r\n:16383\r\n" + NodeEntry("h", 1)},
      {"the last slot before the first", "*1\r\n*3\r\n:9\r\n:8\r\n" + NodeEntry("h", 1)},
      {"a slot past the last", "*1\r\n*3\r\n:0\r\n:16384\r\n" + NodeEntry("h", 1)},
      {"a port of 0", "*1\r\n*3\r\n:0\r\n:16383\r\n" + NodeEntry("h", 0)},
      {"a port past 65535", "*1\r\n*3\r\n:0\r\n:16383\r\n" + NodeEntry("h", 65536)},
      {"a node as a string", "*1\r\n*3\r\n:0\r\n:16383\r\n$4\r\nh:80\r\n"},
      {"an address as a number", "*1\r\n*3\r\n:0\r\n:16383\r\n*2\r\n:1\r\n:80\r\n"},
  };
  for (const Row& row : rows) {
    const auto reply = Read(row.Wire);
    ASSERT_TRUE(reply) << row.Why;
    EXPECT_THROW(smpp::ReadClusterSlots(*reply, RedisNode{"h", 1}), std::runtime_error) << row.Why;
  }
  const auto none = Read("*0\r\n");
  EXPECT_TRUE(smpp::ReadClusterSlots(*none, RedisNode{"h", 1}).empty())
      << "a cluster not set up yet serves no slot";
}

TEST(ClusterNodes, CountEveryReplicaAFailoverCouldPromote) {
  // id address flags master ping pong epoch link slots; ids shortened.
  const std::string nodes =
      "m1 127.0.0.1:7000@17000 myself,master - 0 0 1 connected 0-5460\n"
      "m2 127.0.0.1:7001@17001,redis-b master - 0 0 2 connected 5461-10922\n"
      "m3 :7002@17002 master - 0 0 3 connected 10923-16383\n"
      "m4 127.0.0.1:7009@17009 master,fail - 0 0 9 disconnected\n"
      // a replica that has copied nothing yet counts: it is the one promoted
      "r1 127.0.0.1:7003@17003 slave m1 0 0 1 connected\n"
      "r2 127.0.0.1:7004@17004 slave,fail? m1 0 0 1 connected\n"
      // failed, without an address, or still being met: none of them
      "r3 127.0.0.1:7005@17005 slave,fail m2 0 0 2 disconnected\n"
      "r4 :0@0 slave,noaddr m2 0 0 2 disconnected\n"
      "r5 127.0.0.1:7006@17006 handshake,slave m2 0 0 0 connected\n"
      "r6 127.0.0.1:7007@17007 myself,slave m3 0 0 3 connected\n"
      "r7 127.0.0.1:7008@17008 slave m-unknown 0 0 3 connected\n"
      "\n";
  const auto counts = smpp::ReadReplicaCounts(nodes, RedisNode{"10.0.0.9", 7000});
  const std::map<std::string, int> expected{
      {"127.0.0.1:7000", 2},  // fail? is not failed yet: a write waits for one of them
      {"10.0.0.9:7002", 1},   // no address of its own: where it was asked
  };
  EXPECT_EQ(counts, expected);
}

TEST(Redirects, MovedAndAskNameTheSlotAndTheNode) {
  const RedisNode asked{"10.0.0.9", 7000};
  struct Row {
    const char* Error;
    bool Redirected;
    bool Ask;
    std::uint16_t Slot;
    RedisNode To;
  };
  const Row rows[] = {
      {"MOVED 3999 127.0.0.1:6381", true, false, 3999, {"127.0.0.1", 6381}},
      {"ASK 3999 127.0.0.1:6381", true, true, 3999, {"127.0.0.1", 6381}},
      {"MOVED 16383 redis-2.example:7002", true, false, 16383, {"redis-2.example", 7002}},
      // No endpoint of its own: the address asked, the port given.
      {"MOVED 0 :7005", true, false, 0, {"10.0.0.9", 7005}},
      // IPv6: the port follows the last colon.
      {"ASK 12 ::1:7001", true, true, 12, {"::1", 7001}},
      {"MOVED 16384 127.0.0.1:6381", false, false, 0, {}},
      {"MOVED -1 127.0.0.1:6381", false, false, 0, {}},
      {"MOVED 3999 127.0.0.1", false, false, 0, {}},
      {"MOVED 3999 127.0.0.1:", false, false, 0, {}},
      {"MOVED 3999 127.0.0.1:99999", false, false, 0, {}},
      {"MOVED 3999", false, false, 0, {}},
      {"MOVEDX 1 h:1", false, false, 0, {}},
      {"ERR unknown command", false, false, 0, {}},
      {"CLUSTERDOWN The cluster is down", false, false, 0, {}},
      {"TRYAGAIN Multiple keys request during rehashing of slot", false, false, 0, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.Error);
    const auto redirect = smpp::ReadRedirect(row.Error, asked);
    ASSERT_EQ(redirect.has_value(), row.Redirected);
    if (!redirect) continue;
    EXPECT_EQ(redirect->Ask, row.Ask);
    EXPECT_EQ(redirect->Slot, row.Slot);
    EXPECT_EQ(redirect->To, row.To);
  }
}

TEST(Routing, ACommandGoesByItsFirstKey) {
  struct Row {
    std::vector<std::string> Command;
    std::optional<std::string> Key;
    const char* Why;
  };
  const Row rows[] = {
      {{"HSET", "talvo:{a}:m:1", "sms", "7"}, "talvo:{a}:m:1", "the first argument"},
      {{"get", "k"}, "k", "in any case"},
      {{"EVALSHA", "d1", "1", "talvo:{a}:", "talvo:{a}:", "x"}, "talvo:{a}:", "a script's key"},
      {{"evalsha", "d1", "2", "k1", "k2"}, "k1", "its first key"},
      {{"EVAL", "return 1", "0", "arg"}, std::nullopt, "a script without keys"},
      {{"EVALSHA", "d1", "x", "k"}, std::nullopt, "a count of keys that is no number"},
      {{"EVALSHA", "d1", "1"}, std::nullopt, "keys counted but missing"},
      {{"WAIT", "1", "100"}, std::nullopt, "a node's command"},
      {{"SCRIPT", "LOAD", "return 1"}, std::nullopt, "a node's command"},
      {{"PING"}, std::nullopt, "no arguments"},
      {{}, std::nullopt, "nothing at all"},
  };
  for (const Row& row : rows) {
    const auto key = smpp::RoutingKey(row.Command);
    EXPECT_EQ(key ? std::optional<std::string>(*key) : std::nullopt, row.Key) << row.Why;
  }
}

}  // namespace
