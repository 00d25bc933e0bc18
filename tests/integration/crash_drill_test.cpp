// Crash drills: a program killed at the wrong moment, and the next one run
// in its place. What was not handled must come again; nothing twice.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <random>
#include <regex>
#include <set>
#include <thread>

#include <sqlite3.h>

#include "tests/integration/peer_process.h"
#include "tests/integration/poll_until.h"
#include "tests/integration/redis_cluster.h"
#include "tests/integration/redis_server.h"
#include "tests/integration/store_drills.h"
#include "tests/integration/transport_client.h"

namespace {

using drills::drill;
using drills::Held;
using drills::heldIn;
using drills::holds;
using drills::named;
using drills::simulator;
using drills::smsId;
using drills::StoreDrill;
using peer::PeerProcess;
using ::testing::HasSubstr;

// The kill drills run with each store: a file, and Redis (a server of the
// test's own).
class KillDrill : public StoreDrill, public ::testing::WithParamInterface<std::string> {
 protected:
  std::string store() {
    if (GetParam() == "file") return options();
    if (GetParam() == "cluster") {
      if (!m_cluster) m_cluster = std::make_unique<peer::RedisClusterServers>(3, 0);
      return "registered_delivery=final;receipt_store=redis://127.0.0.1:" +
             std::to_string(m_cluster->Nodes()[1].Port);
    }
    if (!m_redis) m_redis = std::make_unique<peer::RedisServer>();
    return "registered_delivery=final;receipt_store=" + m_redis->Url();
  }
  Held held() const {
    if (GetParam() == "cluster") {
      Held all{0, 0};
      for (const int master : m_cluster->Masters()) {
        const std::string records = m_cluster->Ask(master, {"EVAL", drills::kCountRecords, "0"});
        const std::string ids =
            m_cluster->Ask(master, {"EVAL",
                                    "local n = 0 for _, k in ipairs(redis.call('KEYS', '*:ids')) "
                                    "do n = n + redis.call('HLEN', k) end return n",
                                    "0"});
        if (records.empty() || ids.empty()) return {};
        all.Records += std::stoll(records);
        all.Ids += std::stoll(ids);
      }
      return all;
    }
    return GetParam() == "file" ? heldIn(m_dir / "receipts.db") : heldIn(*m_redis);
  }
  std::unique_ptr<peer::RedisServer> m_redis;
  std::unique_ptr<peer::RedisClusterServers> m_cluster;
};

INSTANTIATE_TEST_SUITE_P(Stores, KillDrill, ::testing::Values("file", "redis", "cluster"),
                         [](const auto& param) { return param.param; });

// Killed once every message was accepted and before any receipt came: the
// next program reports every receipt under its original SMS id, once.
TEST_P(KillDrill, ReceiptsAfterAKillReachTheNextProgramUnderTheirSmsIds) {
  constexpr int kMessages = 20;
  PeerProcess sim(simulator({"--deliver-ms", "1500"}));
  {
    PeerProcess first(drill(sim, "handle", store(), kMessages));
    ASSERT_EQ(first.WaitFor("sendSuccess", kMessages).size(), kMessages);
    ASSERT_TRUE(holds([&] { return held(); }, kMessages, kMessages));
    ::kill(first.Pid(), SIGKILL);
    EXPECT_TRUE(first.Events("envelope").empty()) << "killed before any receipt";
  }
  PeerProcess second(drill(sim, "handle", store()));
  const auto receipts = second.WaitFor("envelope", kMessages);
  ASSERT_EQ(receipts.size(), kMessages);
  // Nothing announces a receipt told twice: a while for one to show.
  second.WaitFor("envelope", kMessages + 1, std::chrono::milliseconds(500));
  const auto count = named(second.Events("envelope"), kMessages);
  for (int n = 1; n <= kMessages; ++n) {
    EXPECT_EQ(count.count(smsId(n)) ? count.at(smsId(n)) : 0, 1) << smsId(n);
  }
  EXPECT_THAT(receipts[0].Text("data"), HasSubstr("DELIVERYREPORT"));
  EXPECT_TRUE(second.Events("sendFailed").empty());
  EXPECT_TRUE(second.Events("driverEventDetailed").empty()) << "no receipt went unmatched";
}

// Killed with some messages never answered: the next program reports each
// of those once as of unknown outcome (never sending it again), and the
// receipts of the others under their SMS ids. (With Redis, once the killed
// program's mark of life has run out.)
TEST_P(KillDrill, MessagesNeverAnsweredAreReportedOnceAsOfUnknownOutcome) {
  constexpr int kMessages = 20, kAnswered = 10;
  PeerProcess sim(simulator(
      {"--half-open-after", std::to_string(kAnswered + 1), "--deliver-ms", "1500", "--stats"}));
  {
    PeerProcess first(drill(sim, "handle", store(), kMessages));
    ASSERT_EQ(first.WaitFor("sendSuccess", kAnswered).size(), kAnswered);
    ASSERT_EQ(first.WaitFor("sent", kMessages).size(), kMessages);
    ASSERT_TRUE(holds([&] { return held(); }, kMessages, kAnswered));
    ::kill(first.Pid(), SIGKILL);
  }
  PeerProcess second(drill(sim, "handle", store()));
  // Told as errors to act on, not as refusals: the engine may have
  // delivered them, and a message taken for refused is sent again.
  const auto failed = second.WaitFor("unknownError", kMessages - kAnswered);
  ASSERT_EQ(failed.size(), kMessages - kAnswered);
  const auto receipts = second.WaitFor("envelope", kAnswered);
  ASSERT_EQ(receipts.size(), kAnswered);
  // Nothing announces a message told twice: a while for one to show.
  second.WaitFor("unknownError", kMessages, std::chrono::milliseconds(500));
  EXPECT_TRUE(second.Events("sendFailed").empty()) << "none told as refused";
  const auto unknown = named(second.Events("unknownError"), kMessages);
  const auto delivered = named(second.Events("envelope"), kMessages);
  for (int n = 1; n <= kMessages; ++n) {
    SCOPED_TRACE(smsId(n));
    const bool answered = n <= kAnswered;
    EXPECT_EQ(delivered.count(smsId(n)) ? delivered.at(smsId(n)) : 0, answered ? 1 : 0);
    EXPECT_EQ(unknown.count(smsId(n)) ? unknown.at(smsId(n)) : 0, answered ? 0 : 1);
  }
  EXPECT_THAT(failed[0].Text("data"),
              HasSubstr(" is unknown: the program stopped before the engine answered; it was not "
                        "sent again, and may have been delivered"));
  const auto stats = sim.WaitFor("stats");
  EXPECT_EQ(stats.back()["submits"], std::to_string(kAnswered)) << "nothing was sent again";
}

// Killed at random moments while messages flow: every message the engine
// accepted is told by the next program of its account, as its receipt or as
// of unknown outcome, and none twice. Ten programs, each on an account of
// its own, are each killed mid-flight; then ten more, one an account, take
// over what they left. The simulator's count of accepted submissions is the
// reference. Receipts come 1.5 s after acceptance, so no kill lands while a
// receipt is being handled (a program killed in its receipt handler may be
// told that receipt again: the owner was told, the engine not answered).
// Before records were written ahead, such kills left hundreds of accepted
// messages untold.
TEST_P(KillDrill, KilledMidFlightEveryAcceptedMessageIsToldOnce) {
  constexpr int kRounds = 10, kEach = 500;
  // TALVO_DRILL_SEED replays a run's kill moments.
  const unsigned seed = drills::DrillSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  auto user = [](int round) { return "drill" + std::to_string(round); };
  std::vector<std::string> simArgs{"--deliver-ms", "1500", "--stats"};
  for (int k = 0; k < kRounds; ++k)
    simArgs.insert(simArgs.end(), {"--account", user(k) + ":tkw586"});
  PeerProcess sim(simulator(simArgs));
  // A file store is one program's at a time: each account its own file.
  auto storeOf = [&](int round) {
    if (GetParam() != "file") return store();
    return "registered_delivery=final;receipt_store=file:" +
           (m_dir / ("receipts-" + std::to_string(round) + ".db")).string();
  };
  std::map<std::string, int> told;
  const std::regex idPattern("drill[0-9]+-[0-9]{5}");
  auto countTold = [&](const PeerProcess& program) {
    std::vector<peer::Event> events = program.Events("envelope");
    for (const auto& failed : program.Events("unknownError")) {
      if (failed.Text("data").find(" is unknown: ") != std::string::npos) events.push_back(failed);
    }
    for (const auto& e : events) {
      const std::string data = e.Text("data");
      for (std::sregex_iterator m(data.begin(), data.end(), idPattern), end; m != end; ++m) {
        ++told[m->str()];
      }
    }
  };
  // Handed over one every 200 µs with a window wide enough that each goes
  // out at once: at any moment the last few handed over are in flight.
  // What each killed program handed over, and when it was killed: every
  // message handed over has a record (or never went), so one of these
  // untold, not at the end of its round, is one the store lost.
  std::vector<std::string> handed, kills;
  // What each killed program's file held as it ended, read from a copy so
  // that the next program opens the file as the killed one left it: an id
  // untold that the file held was lost by the next program, one it lacked
  // by the killed one.
  std::map<std::string, std::string> inFile;
  auto fileHeld = [&](int round) {
    const auto copy = m_dir / "held-copy.db";
    const auto from = m_dir / ("receipts-" + std::to_string(round) + ".db");
    for (const std::string end : {"", "-wal"}) {
      std::error_code ignored;
      std::filesystem::remove(copy.string() + end, ignored);
      std::filesystem::copy_file(from.string() + end, copy.string() + end, ignored);
    }
    std::filesystem::remove(copy.string() + "-shm");
    sqlite3* db = nullptr;
    if (sqlite3_open_v2(copy.c_str(), &db, SQLITE_OPEN_READWRITE, nullptr) == SQLITE_OK) {
      sqlite3_stmt* read = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT sms_id, part_ids FROM awaited", -1, &read, nullptr) ==
          SQLITE_OK) {
        while (sqlite3_step(read) == SQLITE_ROW) {
          const auto* sms = sqlite3_column_text(read, 0);
          const auto* ids = sqlite3_column_text(read, 1);
          inFile[sms ? reinterpret_cast<const char*>(sms) : ""] =
              ids && *ids ? "accepted" : "handed";
        }
      }
      sqlite3_finalize(read);
    }
    sqlite3_close(db);
  };
  for (int k = 0; k < kRounds; ++k) {
    PeerProcess first(drill(sim, "handle", storeOf(k) + ";window=100", kEach, user(k), 200));
    ASSERT_FALSE(first.WaitFor("sent").empty());
    // A random moment while the messages flow: the moment is the drill,
    // there is nothing to wait for.
    const int killAfterUs = std::uniform_int_distribution<int>(5'000, 80'000)(rng);
    std::this_thread::sleep_for(std::chrono::microseconds(killAfterUs));
    ::kill(first.Pid(), SIGKILL);
    ASSERT_TRUE(first.WaitForEnd()) << "its last lines";
    countTold(first);
    if (GetParam() == "file") fileHeld(k);
    const auto sent = first.Events("sent");
    for (const auto& e : sent) handed.push_back(e["id"]);
    kills.push_back(user(k) + ": killed " + std::to_string(killAfterUs / 1000) +
                    " ms after its first, " + std::to_string(sent.size()) + " handed over");
  }
  // Counted a second or more after the last kill, so that the simulator has
  // read whatever the killed programs' connections still held: the line
  // after next (the next may have been counted as the kill came).
  const auto stats = sim.WaitForMore("stats", 2);
  ASSERT_GE(stats.size(), 2u);
  const long accepted = std::stol(stats.back()["submits"]);
  ASSERT_GT(accepted, 0);
  std::vector<std::unique_ptr<PeerProcess>> next;
  for (int k = 0; k < kRounds; ++k) {
    next.push_back(std::make_unique<PeerProcess>(drill(sim, "handle", storeOf(k), 0, user(k))));
  }
  // Until each accepted message is told (Redis takes over once the killed
  // programs' marks of life run out), and a little longer for any told
  // twice, which nothing announces.
  const std::map<std::string, int> before = told;
  peer::PollUntil(
      [&] {
        told = before;
        for (const auto& program : next) countTold(*program);
        return static_cast<long>(told.size()) >= accepted;
      },
      std::chrono::seconds(60), std::chrono::milliseconds(200));
  std::this_thread::sleep_for(std::chrono::milliseconds(1000));
  told = before;
  for (const auto& program : next) countTold(*program);
  EXPECT_GE(static_cast<long>(told.size()), accepted)
      << "every message the engine accepted is told by the next program" << [&] {
           std::string untold;
           for (const auto& id : handed) {
             if (told.contains(id)) continue;
             untold += " " + id;
             if (inFile.contains(id)) {
               untold.append(" (in the file, ").append(inFile.at(id)).append(")");
             } else {
               untold.append(" (not in it)");
             }
           }
           for (const auto& line : kills) untold += "\n" + line;
           // What else the next programs said: a receipt matching nothing, a store's loss.
           for (std::size_t k = 0; k < next.size(); ++k) {
             for (const char* word : {"unknownError", "driverEventDetailed", "warning"}) {
               for (const auto& e : next[k]->Events(word)) {
                 const std::string data = e.Text("data");
                 if (data.find(" is unknown: ") == std::string::npos) {
                   // Appended piece by piece: GCC 12 at -O3 warns falsely
                   // (-Wrestrict) on a short literal's concatenation here.
                   untold.append("\n").append(user(static_cast<int>(k))).append(" next: ");
                   untold.append(word).append(" ").append(data.substr(0, 300));
                 }
               }
             }
           }
           return "\nhanded over, untold:" + untold;
         }();
  for (const auto& [id, times] : told) EXPECT_EQ(times, 1) << id << " told more than once";
  EXPECT_EQ(std::stol(sim.WaitFor("stats").back()["submits"]), accepted)
      << "nothing was sent again";
}

