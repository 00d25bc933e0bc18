#pragma once

// What the drills share: the simulator and the drill program as the drills
// start them, the SMS ids the drill program gives, what the events name,
// and what a store holds (read from the store itself, since nothing the
// program tells says when a record is written).

#include <gtest/gtest.h>

#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "tests/integration/peer_process.h"
#include "tests/integration/poll_until.h"
#include "tests/integration/redis_cluster.h"
#include "tests/integration/redis_server.h"

namespace drills {

using peer::PeerProcess;

inline std::vector<std::string> simulator(std::vector<std::string> more) {
  std::vector<std::string> argv{TALVO_SIM_PATH, "--listen",      "127.0.0.1:0", "--deliver-ms",
                                "20",           "--max-seconds", "300"};
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

inline std::vector<std::string> drill(const PeerProcess& sim, const char* mode,
                                      const std::string& options, int send = 0,
                                      const std::string& user = "", int pauseUs = 0) {
  std::vector<std::string> argv{TALVO_DRILL_CLIENT_PATH, std::to_string(sim.Port()), mode, options,
                                std::to_string(send)};
  if (!user.empty()) argv.push_back(user);
  if (pauseUs) argv.push_back(std::to_string(pauseUs));
  return argv;
}

// The seed of a drill's random kill moments: TALVO_DRILL_SEED replays a
// run's; otherwise drawn from the clock.
inline unsigned DrillSeed() {
  const char* given = std::getenv("TALVO_DRILL_SEED");
  if (given && *given) return static_cast<unsigned>(std::stoul(given));
  return static_cast<unsigned>(std::chrono::steady_clock::now().time_since_epoch().count() &
                               0xFFFFFFFF);
}

inline std::string smsId(int n) {
  char id[16];
  std::snprintf(id, sizeof id, "msg-%03d", n);
  return id;
}

// The SMS ids the events name, each as often as named: a receipt
// envelope's CallbackId, a failure's id before its semicolon.
inline std::map<std::string, int> named(const std::vector<peer::Event>& events, int messages) {
  std::map<std::string, int> count;
  for (const auto& e : events) {
    const std::string data = e.Text("data");
    for (int n = 1; n <= messages; ++n) {
      if (data.find(smsId(n)) != std::string::npos) ++count[smsId(n)];
    }
  }
  return count;
}

// What a store holds: a record for each message handed over (written before
// its submit_sm goes), and the engine's ids of the parts accepted (written
// after the answer, in the next batch). A program killed once they are
// there leaves them to the next; nothing it tells says when they are
// written, so the drills read the store. -1 when it cannot be read yet.
struct Held {
  long long Records = -1, Ids = -1;
};

inline Held heldIn(const std::filesystem::path& file) {
  Held held;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_busy_timeout(db, 5000);
    sqlite3_stmt* count = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT count(*), count(nullif(part_ids, '')) FROM awaited", -1,
                           &count, nullptr) == SQLITE_OK &&
        sqlite3_step(count) == SQLITE_ROW) {
      held = {sqlite3_column_int64(count, 0), sqlite3_column_int64(count, 1)};
    }
    sqlite3_finalize(count);
  }
  sqlite3_close(db);
  return held;
}

// The records waiting, whatever the account: a field each of the runs
// (PREFIX run:RUN), or a hash each as the previous layout kept them
// (PREFIX m:RECORD).
inline constexpr const char* kCountRecords =
    "local n = #redis.call('KEYS', '*:m:*') "
    "for _, k in ipairs(redis.call('KEYS', '*:run:*')) do n = n + redis.call('HLEN', k) end "
    "return n";

// The records, and an account's ids hash (PREFIX ids).
inline Held heldIn(const peer::RedisServer& redis) {
  const auto records = redis.Integer({"EVAL", kCountRecords, "0"});
  const auto ids = redis.Integer({"EVAL",
                                  "local n = 0 for _, k in ipairs(redis.call('KEYS', '*:ids')) do "
                                  "n = n + redis.call('HLEN', k) end return n",
                                  "0"});
  return {records.value_or(-1), ids.value_or(-1)};
}

// Until the store holds that many records and ids.
inline ::testing::AssertionResult holds(const std::function<Held()>& held, long long records,
                                        long long ids) {
  Held last;
  if (peer::PollUntil([&] {
        last = held();
        return last.Records == records && last.Ids == ids;
      })) {
    return ::testing::AssertionSuccess();
  }
  return ::testing::AssertionFailure() << "the store holds " << last.Records << " records and "
                                       << last.Ids << " ids, not " << records << " and " << ids;
}

