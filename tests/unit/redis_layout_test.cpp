// What the shared store costs Redis a waiting message, and programs of the
// previous layout (a hash a message) beside this one on the same Redis.

#include <hiredis/hiredis.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/redis_server.h"
#include "transport/stores/redis_receipt_store.h"
#include "transport/stores/redis_run_scripts.h"
#include "transport/stores/redis_scripts.h"

namespace {

using smpp::DeliveryOutcome;

class RedisClient {
 public:
  using Reply = std::unique_ptr<redisReply, void (*)(void*)>;
  explicit RedisClient(int port) : m_context(redisConnect("127.0.0.1", port), &redisFree) {
    if (!m_context || m_context->err) throw std::runtime_error("cannot reach the test's Redis");
  }
  Reply Ask(const std::vector<std::string>& words) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const auto& w : words) {
      argv.push_back(w.data());
      lengths.push_back(w.size());
    }
    return Reply(static_cast<redisReply*>(redisCommandArgv(
                     m_context.get(), static_cast<int>(argv.size()), argv.data(), lengths.data())),
                 &freeReplyObject);
  }
  std::string Text(const std::vector<std::string>& words) {
    const Reply r = Ask(words);
    return r && r->type == REDIS_REPLY_STRING ? std::string(r->str, r->len) : std::string();
  }
  long long Integer(const std::vector<std::string>& words) {
    const Reply r = Ask(words);
    return r && r->type == REDIS_REPLY_INTEGER ? r->integer : -1;
  }
  long long UsedMemory() {
    const std::string info = Text({"INFO", "memory"});
    const auto at = info.find("used_memory:");
    return at == std::string::npos ? -1 : std::stoll(info.substr(at + 12));
  }
  // Once Redis has moved a growing table's entries over (it does so a
  // little at a time, holding both tables meanwhile): the same figure
  // twice, 300 ms apart.
  long long SettledMemory() {
    long long last = UsedMemory();
    for (int tries = 0; tries < 50; ++tries) {
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
      const long long now = UsedMemory();
      if (now == last) return now;
      last = now;
    }
    return last;
  }

 private:
  std::unique_ptr<redisContext, void (*)(redisContext*)> m_context;
};

const std::string kPrefix = "talvo:{smsc:2775/alice}:";

struct Events {
  std::mutex Mutex;
  std::vector<std::string> Errors, Notes;
  std::vector<smpp::ResolvedReceipt> Resolved;

  std::unique_ptr<smpp::RedisReceiptStore> Open(int port) {
    return std::make_unique<smpp::RedisReceiptStore>(
        smpp::RedisLocation{"127.0.0.1", port, 0}, "", "smsc:2775/alice", std::chrono::hours(1),
        1'000'000, std::chrono::milliseconds(100),
        [this](bool error, std::string text) {
          const std::lock_guard lock(Mutex);
          (error ? Errors : Notes).push_back(std::move(text));
        },
        [this](smpp::ResolvedReceipt r) {
          const std::lock_guard lock(Mutex);
          Resolved.push_back(std::move(r));
        },
        [](std::vector<smpp::StoredMessage>) {});
  }
  std::vector<std::string> ToldSms() {
    const std::lock_guard lock(Mutex);
    std::vector<std::string> told;
    for (const auto& r : Resolved) {
      if (r.Report) told.push_back(r.Report->SmsId);
    }
    return told;
  }
};