// Disconnected before the receipts came, in the same program: the store is
// let go while offline, and whoever connects next with it (another driver
// here) reports them under their SMS ids.
TEST_F(StoreDrill, ADisconnectedDriverLeavesItsAwaitedReceiptsToTheNextOne) {
  PeerProcess sim(simulator({"--deliver-ms", "800"}));
  {
    peer::TransportClient first(options());
    first.Login(sim.Port());
    first.Connect();
    ASSERT_TRUE(first.WaitFor("connectionState", "online"));
    for (int n = 1; n <= 3; ++n) {
      ASSERT_EQ(first.Send(smsId(n), "+4917012345678", "SMS:TEXT", "x"), "accepted");
    }
    ASSERT_TRUE(first.WaitUntil([&] { return first.Count("sendSuccess") == 3; }));
    first.Disconnect();
    ASSERT_TRUE(first.WaitFor("connectionState", "offline"));
    EXPECT_EQ(first.Count("envelope"), 0u);
  }
  peer::TransportClient second(options());
  second.Login(sim.Port());
  second.Connect();
  ASSERT_TRUE(second.WaitUntil([&] { return second.Count("envelope") == 3; }));
  for (int n = 1; n <= 3; ++n) {
    EXPECT_EQ(std::count_if(second.Received.begin(), second.Received.end(),
                            [&](const peer::Notification& x) {
                              return x.Type == "envelope" &&
                                     x.Data.find(smsId(n)) != std::string::npos;
                            }),
              1);
  }
  EXPECT_EQ(second.Count("unknownError"), 0u) << "the first let the store go";
}

