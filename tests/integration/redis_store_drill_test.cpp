// Drills of the shared store: what a Redis holds going wrong under the
// programs that use it. Counted against what the programs were accepted
// for and what the store held.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

#include "tests/integration/peer_process.h"
#include "tests/integration/redis_server.h"
#include "tests/integration/store_drills.h"

namespace {

using drills::drill;
using drills::holds;
using drills::named;
using drills::SharedStore;
using drills::simulator;
using drills::smsId;
using peer::PeerProcess;
using ::testing::HasSubstr;

std::size_t saying(const std::vector<peer::Event>& events, const std::string& text) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.Text("data").find(text) != std::string::npos;
  return n;
}

// One record made unreadable while its message waits (a field removed, or
// its key replaced by one of another type, as a hand or another program's
// fault may leave it): that record is reported and dropped, its receipt is
// told as matching nothing, and every other message's receipt is told as
// before. Each batch the record was in failed, and was tried again first in
// line: the program's store stalled until it ended.
// Each drill on one Redis and on a cluster.
class RedisStoreFaults : public ::testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Redis, RedisStoreFaults, ::testing::Values("redis", "cluster"),
                         [](const auto& param) { return param.param; });

TEST_P(RedisStoreFaults, AnUnreadableRecordIsReportedAndDroppedAndTheOthersGoOn) {
  constexpr int kMessages = 40, kPoisoned = 7;
  const struct {
    const char* why;
    const char* poison;  // Lua, on the record's key k
    const char* named;   // how the report names it
  } rows[] = {
      {"its hand-over time removed", "redis.call('HDEL', k, 'at')", "SMS ID msg-007"},
      {"its key of another type", "redis.call('DEL', k) redis.call('SET', k, 'x')", "(record "},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    SharedStore redis(GetParam());
    PeerProcess sim(simulator({"--deliver-ms", "2000"}));
    PeerProcess program(
        drill(sim, "handle",
              "registered_delivery=final;early_receipt_hold_ms=300;receipt_store=" + redis.Url(),
              kMessages));
    ASSERT_EQ(program.WaitFor("sendSuccess", kMessages).size(), std::size_t{kMessages});
    ASSERT_TRUE(holds([&] { return redis.HeldNow(); }, kMessages, kMessages));
    ASSERT_EQ(redis.Sum("for _, k in ipairs(redis.call('KEYS', '*:m:*')) do "
                        "if redis.call('HGET', k, 'sms') == ARGV[1] then " +
                            std::string(row.poison) + " return 1 end end return 0",
                        {smsId(kPoisoned)}),
              1);
    ASSERT_EQ(program.WaitFor("envelope", kMessages - 1).size(), std::size_t{kMessages - 1});
    const auto reported = program.WaitFor("unknownError");
    ASSERT_FALSE(reported.empty());
    EXPECT_THAT(reported[0].Text("data"), HasSubstr("cannot be read: it is dropped"));
    EXPECT_THAT(reported[0].Text("data"), HasSubstr(row.named));
    // Its receipt, held a while for a record that might still come, is
    // then told as matching nothing.
    ASSERT_TRUE(peer::PollUntil([&] {
      return saying(program.Events("driverEventDetailed"), "Receipt for an unknown message id") ==
             1;
    }));
    const auto told = named(program.Events("envelope"), kMessages);
    for (int n = 1; n <= kMessages; ++n) {
      EXPECT_EQ(told.count(smsId(n)) ? told.at(smsId(n)) : 0, n == kPoisoned ? 0 : 1) << smsId(n);
    }
    EXPECT_EQ(saying(program.Events("unknownError"), "cannot be written"), 0u) << "no batch failed";
    EXPECT_EQ(redis.HeldNow().Records, 0) << "nothing left waiting";
  }
}

}  // namespace