// SMS ids as the component makes them (up to seven digits), engine ids of
// ten digits.
std::string smsId(int n) { return std::to_string(4'000'000 + n); }
std::string engineId(int n) { return std::to_string(1'700'000'000 + n); }

// Hands messages from..to over, each accepted with its engine id.
void handOver(smpp::RedisReceiptStore& store, int from, int to,
              std::vector<std::uint64_t>* records = nullptr) {
  for (int n = from; n < to; ++n) {
    const std::uint64_t record = store.Handed(smsId(n), 1);
    store.Accepted(record, engineId(n));
    if (records) records->push_back(record);
  }
  store.Flush();
}

// What Redis holds for the messages waiting, by what its memory grew: the
// figure a load leaves (used_memory), past the fixed cost of a store's
// first messages.
TEST(RedisLayout, AWaitingMessageTakesAtMost150BytesOfRedis) {
  peer::RedisServer redis;
  RedisClient client(redis.Port());
  Events events;
  const auto store = events.Open(redis.Port());
  constexpr int kFirst = 2'000, kMessages = 20'000;
  handOver(*store, 0, kFirst);
  const long long before = client.SettledMemory();
  handOver(*store, kFirst, kFirst + kMessages);
  const long long after = client.SettledMemory();
  ASSERT_GT(before, 0);
  const double perMessage = static_cast<double>(after - before) / kMessages;
  RecordProperty("redis_bytes_per_waiting_message", std::to_string(perMessage));
  EXPECT_LE(perMessage, 150.0);
  // By key, as MEMORY USAGE counts them (without the keyspace's entries).
  const auto usage = [&](const std::string& script) {
    return static_cast<double>(client.Integer({"EVAL", script, "0"})) / (kFirst + kMessages);
  };
  std::printf(
      "Redis holds %.1f bytes a waiting message; by MEMORY USAGE: runs %.1f, ids %.1f, runs' "
      "index %.1f\n",
      perMessage,
      usage("local n = 0 for _, k in ipairs(redis.call('KEYS', '*:run:*')) do "
            "n = n + redis.call('MEMORY', 'USAGE', k, 'SAMPLES', 0) end return n"),
      usage("return redis.call('MEMORY', 'USAGE', KEYS[1] or '" + kPrefix + "ids', 'SAMPLES', 0)"),
      usage("return redis.call('MEMORY', 'USAGE', '" + kPrefix + "runs', 'SAMPLES', 0)"));
  // A run stays a listpack, which is what keeps it small.
  const auto last = client.Ask({"ZRANGE", kPrefix + "runs", "-1", "-1"});
  ASSERT_TRUE(last && last->type == REDIS_REPLY_ARRAY && last->elements == 1);
  const std::string run(last->element[0]->str, last->element[0]->len);
  EXPECT_EQ(client.Text({"OBJECT", "ENCODING", kPrefix + "run:" + run}), "listpack");
  EXPECT_EQ(client.Integer({"ZCARD", kPrefix + "runs"}), (kFirst + kMessages + 63) / 64);
  EXPECT_EQ(client.Text({"GET", kPrefix + "count"}), std::to_string(kFirst + kMessages));
  EXPECT_EQ(client.Integer({"ZCARD", kPrefix + "waiting"}), 0) << "no member a message";
  EXPECT_EQ(client.Integer({"HLEN", kPrefix + "ids"}), kFirst + kMessages);
}

}  // namespace

namespace {

// A program of the previous layout beside this one, as Redis sees it: a
// number from the instances counter and a mark of life "2". It reads a
// message's record as the hash m:RECORD its id names in the ids hash.
struct PreviousProgram {
  RedisClient& Redis;
  std::string Number;
  explicit PreviousProgram(RedisClient& redis)
      : Redis(redis), Number(std::to_string(redis.Integer({"INCR", kPrefix + "instances"}))) {
    Redis.Ask({"SET", kPrefix + "alive:" + Number, "2", "PX", "60000"});
  }
  ~PreviousProgram() { Redis.Ask({"DEL", kPrefix + "alive:" + Number}); }
  // The SMS id of the message the engine id names, as it would find it.
  std::string Finds(const std::string& id) {
    const std::string record = Redis.Text({"HGET", kPrefix + "ids", id});
    return record.empty() ? std::string() : Redis.Text({"HGET", kPrefix + "m:" + record, "sms"});
  }
};

bool PollUntil(const std::function<bool()>& done) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

// While a program of the previous layout is alive, every message waiting is
// a hash it reads: those handed over before it came are turned into hashes
// within a pass, those after are written so. Once it has gone, messages go
// in runs again; this version matches and settles both kinds.
TEST(RedisLayout, WhileAProgramOfThePreviousLayoutIsAliveMessagesAreWrittenAsItReadsThem) {
  peer::RedisServer redis;
  RedisClient client(redis.Port());
  Events events;
  const auto store = events.Open(redis.Port());
  handOver(*store, 0, 100);  // in runs, before it comes
  ASSERT_EQ(client.Integer({"ZCARD", kPrefix + "runs"}), 2);
  {
    PreviousProgram previous(client);
    ASSERT_TRUE(PollUntil([&] {
      return client.Integer({"ZCARD", kPrefix + "runs"}) == 0;
    })) << "the runs are not turned into hashes";
    handOver(*store, 100, 150);
    for (int n = 0; n < 150; ++n) EXPECT_EQ(previous.Finds(engineId(n)), smsId(n)) << n;
    EXPECT_EQ(client.Integer({"ZCARD", kPrefix + "waiting"}), 150)
        << "each waiting as it keeps them";
    EXPECT_EQ(client.Integer({"ZCARD", kPrefix + "runs"}), 0) << "none written in runs";
    EXPECT_EQ(client.Text({"GET", kPrefix + "count"}), "0");
    // Its fields as it reads them.
    const std::string record = client.Text({"HGET", kPrefix + "ids", engineId(120)});
    EXPECT_EQ(client.Text({"HGET", kPrefix + "m:" + record, "parts"}), "1");
    EXPECT_EQ(client.Text({"HGET", kPrefix + "m:" + record, "owner"}), "1");
    EXPECT_EQ(client.Integer({"HEXISTS", kPrefix + "m:" + record, "i:" + engineId(120)}), 1);
  }
  // Gone: the next pass sees it, and runs are written again.
  ASSERT_TRUE(PollUntil([&] {
    const std::lock_guard lock(events.Mutex);
    return !events.Notes.empty() && events.Notes.back().find("in runs again") != std::string::npos;
  }));
  handOver(*store, 150, 200);
  EXPECT_GT(client.Integer({"ZCARD", kPrefix + "runs"}), 0);
  EXPECT_EQ(client.Integer({"ZCARD", kPrefix + "waiting"}), 150) << "none more as a hash";
  // Receipts for all of them, of either layout: each told once.
  std::uint64_t token = 0;
  for (int n = 0; n < 200; ++n)
    store->Resolve(engineId(n), DeliveryOutcome::Delivered, "", ++token);
  store->Flush();
  ASSERT_TRUE(PollUntil([&] { return events.ToldSms().size() == 200; }));
  std::vector<std::uint64_t> told;
  {
    const std::lock_guard lock(events.Mutex);
    for (const auto& r : events.Resolved) told.push_back(r.Report->Record);
  }
  for (const std::uint64_t record : told) store->Settled(record);
  store->Flush();
  auto sms = events.ToldSms();
  std::sort(sms.begin(), sms.end());
  EXPECT_EQ(std::unique(sms.begin(), sms.end()), sms.end()) << "one told twice";
  EXPECT_EQ(client.Integer({"ZCARD", kPrefix + "waiting"}), 0);
  EXPECT_EQ(client.Integer({"ZCARD", kPrefix + "runs"}), 0);
  EXPECT_EQ(client.Integer({"EVAL", "return #redis.call('KEYS', ARGV[1])", "0", kPrefix + "m:*"}),
            0);
  const std::lock_guard lock(events.Mutex);
  EXPECT_TRUE(events.Errors.empty()) << events.Errors.front();
}

}  // namespace

namespace {

// A record's run and place are worked out on its digits where Lua's numbers
// would round it (past 2^53), and the record found again from them: a
// program number past two million makes such records.
TEST(RedisLayout, ARecordsRunAndPlaceAreExactPastWhatLuaNumbersHold) {
  peer::RedisServer redis;
  RedisClient client(redis.Port());
  const std::string check = std::string(smpp::redis_scripts::kCommon) + smpp::redis_scripts::kRuns +
                            "local run, place = placeOf(ARGV[2]) if not run then return {} end "
                            "return {run, place, recordAt(run, place)}";
  const struct {
    std::uint64_t record;
  } rows[] = {{(std::uint64_t{1} << 32) + 1},
              {(std::uint64_t{1} << 53) + 1},
              {(std::uint64_t{3'000'000} << 32) + 127},
              {~std::uint64_t{0}}};
  for (const auto& row : rows) {
    const std::string record = std::to_string(row.record);
    const auto answer = client.Ask({"EVAL", check, "1", kPrefix, kPrefix, record});
    ASSERT_TRUE(answer && answer->type == REDIS_REPLY_ARRAY && answer->elements == 3) << record;
    EXPECT_EQ(std::string(answer->element[0]->str), std::to_string(row.record >> 6)) << record;
    EXPECT_EQ(std::string(answer->element[1]->str), std::to_string(row.record & 63)) << record;
    EXPECT_EQ(std::string(answer->element[2]->str), record);
  }
  // Not a number: in no run.
  const auto none = client.Ask({"EVAL", check, "1", kPrefix, kPrefix, "12x"});
  ASSERT_TRUE(none && none->type == REDIS_REPLY_ARRAY);
  EXPECT_EQ(none->elements, 0u);
}

}  // namespace