// Two programs of one account share the store file (a listener and a
// sender, the window and talvo-sms). One is killed with its messages'
// receipts to come: the other takes them over and tells each once, and its
// own each once; neither program's are told as of unknown outcome.
TEST_F(StoreDrill, TwoProgramsShareTheFileAndTheLiveOneTakesOverTheKilledOnes) {
  constexpr int kMessages = 20;
  PeerProcess sim(simulator({"--deliver-ms", "3000"}));
  // Ids as given: with forty messages in flight before any receipt, the
  // hex and decimal readings of ids like "10" and "A" would both be live,
  // which is another test's matter.
  const std::string shared = options() + ";receipt_ids=as_given";
  PeerProcess killed(drill(sim, "handle", shared, kMessages));
  PeerProcess live(drill(sim, "handle", shared, kMessages, "admin"));
  ASSERT_EQ(killed.WaitFor("sendSuccess", kMessages).size(), kMessages);
  ASSERT_EQ(live.WaitFor("sendSuccess", kMessages).size(), kMessages);
  EXPECT_TRUE(live.Events("unknownError").empty()) << "the file is shared";
  ::kill(killed.Pid(), SIGKILL);
  // Each of the killed one's messages is told once: its receipt, or, when
  // the kill came before its acceptance was written, its outcome unknown.
  auto toldOfKilled = [&] {
    std::vector<peer::Event> told = live.Events("envelope");
    for (const auto& e : live.Events("unknownError")) told.push_back(e);
    return named(told, kMessages);
  };
  auto ownReceipts = [&] {
    std::size_t n = 0;
    for (const auto& e : live.Events("envelope"))
      n += e.Text("data").find("admin-") != std::string::npos;
    return n;
  };
  // Until every message of both is told (receipts come over seconds, slower
  // under the sanitizers), then a while for any told twice, which nothing
  // announces.
  peer::PollUntil(
      [&] {
        return toldOfKilled().size() >= std::size_t{kMessages} &&
               ownReceipts() >= std::size_t{kMessages};
      },
      std::chrono::seconds(45), std::chrono::milliseconds(100));
  std::this_thread::sleep_for(std::chrono::milliseconds(500));
  const auto told = toldOfKilled();
  for (int n = 1; n <= kMessages; ++n) {
    EXPECT_EQ(told.count(smsId(n)) ? told.at(smsId(n)) : 0, 1) << smsId(n);
    char own[16];
    std::snprintf(own, sizeof own, "admin-%05d", n);
    int ownTold = 0;
    for (const auto& e : live.Events("envelope")) {
      ownTold += e.Text("data").find(own) != std::string::npos;
    }
    EXPECT_EQ(ownTold, 1) << own << ": its own, as receipts";
  }
  for (const auto& e : live.Events("unknownError")) {
    EXPECT_THAT(e.Text("data"), HasSubstr("msg-")) << "only the killed one's are unknown";
  }
}

