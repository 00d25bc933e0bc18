// The shared receipt store on a Redis Cluster of the test's own, named by
// any node: one account's records spread over every master, each receipt
// told once by whichever program gets it, a master that loses what it held
// costing only its own messages (each told once), and hand-overs going on
// through a master's death with nothing lost.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "tests/integration/poll_until.h"
#include "tests/integration/redis_cluster.h"
#include "transport/smpp/receipt_tracker.h"
#include "transport/stores/redis_key_groups.h"
#include "transport/stores/redis_receipt_store.h"

namespace {

using smpp::DeliveryOutcome;

constexpr std::chrono::seconds kCentury = std::chrono::hours(24 * 365 * 100);

// What a store tells its program, kept for the test to read.
struct Events {
  std::mutex Mutex;
  std::vector<std::string> Errors, Notes;       // guarded by Mutex
  std::vector<smpp::ResolvedReceipt> Resolved;  // guarded by Mutex
  std::vector<smpp::StoredMessage> Taken;       // guarded by Mutex

  std::unique_ptr<smpp::RedisReceiptStore> Open(
      int port, const std::string& account, smpp::ReceiptIds ids = smpp::ReceiptIds::Learn,
      std::chrono::milliseconds receiptHold = std::chrono::milliseconds(100)) {
    return std::make_unique<smpp::RedisReceiptStore>(
        smpp::RedisLocation{"127.0.0.1", port, 0}, "", account, kCentury, 100000, receiptHold,
        [this](bool error, std::string text) {
          const std::lock_guard lock(Mutex);
          (error ? Errors : Notes).push_back(std::move(text));
        },
        [this](smpp::ResolvedReceipt r) {
          const std::lock_guard lock(Mutex);
          Resolved.push_back(std::move(r));
        },
        [this](std::vector<smpp::StoredMessage> orphans) {
          const std::lock_guard lock(Mutex);
          for (auto& m : orphans) Taken.push_back(std::move(m));
        },
        ids);
  }
  std::size_t TakenCount() {
    const std::lock_guard lock(Mutex);
    return Taken.size();
  }
  std::size_t ResolvedCount() {
    const std::lock_guard lock(Mutex);
    return Resolved.size();
  }
  // The records of the messages told, to settle as the session does once
  // it has handled them.
  std::vector<std::uint64_t> ToldRecords() {
    const std::lock_guard lock(Mutex);
    std::vector<std::uint64_t> records;
    for (const auto& r : Resolved) {
      if (r.Report && r.Report->Record) records.push_back(r.Report->Record);
    }
    return records;
  }
  // SMS ids told, by how often, of the receipts from token first on.
  std::map<std::string, int> Told(std::uint64_t first = 0) {
    const std::lock_guard lock(Mutex);
    std::map<std::string, int> told;
    for (const auto& r : Resolved) {
      if (r.Token >= first && r.Report) ++told[r.Report->SmsId];
    }
    return told;
  }
};

// The records waiting on one node (a master holds only its own slots')
// under the keys pattern matches (ending in a colon): a field of a run
// each, or a hash each.
long long RecordsOn(const peer::RedisClusterServers& cluster, int port,
                    const std::string& pattern) {
  const std::string n =
      cluster.Ask(port, {"EVAL",
                         "local n = #redis.call('KEYS', ARGV[1] .. 'm:*') "
                         "for _, k in ipairs(redis.call('KEYS', ARGV[1] .. 'run:*')) do "
                         "n = n + redis.call('HLEN', k) end return n",
                         "0", pattern});
  return n.empty() ? -1 : std::stoll(n);
}

std::string Sms(int n) { return "sms-" + std::to_string(n); }
std::string EngineId(int n) { return std::to_string(700000 + n); }

// One cluster for the tests that leave its nodes alive; each uses an
// account of its own.
class ClusterStore : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { s_cluster = new peer::RedisClusterServers(3, 0); }
  static void TearDownTestSuite() {
    delete s_cluster;
    s_cluster = nullptr;
  }
  static peer::RedisClusterServers& Cluster() { return *s_cluster; }
  static int Node(std::size_t i) { return s_cluster->Nodes()[i].Port; }

 private:
  static peer::RedisClusterServers* s_cluster;
};
peer::RedisClusterServers* ClusterStore::s_cluster = nullptr;