// The shared store a drill runs on: one redis-server ("redis"), or a
// Redis Cluster of three masters ("cluster"), named by a node that is no
// master of the account's own keys as often as it is. Read the same way:
// a script's integer answers summed over every master, as a master holds
// only its own slots' keys.
class SharedStore {
 public:
  // folder: where one Redis keeps its copy (a cluster's nodes keep theirs
  // in the cluster's folder).
  explicit SharedStore(const std::string& kind, const std::string& folder = "") {
    if (kind == "cluster") {
      m_cluster = std::make_unique<peer::RedisClusterServers>(3, 0);
    } else {
      m_redis = std::make_unique<peer::RedisServer>(folder);
    }
  }
  // A copy of what every master holds, read again when it starts again.
  bool Save() const {
    if (m_redis) return m_redis->Save();
    for (const int master : m_cluster->Masters()) {
      if (!m_cluster->Save(master)) return false;
    }
    return true;
  }
  // Every master killed and started again, with what it saved last.
  bool Restart() {
    if (m_redis) {
      m_redis->Stop();
      m_redis->Start();
      return true;
    }
    const std::vector<int> masters = m_cluster->Masters();
    for (const int master : masters) m_cluster->Kill(master);
    for (const int master : masters) m_cluster->StartAgain(master);
    return m_cluster->WaitWhole();
  }
  std::string Url() const {
    return m_redis ? m_redis->Url()
                   : "redis://127.0.0.1:" + std::to_string(m_cluster->Nodes()[1].Port);
  }
  // -1 when a server does not answer with an integer.
  long long Sum(const std::string& script, const std::vector<std::string>& args = {}) const {
    std::vector<std::string> eval{"EVAL", script, "0"};
    eval.insert(eval.end(), args.begin(), args.end());
    if (m_redis) return m_redis->Integer(eval).value_or(-1);
    long long sum = 0;
    for (const int master : m_cluster->Masters()) {
      const std::string n = m_cluster->Ask(master, eval);
      if (n.empty() || n.find_first_not_of("-0123456789") != std::string::npos) return -1;
      sum += std::stoll(n);
    }
    return sum;
  }
  // The keys matching pattern, over every master.
  long long Keys(const std::string& pattern) const {
    return Sum("return #redis.call('KEYS', ARGV[1])", {pattern});
  }
  // As heldIn(RedisServer) reads one server.
  Held HeldNow() const {
    const long long records = Sum(kCountRecords);
    const long long ids =
        Sum("local n = 0 for _, k in ipairs(redis.call('KEYS', '*:ids')) do "
            "n = n + redis.call('HLEN', k) end return n");
    return records < 0 || ids < 0 ? Held{} : Held{records, ids};
  }
  // What a script answers as an array of strings, over every master.
  std::vector<std::string> Strings(const std::string& script) const {
    std::vector<int> ports = m_redis ? std::vector<int>{m_redis->Port()} : m_cluster->Masters();
    std::vector<std::string> all;
    for (const int port : ports) {
      std::unique_ptr<redisContext, decltype(&redisFree)> c(redisConnect("127.0.0.1", port),
                                                            &redisFree);
      if (!c || c->err) continue;
      std::unique_ptr<redisReply, decltype(&freeReplyObject)> reply(
          static_cast<redisReply*>(redisCommand(c.get(), "EVAL %s 0", script.c_str())),
          &freeReplyObject);
      for (std::size_t i = 0; reply && reply->type == REDIS_REPLY_ARRAY && i < reply->elements;
           ++i) {
        all.emplace_back(reply->element[i]->str, reply->element[i]->len);
      }
    }
    return all;
  }
  peer::RedisServer* Single() const { return m_redis.get(); }
  peer::RedisClusterServers* Cluster() const { return m_cluster.get(); }

 private:
  std::unique_ptr<peer::RedisServer> m_redis;
  std::unique_ptr<peer::RedisClusterServers> m_cluster;
};

class StoreDrill : public ::testing::Test {
 protected:
  StoreDrill() : m_dir(std::filesystem::temp_directory_path() / folderName()) {
    std::filesystem::create_directories(m_dir);
  }
  // One level: a parameterised test's name holds a slash ("Name/file").
  static std::string folderName() {
    std::string name = "talvo-drill-" + std::to_string(getpid()) + "-" +
                       ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::replace(name.begin(), name.end(), '/', '-');
    return name;
  }
  ~StoreDrill() override { std::filesystem::remove_all(m_dir); }
  std::string options() const {
    return "registered_delivery=final;receipt_store=file:" + (m_dir / "receipts.db").string();
  }

  std::filesystem::path m_dir;
};

}  // namespace drills