// The file store, killed while a slow application works through its
// receipts with ack=after_handling, at a random moment (TALVO_DRILL_SEED
// replays a run); then a program in its place. As they come, or in a burst
// (every receipt at once, a second after the messages, a long queue).
// Counted against what the engine accepted: each message told once, as its
// receipt or as of unknown outcome. A receipt is told again only when the
// killed program had handled it and its record was still in the file (the
// engine, not yet answered, sends it again), and no record is left. A
// record that went when its receipt was matched, before the application
// had it, would leave a receipt not yet handled to come again and match
// nothing.
TEST_F(StoreDrill, KilledWhileASlowApplicationHandlesItsReceiptsNoneIsLost) {
  constexpr int kMessages = 300;
  const unsigned seed = drills::DrillSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const std::regex ids("drill-[0-9]{5}");
  for (const bool burst : {false, true}) {
    SCOPED_TRACE(burst ? "a burst" : "as they come");
    const auto file = m_dir / (burst ? "burst.db" : "steady.db");
    const std::string options =
        "registered_delivery=final;ack=after_handling;receipt_ids=as_given;receipt_store=file:" +
        file.string();
    PeerProcess sim(simulator({"--deliver-ms", burst ? "1000" : "0", "--stats"}));
    PeerProcess first(drill(sim, burst ? "slow1000cue" : "slowcue", options, kMessages,
                            "admin/drill", burst ? 0 : 100));
    ASSERT_FALSE(first.WaitFor("ready").empty());
    first.Command("go");
    ASSERT_FALSE(first.WaitFor("envelope").empty());
    const int killAfterUs = burst ? std::uniform_int_distribution<int>(60'000, 180'000)(rng)
                                  : std::uniform_int_distribution<int>(1'000, 40'000)(rng);
    std::this_thread::sleep_for(std::chrono::microseconds(killAfterUs));
    ::kill(first.Pid(), SIGKILL);
    ASSERT_TRUE(first.WaitForEnd());
    // The messages whose records the killed program left in the file.
    std::set<std::string> inFile;
    {
      sqlite3* db = nullptr;
      if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt* read = nullptr;
        if (sqlite3_prepare_v2(db, "SELECT sms_id FROM awaited", -1, &read, nullptr) == SQLITE_OK) {
          while (sqlite3_step(read) == SQLITE_ROW) {
            const auto* sms = sqlite3_column_text(read, 0);
            if (sms) inFile.insert(reinterpret_cast<const char*>(sms));
          }
        }
        sqlite3_finalize(read);
      }
      sqlite3_close(db);
    }
    const auto toldBy = [&](const PeerProcess& program) {
      std::map<std::string, int> told;
      auto events = program.Events("envelope");
      for (const auto& e : program.Events("unknownError")) {
        if (e.Text("data").find(" is unknown: ") != std::string::npos) events.push_back(e);
      }
      for (const auto& e : events) {
        const std::string data = e.Text("data");
        for (std::sregex_iterator m(data.begin(), data.end(), ids), end; m != end; ++m)
          ++told[m->str()];
      }
      return told;
    };
    const auto toldFirst = toldBy(first);
    PeerProcess next(drill(sim, "handle", options, 0, "admin/drill"));
    std::this_thread::sleep_for(std::chrono::seconds(1));
    const long long accepted = std::stoll(sim.WaitForMore("stats", 2).back()["submits"]);
    ASSERT_GT(accepted, 0);
    std::map<std::string, int> told;
    const bool all = peer::PollUntil(
        [&] {
          told = toldFirst;
          for (const auto& [id, n] : toldBy(next)) told[id] += n;
          return static_cast<long long>(told.size()) >= accepted;
        },
        std::chrono::seconds(60), std::chrono::milliseconds(200));
    std::this_thread::sleep_for(std::chrono::seconds(1));  // for one told twice to show
    told = toldFirst;
    for (const auto& [id, n] : toldBy(next)) told[id] += n;
    EXPECT_TRUE(all) << told.size() << " of " << accepted << " accepted told; killed "
                     << killAfterUs / 1000 << " ms after its first receipt, " << toldFirst.size()
                     << " told by it";
    int again = 0;
    for (const auto& [id, times] : told) {
      const bool handledInFile = toldFirst.contains(id) && inFile.contains(id);
      EXPECT_LE(times, handledInFile ? 2 : 1) << id;
      again += times > 1;
    }
    std::printf(
        "  %s: killed %d ms after its first receipt; %zu told by it, %zu in the file, %d "
        "told again; %lld accepted\n",
        burst ? "a burst" : "as they come", killAfterUs / 1000, toldFirst.size(), inFile.size(),
        again, accepted);
    // The records of told messages go: one left would be told again, as
    // given up, when its age runs out.
    EXPECT_TRUE(peer::PollUntil([&] { return heldIn(file).Records == 0; }, std::chrono::seconds(30),
                                std::chrono::milliseconds(200)))
        << heldIn(file).Records << " records left waiting";
    EXPECT_EQ(std::stoll(sim.WaitFor("stats").back()["submits"]), accepted)
        << "nothing was sent again";
  }
}