TEST_F(ClusterStore, OneAccountSpreadsOverEveryMasterAndEachReceiptIsToldOnce) {
  const std::string account = "spread:2775/alice";
  Events a, b;
  const auto first = a.Open(Node(0), account);
  const auto second = b.Open(Node(2), account);  // another program, through another node
  constexpr int kMessages = 600;
  for (int n = 0; n < kMessages; ++n) {
    first->Accepted(first->Handed(Sms(n), 1), EngineId(n));
  }
  // And one of three parts, told once its last part's final receipt came.
  const std::uint64_t parted = first->Handed("parted", 3);
  for (const char* id : {"800001", "800002", "800003"}) first->Accepted(parted, id);
  first->Flush();
  long long records = 0;
  for (const int master : Cluster().Masters()) {
    const long long here = RecordsOn(Cluster(), master, "*{" + account + "#*:");
    EXPECT_GT(here, kMessages / 10) << "master " << master << " holds a share";
    records += here;
  }
  EXPECT_EQ(records, kMessages + 1);
  EXPECT_EQ(RecordsOn(Cluster(), Cluster().MasterOf(smpp::KeySlot("{" + account + "}")),
                      "*{" + account + "}:"),
            0)
      << "nothing of the messages under the account's own tag";

  // Each receipt at the other program: told there, once.
  std::uint64_t token = 0;
  for (int n = 0; n < kMessages; ++n) {
    second->Resolve(EngineId(n), DeliveryOutcome::Delivered, "", ++token);
  }
  for (const char* id : {"800001", "800003", "800001", "800002"}) {
    second->Resolve(id, DeliveryOutcome::Delivered, "", ++token);
  }
  second->Flush();
  ASSERT_TRUE(peer::PollUntil([&] { return b.ResolvedCount() == token; }));
  const auto told = b.Told();
  EXPECT_EQ(told.size(), static_cast<std::size_t>(kMessages + 1));
  for (const auto& [sms, times] : told) EXPECT_EQ(times, 1) << sms;
  EXPECT_EQ(told.count("parted"), 1u);
  for (const std::uint64_t record : b.ToldRecords()) second->Settled(record);
  second->Flush();

  // The same receipts again, at the first program: nothing more to tell.
  for (int n = 0; n < kMessages; ++n) {
    first->Resolve(EngineId(n), DeliveryOutcome::Delivered, "", ++token);
  }
  first->Flush();
  ASSERT_TRUE(peer::PollUntil([&] { return a.ResolvedCount() == kMessages; }));
  EXPECT_TRUE(a.Told().empty());
  for (const int master : Cluster().Masters()) {
    EXPECT_EQ(RecordsOn(Cluster(), master, "*{" + account + "#*:"), 0) << "told, they went";
  }
  const std::lock_guard lock(a.Mutex);
  EXPECT_TRUE(a.Errors.empty()) << a.Errors.front();
}

// A program gone leaves its records in every group: the next takes them
// all over, with their parts' ids, and then matches their receipts.
TEST_F(ClusterStore, WhatAProgramGoneLeftIsTakenOverFromEveryGroup) {
  const std::string account = "taken:2775/alice";
  constexpr int kMessages = 500;
  {
    Events gone;
    const auto store = gone.Open(Node(0), account);
    for (int n = 0; n < kMessages; ++n) store->Accepted(store->Handed(Sms(n), 1), EngineId(n));
    store->Flush();
  }  // closed: its mark of life goes with it
  Events next;
  const auto store = next.Open(Node(1), account);
  ASSERT_TRUE(peer::PollUntil([&] { return next.TakenCount() >= kMessages; }));
  {
    const std::lock_guard lock(next.Mutex);
    std::set<std::string> taken;
    for (const auto& m : next.Taken) {
      taken.insert(m.SmsId);
      ASSERT_EQ(m.PartIds.size(), 1u) << m.SmsId;
      EXPECT_EQ(m.PartIds[0], EngineId(std::stoi(m.SmsId.substr(4))));
    }
    EXPECT_EQ(taken.size(), static_cast<std::size_t>(kMessages)) << "each once";
  }
  std::uint64_t token = 0;
  for (int n = 0; n < kMessages; ++n) {
    store->Resolve(EngineId(n), DeliveryOutcome::Delivered, "", ++token);
  }
  store->Flush();
  ASSERT_TRUE(peer::PollUntil([&] { return next.ResolvedCount() == token; }));
  EXPECT_EQ(next.Told().size(), static_cast<std::size_t>(kMessages));
}