// A store that cannot be opened or written is reported; messages still go
// and their receipts still come, awaited in memory.
TEST_F(StoreDrill, AStoreThatCannotBeWrittenIsReportedAndNothingIsLost) {
  PeerProcess sim(simulator({}));
  {
    PeerProcess make(drill(sim, "handle", options()));
    ASSERT_FALSE(make.WaitFor("connectionState", 2).empty());
  }
  // Root writes to read-only files: its folder made a file serves instead.
  std::string store = options();
  if (::geteuid() == 0) {
    std::ofstream(m_dir / "not-a-folder") << "x";
    store = "registered_delivery=final;receipt_store=file:" +
            (m_dir / "not-a-folder" / "receipts.db").string();
  } else {
    std::filesystem::permissions(m_dir / "receipts.db", std::filesystem::perms::owner_read);
  }
  PeerProcess second(drill(sim, "handle", store, 3));
  const auto error = second.WaitFor("unknownError");
  ASSERT_FALSE(error.empty());
  EXPECT_THAT(error[0].Text("data"), HasSubstr("The receipt store"));
  EXPECT_THAT(error[0].Text("data"), HasSubstr("cannot be"));
  EXPECT_EQ(second.WaitFor("sendSuccess", 3).size(), 3u);
  EXPECT_EQ(second.WaitFor("envelope", 3).size(), 3u) << "receipts still come";
}

// An incoming message whose program dies in its handler: with
// ack=after_handling the engine was never told it arrived and delivers it to
// the next program; with ack=immediate it is lost. As deliver_sm and as
// data_sm alike.
TEST(CrashDrill, AnIncomingMessageNotHandledComesAgainAfterAKill) {
  const std::string path = std::filesystem::temp_directory_path() /
                           ("talvo-drill-mo-" + std::to_string(getpid()) + ".txt");
  std::ofstream(path) << "+4915112345678 10000000001 handle me once\n";
  const struct {
    const char* options;
    bool again;
    std::vector<std::string> flags;
  } rows[] = {{"ack=after_handling", true, {}},
              {"ack=immediate", false, {}},
              {"ack=after_handling", true, {"--data-sm", "incoming"}},
              {"ack=immediate", false, {"--data-sm", "incoming"}}};
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.options) + (row.flags.empty() ? "" : ", as data_sm"));
    std::vector<std::string> flags{"--mo", path};
    flags.insert(flags.end(), row.flags.begin(), row.flags.end());
    PeerProcess sim(simulator(flags));
    {
      PeerProcess first(drill(sim, "hang", row.options));
      ASSERT_EQ(first.WaitFor("envelope").size(), 1u);
      ::kill(first.Pid(), SIGKILL);
    }
    PeerProcess second(drill(sim, "handle", row.options));
    if (row.again) {
      const auto again = second.WaitFor("envelope");
      ASSERT_EQ(again.size(), 1u);
      EXPECT_THAT(again[0].Text("data"), HasSubstr("handle me once"));
    } else {
      ASSERT_FALSE(second.WaitFor("connectionState", 2).empty());
      EXPECT_TRUE(second.WaitFor("envelope", 1, std::chrono::milliseconds(1500)).empty())
          << "answered before it was handled: the engine had no reason to send it again";
    }
  }
  std::filesystem::remove(path);
}