// A master restarted without its data (here emptied): the messages whose
// groups it served are each told once as of unknown outcome; the others
// are still matched.
TEST_F(ClusterStore, AMasterThatLosesWhatItHeldCostsOnlyItsOwnMessages) {
  const std::string account = "lost:2775/alice";
  Events events;
  const auto store = events.Open(Node(1), account);
  const smpp::RedisKeyGroups groups(account, true);
  constexpr int kMessages = 400;
  std::vector<std::uint64_t> records;
  for (int n = 0; n < kMessages; ++n) {
    records.push_back(store->Handed(Sms(n), 1));
    store->Accepted(records.back(), EngineId(n));
  }
  auto masterOf = [&](std::uint64_t record) {
    return Cluster().MasterOf(smpp::KeySlot(groups.Prefix(groups.Of(record))));
  };
  const int emptied = masterOf(records.front());
  std::set<std::string> lost, kept;
  for (int n = 0; n < kMessages; ++n) {
    (masterOf(records[static_cast<std::size_t>(n)]) == emptied ? lost : kept).insert(Sms(n));
  }
  store->Flush();
  ASSERT_FALSE(lost.empty());
  ASSERT_FALSE(kept.empty());
  ASSERT_EQ(Cluster().Ask(emptied, {"FLUSHALL"}), "OK");

  std::set<std::string> toldLost;
  auto lostLines = [&] {
    const std::lock_guard lock(events.Mutex);
    toldLost.clear();
    for (const auto& e : events.Errors) {
      const auto at = e.find("The outcome of SMS ID ");
      if (at != std::string::npos)
        toldLost.insert(e.substr(at + 22, e.find(' ', at + 22) - at - 22));
    }
    return toldLost.size();
  };
  ASSERT_TRUE(peer::PollUntil([&] { return lostLines() == lost.size(); }));
  EXPECT_EQ(toldLost, lost);
  {
    const std::lock_guard lock(events.Mutex);
    EXPECT_EQ(std::count_if(events.Errors.begin(), events.Errors.end(),
                            [](const std::string& e) {
                              return e.find("lost what it held") != std::string::npos;
                            }),
              1)
        << "once, however many groups the master served";
  }
  std::uint64_t token = 0;
  for (int n = 0; n < kMessages; ++n) {
    store->Resolve(EngineId(n), DeliveryOutcome::Delivered, "", ++token);
  }
  store->Flush();
  // Those lost are not known (they wait a moment for an answer first).
  ASSERT_TRUE(peer::PollUntil([&] { return events.ResolvedCount() == kMessages; }));
  std::set<std::string> matched;
  for (const auto& [sms, times] : events.Told()) matched.insert(sms);
  EXPECT_EQ(matched, kept);
  EXPECT_EQ(lostLines(), lost.size()) << "each told once";
}