// Several programs of one account share a Redis store: a receipt is told
// by whichever program's session it reaches, under the SMS id the other
// program gave, exactly once.
TEST(SharedStore, EachReceiptIsToldOnceByWhicheverProgramReceivesIt) {
  peer::RedisServer redis;
  constexpr int kMessages = 20;
  PeerProcess sim(simulator({"--receipt-session", "other", "--deliver-ms", "300"}));
  const std::string options = "registered_delivery=final;receipt_store=" + redis.Url();
  PeerProcess receiver(drill(sim, "handle", options));
  ASSERT_FALSE(receiver.WaitFor("connectionState", 2).empty());
  PeerProcess sender(drill(sim, "handle", options, kMessages));
  ASSERT_EQ(sender.WaitFor("sendSuccess", kMessages).size(), kMessages);
  ASSERT_EQ(receiver.WaitFor("envelope", kMessages).size(), kMessages);
  // Nothing announces a receipt told twice: a while for one to show.
  receiver.WaitFor("envelope", kMessages + 1, std::chrono::milliseconds(500));
  const auto told = named(receiver.Events("envelope"), kMessages);
  for (int n = 1; n <= kMessages; ++n) {
    EXPECT_EQ(told.count(smsId(n)) ? told.at(smsId(n)) : 0, 1) << smsId(n);
  }
  EXPECT_TRUE(sender.Events("envelope").empty()) << "the receipts went to the other program";
  EXPECT_TRUE(receiver.Events("driverEventDetailed").empty()) << "no receipt went unmatched";
  EXPECT_TRUE(sender.Events("unknownError").empty());
}

// Redis unresponsive for a while: told, and nothing lost; the receipts that
// came meanwhile are told once it answers again.
TEST(SharedStore, ARedisThatStopsAnsweringAndComesBackLosesNothing) {
  peer::RedisServer redis;
  constexpr int kMessages = 5;
  PeerProcess sim(simulator({"--deliver-ms", "500"}));
  const std::string options = "registered_delivery=final;receipt_store=" + redis.Url();
  PeerProcess program(drill(sim, "handle", options, kMessages));
  ASSERT_EQ(program.WaitFor("sendSuccess", kMessages).size(), kMessages);
  ASSERT_TRUE(holds([&] { return heldIn(redis); }, kMessages, kMessages));
  redis.Pause();
  const auto error = program.WaitFor("unknownError");
  redis.Resume();
  ASSERT_FALSE(error.empty());
  EXPECT_THAT(error[0].Text("data"), HasSubstr("cannot be written"));
  ASSERT_EQ(program.WaitFor("envelope", kMessages).size(), kMessages);
  EXPECT_FALSE(program.WaitFor("driverEventDetailed").empty()) << "told it is written again";
  const auto told = named(program.Events("envelope"), kMessages);
  for (int n = 1; n <= kMessages; ++n) EXPECT_EQ(told.count(smsId(n)), 1u) << smsId(n);
}

// Redis restarted without its data while receipts were awaited: each
// message whose record went is told once as of unknown outcome, and the
// store is not said to be "written again" as if nothing had been lost.
// Messages handed over after that are matched as before.
TEST(SharedStore, ARedisThatRestartsEmptyTellsEachMessageItLostOnce) {
  peer::RedisServer redis;
  constexpr int kMessages = 20;
  PeerProcess sim(simulator({"--deliver-ms", "4000"}));
  const std::string options = "registered_delivery=final;receipt_store=" + redis.Url();
  PeerProcess program(drill(sim, "handle", options, kMessages));
  ASSERT_EQ(program.WaitFor("sendSuccess", kMessages).size(), kMessages);
  ASSERT_TRUE(holds([&] { return heldIn(redis); }, kMessages, kMessages));
  redis.Stop();
  redis.Start();
  auto errors = program.WaitFor("unknownError", kMessages + 1, std::chrono::seconds(10));
  // Its mark of life may have found Redis away in between, which is told.
  if (!errors.empty() && errors[0].Text("data").find("cannot be written") != std::string::npos) {
    errors = program.WaitFor("unknownError", kMessages + 2, std::chrono::seconds(10));
    errors.erase(errors.begin());
  }
  ASSERT_EQ(errors.size(), kMessages + 1u);
  EXPECT_THAT(errors[0].Text("data"), HasSubstr("lost what it held"));
  EXPECT_THAT(errors[0].Text("data"), HasSubstr("of 20 messages"));
  const std::vector<peer::Event> unknown(errors.begin() + 1, errors.end());
  const auto told = named(unknown, kMessages);
  for (int n = 1; n <= kMessages; ++n) {
    EXPECT_EQ(told.count(smsId(n)) ? told.at(smsId(n)) : 0, 1) << smsId(n);
  }
  for (const auto& e : unknown) EXPECT_THAT(e.Text("data"), HasSubstr("is unknown"));
  for (const auto& e : program.Events("driverEventDetailed")) {
    EXPECT_THAT(e.Text("data"), ::testing::Not(HasSubstr("written again")));
  }
  EXPECT_TRUE(program.Events("envelope").empty());
}

bool running(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string pidText, name, state;
  return stat >> pidText >> name >> state && state != "Z";
}

// Redis killed while a program writes to it: the program is told and goes
// on sending; writing to the closed connection does not end it (SIGPIPE).
TEST(SharedStore, ARedisThatGoesAwayDoesNotEndTheProgram) {
  peer::RedisServer redis;
  constexpr int kMessages = 3000;
  PeerProcess sim(simulator({"--deliver-ms", "60000"}));
  PeerProcess program(
      drill(sim, "handle", "registered_delivery=final;receipt_store=" + redis.Url(), kMessages));
  ASSERT_GE(program.WaitFor("sendSuccess", 100).size(), 100u);
  redis.Stop();
  EXPECT_EQ(program.WaitFor("sendSuccess", kMessages).size(), std::size_t{kMessages});
  // Told though nothing is left to write: its mark of life finds it gone.
  const auto error = program.WaitFor("unknownError");
  ASSERT_FALSE(error.empty());
  EXPECT_THAT(error[0].Text("data"), HasSubstr("cannot be written"));
  // Its marks of life try meanwhile (one a second while Redis is away);
  // nothing outside the program shows a try, so time is let pass for a few.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  EXPECT_TRUE(running(program.Pid()));
}

// Age and room stay bounded in Redis: whichever program looks first gives
// the messages up and says so, once each.
TEST(SharedStore, OldMessagesAndThoseBeyondTheCapacityAreGivenUpAndTold) {
  const struct {
    const char* options;
    const char* said;
    int given;
  } rows[] = {{"receipt_capacity=3", ": more than 3 messages await receipts", 2},
              {"receipt_max_age_s=1", " in time", 5}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    peer::RedisServer redis;
    PeerProcess sim(simulator({"--deliver-ms", "60000"}));
    PeerProcess program(
        drill(sim, "handle",
              "registered_delivery=final;receipt_store=" + redis.Url() + ";" + row.options, 5));
    ASSERT_EQ(program.WaitFor("sendSuccess", 5).size(), 5u);
    const auto told = program.WaitFor("driverEventDetailed", static_cast<std::size_t>(row.given));
    ASSERT_EQ(told.size(), static_cast<std::size_t>(row.given));
    // Nothing announces a message given up twice: a while (more than the
    // store's look every few seconds) for one to show.
    program.WaitFor("driverEventDetailed", static_cast<std::size_t>(row.given) + 1,
                    std::chrono::milliseconds(3500));
    EXPECT_EQ(program.Events("driverEventDetailed").size(), static_cast<std::size_t>(row.given))
        << "each once";
    for (const auto& e : told) EXPECT_THAT(e.Text("data"), HasSubstr(row.said));
    EXPECT_THAT(told[0].Text("data"), HasSubstr("SMS ID msg-001"));
  }
}

}  // namespace