// receipt_ids on a cluster, where the messages a receipt's readings could
// name lie in groups of their own: the store counts what the setting
// counts, and learns as the tracker learns, though no group's script sees
// the other groups' messages.
TEST_F(ClusterStore, ReadingsOfAReceiptCountAsTheTrackerCountsThemAcrossGroups) {
  using smpp::ReceiptIds;
  struct Step {
    bool Accept;  // a message "m<id>" accepted under id; else a receipt naming id
    const char* Id;
  };
  struct Row {
    const char* Why;
    ReceiptIds Ids;
    std::vector<Step> Steps;
  };
  constexpr bool A = true, R = false;
  const Row rows[] = {
      {"as given, both awaited",
       ReceiptIds::AsGiven,
       {{A, "A"}, {A, "10"}, {R, "10"}, {R, "16"}, {R, "a"}}},
      {"the other base, both awaited",
       ReceiptIds::OtherBase,
       {{A, "A"}, {A, "10"}, {R, "10"}, {R, "16"}}},
      {"learning, ids of digits alone both awaited: neither is credited, nothing learnt",
       ReceiptIds::Learn,
       {{A, "10"}, {A, "16"}, {A, "B"}, {R, "10"}, {R, "11"}, {R, "16"}}},
      {"learnt as given: the other base no longer counts",
       ReceiptIds::Learn,
       {{A, "1A"}, {A, "10"}, {A, "20"}, {R, "1A"}, {R, "16"}, {R, "20"}}},
      {"learning, hex letters two messages fit: learnt as given",
       ReceiptIds::Learn,
       {{A, "A"}, {A, "10"}, {A, "F"}, {A, "15"}, {R, "A"}, {R, "15"}, {R, "10"}, {R, "21"}}},
      {"learnt in the other base: the id as given no longer counts",
       ReceiptIds::Learn,
       {{A, "1A2B"}, {A, "20"}, {A, "30"}, {R, "6699"}, {R, "20"}, {R, "48"}}},
  };
  int account = 0;
  for (const bool together : {false, true}) {
    SCOPED_TRACE(together ? "receipts in one write" : "each receipt in a write of its own");
    for (const Row& row : rows) {
      SCOPED_TRACE(row.Why);
      smpp::TrackerLimits limits;
      limits.Ids = row.Ids;
      smpp::ReceiptTracker tracker(limits);
      std::vector<smpp::ReceiptReport> reports;
      const auto now = smpp::Clock::now();
      Events events;
      const auto store = events.Open(Node(0), "ids:2775/row" + std::to_string(++account), row.Ids,
                                     std::chrono::milliseconds(0));
      std::uint64_t token = 0;
      for (const Step& step : row.Steps) {
        if (step.Accept) {
          // A run of records before each, so that each lies in a group of its own.
          for (int filler = 0; filler < 64; ++filler) store->Handed("filler", 1);
          store->Accepted(store->Handed(std::string("m") + step.Id, 1), step.Id);
          tracker.PartAccepted(tracker.Track(std::string("m") + step.Id, 1, now), step.Id, now,
                               reports);
          continue;
        }
        store->Resolve(step.Id, DeliveryOutcome::Delivered, "", ++token);
        tracker.Receipt(step.Id, "DELIVRD", now, reports);
        if (!together) store->Flush();
      }
      store->Flush();
      ASSERT_TRUE(peer::PollUntil([&] { return events.ResolvedCount() == token; }));
      std::vector<std::string> byTracker, byStore;
      for (const auto& r : reports) byTracker.push_back(r.SmsId);
      {
        const std::lock_guard lock(events.Mutex);
        std::vector<smpp::ResolvedReceipt> resolved = events.Resolved;
        std::sort(resolved.begin(), resolved.end(),
                  [](const auto& x, const auto& y) { return x.Token < y.Token; });
        for (const auto& r : resolved) {
          if (r.Report) byStore.push_back(r.Report->SmsId);
        }
      }
      EXPECT_EQ(byStore, byTracker);
    }
  }
}

// Hand-overs go on while a master dies and its replica takes over: the
// write that could not be done is told and done again once it can, and
// every message handed over is then matched and told once.
TEST(ClusterStoreFailover, HandOversGoOnThroughAFailoverAndEachMessageIsToldOnce) {
  peer::RedisClusterServers cluster(3, 1);
  const int victim = cluster.Masters()[1];
  Events events;
  const auto store = events.Open(victim, "failover:2775/alice");
  std::vector<std::uint64_t> records;
  auto handOver = [&](int count) {
    for (int i = 0; i < count; ++i) {
      const int n = static_cast<int>(records.size());
      records.push_back(store->Handed(Sms(n), 1));
      store->Accepted(records.back(), EngineId(n));
    }
    store->Commit();
  };
  for (int batch = 0; batch < 20; ++batch) {
    handOver(40);
    store->Flush();
  }
  cluster.Kill(victim);
  // Going on while the cluster finds out and its replica takes over.
  auto told = [&](bool error, const char* words) {
    const std::lock_guard lock(events.Mutex);
    const auto& list = error ? events.Errors : events.Notes;
    return std::any_of(list.begin(), list.end(),
                       [&](const std::string& e) { return e.find(words) != std::string::npos; });
  };
  ASSERT_TRUE(peer::PollUntil(
      [&] {
        handOver(40);
        return told(false, "is written again");
      },
      std::chrono::seconds(60), std::chrono::milliseconds(50)));
  EXPECT_TRUE(told(true, "cannot be written")) << "the failed write was told";
  handOver(40);
  store->Flush();

  std::uint64_t token = 0;
  for (std::size_t n = 0; n < records.size(); ++n) {
    store->Resolve(EngineId(static_cast<int>(n)), DeliveryOutcome::Delivered, "", ++token);
  }
  store->Flush();
  ASSERT_TRUE(peer::PollUntil([&] { return events.ResolvedCount() == token; }));
  const auto each = events.Told();
  EXPECT_EQ(each.size(), records.size()) << "every message handed over was matched";
  for (const auto& [sms, times] : each) EXPECT_EQ(times, 1) << sms;
}

}  // namespace
