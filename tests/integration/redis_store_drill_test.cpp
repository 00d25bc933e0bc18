// Drills of the shared store: what a Redis holds going wrong under the
// programs that use it. Counted against what the programs were accepted
// for and what the store held.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <regex>
#include <set>
#include <string>
#include <thread>

#include "tests/integration/peer_process.h"
#include "tests/integration/poll_until.h"
#include "tests/integration/raw_peer.h"
#include "tests/integration/redis_server.h"
#include "tests/integration/store_drills.h"
#include "tests/integration/transport_client.h"
#include "transport/smpp/smpp_pdu.h"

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
class SharedStoreDrill : public ::testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Redis, SharedStoreDrill, ::testing::Values("redis", "cluster"),
                         [](const auto& param) { return param.param; });

TEST_P(SharedStoreDrill, AnUnreadableRecordIsReportedAndDroppedAndTheOthersGoOn) {
  constexpr int kMessages = 40, kPoisoned = 7;
  const struct {
    const char* why;
    const char* poison;  // Lua, on the record's field f of its run k, holding v
    const char* named;   // how the report names it
  } rows[] = {
      {"its hand-over time removed",
       "local items = {} for x in string.gmatch(v .. '\\0', '([^%z]*)%z') do "
       "table.insert(items, x) end items[3] = '' "
       "redis.call('HSET', k, f, table.concat(items, '\\0'))",
       "SMS ID msg-007"},
      {"its fields gone", "redis.call('HSET', k, f, '')", "(record "},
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
    ASSERT_EQ(redis.Sum("for _, k in ipairs(redis.call('KEYS', '*:run:*')) do "
                        "local flat = redis.call('HGETALL', k) for i = 1, #flat, 2 do "
                        "local f, v = flat[i], flat[i + 1] "
                        "if string.sub(v, 1, #ARGV[1] + 1) == ARGV[1] .. '\\0' then " +
                            std::string(row.poison) + " return 1 end end end return 0",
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

// How often each SMS id of the pattern is named in the events.
std::map<std::string, int> toldIds(const std::vector<peer::Event>& events, const std::regex& ids) {
  std::map<std::string, int> told;
  for (const auto& e : events) {
    const std::string data = e.Text("data");
    for (std::sregex_iterator m(data.begin(), data.end(), ids), end; m != end; ++m)
      ++told[m->str()];
  }
  return told;
}

// Two programs of one account share the store, each with its own bind, and
// the engine sends each receipt to the other program's session at once:
// often before the sender has written the message's id. Every message the
// engine accepted is told once, by whichever program got its receipt, and
// none goes unmatched. A receipt whose other readings named a message
// already told was taken for a repeat of that one's receipt, and dropped.
TEST_P(SharedStoreDrill, AReceiptBeforeItsIdIsWrittenIsToldOnceByWhoeverGetsIt) {
  constexpr int kEach = 1000;
  SharedStore redis(GetParam());
  PeerProcess sim(simulator({"--receipt-session", "other", "--deliver-ms", "0", "--stats"}));
  const std::string options = "registered_delivery=final;receipt_store=" + redis.Url();
  PeerProcess first(drill(sim, "cue", options, kEach, "admin/first"));
  PeerProcess second(drill(sim, "cue", options, kEach, "admin/second"));
  // Both bound before either sends, so that each receipt has the other
  // session to go to.
  ASSERT_FALSE(first.WaitFor("ready").empty());
  ASSERT_FALSE(second.WaitFor("ready").empty());
  first.Command("go");
  second.Command("go");
  ASSERT_EQ(first.WaitFor("sendSuccess", kEach).size(), std::size_t{kEach});
  ASSERT_EQ(second.WaitFor("sendSuccess", kEach).size(), std::size_t{kEach});
  const std::regex ids("(first|second)-[0-9]{5}");
  auto told = [&] {
    auto events = first.Events("envelope");
    for (const auto& e : second.Events("envelope")) events.push_back(e);
    return toldIds(events, ids);
  };
  ASSERT_TRUE(peer::PollUntil([&] { return told().size() >= 2 * kEach; }, std::chrono::seconds(60),
                              std::chrono::milliseconds(100)))
      << told().size() << " of " << 2 * kEach << " told; told as of unknown outcome: "
      << saying(first.Events("unknownError"), " is unknown: ") << " by the first, "
      << saying(second.Events("unknownError"), " is unknown: ") << " by the second; as matching "
      << "nothing: " << saying(first.Events("driverEventDetailed"), "Receipt for an unknown")
      << " and " << saying(second.Events("driverEventDetailed"), "Receipt for an unknown")
      << "; notes: " << first.Events("driverEventDetailed").size() << " and "
      << second.Events("driverEventDetailed").size() << [&] {
           std::string seen;
           for (const PeerProcess* p : {&first, &second}) {
             const auto notes = p->Events("driverEventDetailed");
             const auto errors = p->Events("unknownError");
             if (!notes.empty()) seen += "\n  " + notes.back().Text("data");
             if (!errors.empty()) seen += "\n  " + errors.back().Text("data");
           }
           return seen;
         }();
  // Nothing announces a receipt told twice: a while for one to show.
  first.WaitFor("envelope", 2 * kEach + 1, std::chrono::milliseconds(500));
  for (const auto& [id, times] : told()) EXPECT_EQ(times, 1) << id;
  const std::string unmatched = "Receipt for an unknown message id";
  EXPECT_EQ(saying(first.Events("driverEventDetailed"), unmatched) +
                saying(second.Events("driverEventDetailed"), unmatched),
            0u);
  const auto stats = sim.WaitFor("stats");
  EXPECT_EQ(stats.back()["submits"], std::to_string(2 * kEach)) << "the engine accepted each once";
  EXPECT_EQ(redis.HeldNow().Records, 0) << "no record left waiting";
}

// Receipts a program holds (no message has their id yet), as Redis keeps
// them: held:ASKER keys.
long long heldReceipts(const SharedStore& redis) { return redis.Keys("*:held:*"); }

// Receipts that match nothing, held for a minute, when the program stops
// (disconnects, here): each is told then as matching nothing, not lost
// with the program.
TEST_P(SharedStoreDrill, HeldReceiptsStillUnmatchedWhenTheProgramStopsAreTold) {
  constexpr int kMessages = 5;
  SharedStore redis(GetParam());
  PeerProcess sim(simulator({"--foreign-receipt-ids", "--stats"}));
  peer::TransportClient client(
      "registered_delivery=final;early_receipt_hold_ms=60000;"
      "receipt_store=" +
      redis.Url());
  client.Login(sim.Port());
  client.Connect();
  ASSERT_TRUE(client.WaitFor("connectionState", "online"));
  for (int n = 1; n <= kMessages; ++n) {
    ASSERT_EQ(client.Send(smsId(n), "+4917012345678", "SMS:TEXT", "x"), "accepted");
  }
  // Redis's count wakes nothing on this thread: looked at every little while.
  ASSERT_TRUE(peer::PollUntil([&] { return heldReceipts(redis) == kMessages; }))
      << heldReceipts(redis) << " receipts held";
  client.Disconnect();
  ASSERT_TRUE(client.WaitFor("connectionState", "offline"));
  const std::string unmatched = "Receipt for an unknown message id";
  ASSERT_TRUE(client.WaitUntil([&] {
    std::size_t n = 0;
    for (const auto& e : client.OfType("driverEventDetailed")) {
      n += e.Data.find(unmatched) != std::string::npos;
    }
    return n == kMessages;
  }));
  EXPECT_EQ(heldReceipts(redis), 0) << "nothing left held";
  EXPECT_EQ(client.Count("envelope"), 0u);
}

smpp::Pdu receiptPdu(const std::string& id) {
  smpp::Pdu pdu = smpp::HeaderOnly(smpp::kDeliverSm, 1);
  pdu.EsmClass = 0x04;  // a delivery receipt
  pdu.SourceAddr = "+4917012345678";
  pdu.DestinationAddr = "+10000000001";
  pdu.ShortMessage = "id:" + id +
                     " sub:001 dlvrd:001 submit date:2401011200 done date:2401011201 stat:DELIVRD "
                     "err:000 text:drill";
  return pdu;
}

// The engine sends a message's receipt to the account's other program
// before it answers the message: that program holds it, and is killed. The
// receipt survives it, as a message does: another program of the account
// takes it over once the killed one's mark of life has run out, and tells
// it once the message's id is written.
TEST_P(SharedStoreDrill, AReceiptHeldByAProgramKilledIsToldByAnotherOfTheAccount) {
  SharedStore redis(GetParam());
  peer::RawListener engine;
  const std::string options = "registered_delivery=final;receipt_store=" + redis.Url();
  PeerProcess sender(
      {TALVO_DRILL_CLIENT_PATH, std::to_string(engine.Port()), "handle", options, "1"});
  auto toSender = engine.Accept();
  ASSERT_TRUE(toSender && peer::AnswerBind(*toSender));
  auto killed = std::make_unique<PeerProcess>(std::vector<std::string>{
      TALVO_DRILL_CLIENT_PATH, std::to_string(engine.Port()), "handle", options});
  auto toKilled = engine.Accept();
  ASSERT_TRUE(toKilled && peer::AnswerBind(*toKilled));
  const auto submit = toSender->Read();
  ASSERT_TRUE(submit && submit->CommandId == smpp::kSubmitSm);
  toKilled->Send(receiptPdu("5F5E100"));
  ASSERT_TRUE(peer::PollUntil([&] { return heldReceipts(redis) == 1; }));
  ::kill(killed->Pid(), SIGKILL);
  ASSERT_TRUE(killed->WaitForEnd());
  EXPECT_TRUE(killed->Events("envelope").empty());
  smpp::Pdu answer = smpp::HeaderOnly(smpp::kSubmitSmResp, submit->Sequence);
  answer.MessageId = "5F5E100";
  toSender->Send(answer);
  ASSERT_FALSE(sender.WaitFor("sendSuccess").empty());
  const auto told = sender.WaitFor("envelope", 1, std::chrono::seconds(30));
  ASSERT_EQ(told.size(), 1u) << "the held receipt was lost with the program that held it";
  EXPECT_THAT(told[0].Text("data"), HasSubstr(smsId(1)));
  EXPECT_TRUE(peer::PollUntil([&] { return heldReceipts(redis) == 0; }));
  EXPECT_EQ(redis.HeldNow().Records, 0);
}

// A program on a scripted engine that answers each message with an id of
// its number ("A0000001" on) and sends receipts when told to.
struct OnScriptedEngine {
  explicit OnScriptedEngine(const std::string& options) : client(options) {
    client.Login(engine.Port());
    client.Connect();
    if (auto accepted = engine.Accept()) link.emplace(std::move(*accepted));
    EXPECT_TRUE(link && peer::AnswerBind(*link));
    EXPECT_TRUE(client.WaitFor("connectionState", "online"));
  }
  static std::string idOf(int n) {
    char id[16];
    std::snprintf(id, sizeof id, "A%07X", n);
    return id;
  }
  // Messages from to to (SMS ids msg-NNN), each accepted.
  void send(int from, int to) {
    for (int n = from; n <= to; ++n) {
      ASSERT_EQ(client.Send(smsId(n), "+4917012345678", "SMS:TEXT", "x"), "accepted");
    }
    for (int n = from; n <= to; ++n) {
      std::optional<smpp::Pdu> submit;
      do {
        submit = link->Read();  // answers to receipts come between
      } while (submit && submit->CommandId != smpp::kSubmitSm);
      ASSERT_TRUE(submit);
      smpp::Pdu answer = smpp::HeaderOnly(smpp::kSubmitSmResp, submit->Sequence);
      answer.MessageId = idOf(n);
      link->Send(answer);
    }
    ASSERT_TRUE(client.WaitUntil(
        [&] { return client.Count("sendSuccess") == static_cast<std::size_t>(to); }));
  }
  void receipts(int from, int to) {
    for (int n = from; n <= to; ++n) link->Send(receiptPdu(idOf(n)));
  }
  // What the program told, a line each, for a drill that failed.
  std::string told() const {
    std::string all;
    for (const char* type : {"unknownError", "driverEventDetailed", "envelope"}) {
      for (const auto& e : client.OfType(type)) all += std::string("\n") + type + ": " + e.Data;
    }
    return all;
  }
  std::size_t said(const std::string& type, const std::string& text) const {
    std::size_t count = 0;
    for (const auto& e : client.OfType(type)) count += e.Data.find(text) != std::string::npos;
    return count;
  }
  peer::RawListener engine;
  peer::TransportClient client;
  std::optional<peer::RawConnection> link;
};

// Redis comes back with less than it was given while a program awaits
// receipts: from a copy made earlier (SAVE, then killed and started again:
// what a restart restores from its snapshot), or with nothing. Of twenty
// messages the first ten were handed over before the copy was made and
// five of them told before Redis went; the other ten were handed over
// after. Each message is told once: those whose records went as of unknown
// outcome, the others by their receipts; those told before are not told
// again, and no record is left waiting. The copy went unnoticed: the
// records it lacked went without a word, and those it brought back waited
// to be told again as receipts that never came.
TEST_P(SharedStoreDrill, WhenRedisComesBackWithLessWhatMayBeLostIsToldOnceAndNothingTwice) {
  const struct {
    const char* why;
    bool copy;
    std::set<int> lost;  // told as of unknown outcome
  } rows[] = {
      {"an older copy", true, {11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
      {"nothing", false, {6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const auto folder = std::filesystem::temp_directory_path() /
                        ("talvo-redis-copy-" + std::to_string(getpid()) + (row.copy ? "-c" : "-n"));
    std::filesystem::create_directories(folder);
    SharedStore redis(GetParam(), folder.string());
    OnScriptedEngine p("registered_delivery=final;early_receipt_hold_ms=300;receipt_store=" +
                       redis.Url());
    p.send(1, 10);
    ASSERT_TRUE(holds([&] { return redis.HeldNow(); }, 10, 10));
    if (row.copy) {
      ASSERT_TRUE(redis.Save());
    }
    p.receipts(1, 5);
    ASSERT_TRUE(p.client.WaitUntil([&] { return p.client.Count("envelope") == 5; }));
    p.send(11, 20);
    ASSERT_TRUE(holds([&] { return redis.HeldNow(); }, 15, 20));  // 5 of the ids told
    ASSERT_TRUE(redis.Restart());
    ASSERT_TRUE(
        p.client.WaitUntil([&] { return p.client.UnknownOutcomes().size() >= row.lost.size(); },
                           std::chrono::seconds(30)))
        << p.client.UnknownOutcomes().size() << " told as of unknown outcome; told:" << p.told();
    p.receipts(6, 20);
    const std::string unmatched = "Receipt for an unknown message id";
    ASSERT_TRUE(p.client.WaitUntil([&] {
      return p.client.Count("envelope") + p.said("driverEventDetailed", unmatched) == 20;
    }));
    EXPECT_EQ(p.said("driverEventDetailed", unmatched), row.lost.size());
    std::map<std::string, int> told;
    for (const auto& id : p.client.UnknownOutcomes()) ++told[id];
    for (const auto& e : p.client.OfType("envelope")) {
      for (int n = 1; n <= 20; ++n) told[smsId(n)] += e.Data.find(smsId(n)) != std::string::npos;
    }
    for (int n = 1; n <= 20; ++n) {
      EXPECT_EQ(told[smsId(n)], 1) << smsId(n);
      const auto unknown = p.client.UnknownOutcomes();
      EXPECT_EQ(std::count(unknown.begin(), unknown.end(), smsId(n)), row.lost.count(n))
          << smsId(n);
    }
    EXPECT_TRUE(holds([&] { return redis.HeldNow(); }, 0, redis.HeldNow().Ids))
        << "no record left waiting";
    std::filesystem::remove_all(folder);
  }
}

// SIGKILL while a slow application (150 us a receipt or message) works
// through its receipts with ack=after_handling, as messages still flow, at
// a random moment (TALVO_DRILL_SEED replays a run): then a program in its
// place. Alone, or beside a second program of the account that gets the
// receipts of the first's messages as the first gets the second's. Or
// killed in a burst: every receipt comes at once, a second after the
// messages, and waits in one long queue (handled at 1 ms a receipt, so
// that the owner is handed hundreds at a time).
// Counted against what the engine accepted: each message told once, as its
// receipt or as of unknown outcome, by one program or another, and no
// record left. A receipt is told again only when the killed program had
// it handled and its record not yet settled (the engine, not answered,
// sends it again): the last it handled, as the kill came, never a queue's
// worth. The store
// marked a message told when its receipt was matched, so that the receipts
// the killed program had not handled came again and matched nothing; and
// the killed program had answered none of a batch it handled until the
// batch's end, so that each of those came again and was told again.
TEST_P(SharedStoreDrill, KilledWhileASlowApplicationHandlesItsReceiptsNoneIsLostOrToldTwice) {
  constexpr int kEach = 300;
  const unsigned seed = drills::DrillSeed();
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 rng(seed);
  const std::regex ids("(first|second)-[0-9]{5}");
  const struct {
    const char* what;
    bool beside, burst;
  } rows[] = {{"alone", false, false}, {"beside another", true, false}, {"a burst", false, true}};
  for (const auto& row : rows) {
    {
      SCOPED_TRACE(row.what);
      const bool beside = row.beside;
      const int pauseUs = row.burst ? 0 : 100;
      SharedStore redis(GetParam());
      std::vector<std::string> simArgs{"--deliver-ms", row.burst ? "1000" : "0", "--stats"};
      if (beside) simArgs.insert(simArgs.end(), {"--receipt-session", "other"});
      PeerProcess sim(simulator(simArgs));
      const std::string options =
          "registered_delivery=final;ack=after_handling;receipt_ids=as_given;receipt_store=" +
          redis.Url();
      auto first = std::make_unique<PeerProcess>(drill(sim, row.burst ? "slow1000cue" : "slowcue",
                                                       options, kEach, "admin/first", pauseUs));
      std::unique_ptr<PeerProcess> second;
      ASSERT_FALSE(first->WaitFor("ready").empty());
      if (beside) {
        second = std::make_unique<PeerProcess>(
            drill(sim, "slowcue", options, kEach, "admin/second", pauseUs));
        ASSERT_FALSE(second->WaitFor("ready").empty());
        second->Command("go");
      }
      first->Command("go");
      // In a burst, well into the queue: two thirds of it handled, or so.
      ASSERT_FALSE(first->WaitFor("envelope", row.burst ? 2 * kEach / 3 : 1).empty());
      const int killAfterUs = row.burst ? std::uniform_int_distribution<int>(0, 5'000)(rng)
                                        : std::uniform_int_distribution<int>(1'000, 40'000)(rng);
      std::this_thread::sleep_for(std::chrono::microseconds(killAfterUs));
      ::kill(first->Pid(), SIGKILL);
      ASSERT_TRUE(first->WaitForEnd());
      // What the killed program told and had not settled, as it ended.
      const auto unsettledList = redis.Strings(
          "local out = {} for _, k in ipairs(redis.call('KEYS', '*:run:*')) do "
          "for _, v in ipairs(redis.call('HVALS', k)) do if string.find(v, '%zt') then "
          "table.insert(out, string.match(v, '^[^%z]*')) end end end return out");
      const std::set<std::string> unsettled(unsettledList.begin(), unsettledList.end());
      const auto toldBy = [&](const PeerProcess& program) {
        auto events = program.Events("envelope");
        for (const auto& e : program.Events("unknownError")) {
          if (e.Text("data").find(" is unknown: ") != std::string::npos) events.push_back(e);
        }
        return toldIds(events, ids);
      };
      const auto toldFirst = toldBy(*first);
      PeerProcess next(drill(sim, "handle", options, 0, "admin/first"));
      std::map<std::string, int> told;
      auto count = [&] {
        told = toldFirst;
        for (const PeerProcess* p : {second.get(), &next}) {
          if (!p) continue;
          for (const auto& [id, n] : toldBy(*p)) told[id] += n;
        }
      };
      // Every message the engine accepted: a second after the kill, what the
      // killed program's connection still held has been read.
      std::this_thread::sleep_for(std::chrono::seconds(1));
      const long long accepted = std::stoll(sim.WaitForMore("stats", 2).back()["submits"]);
      ASSERT_GT(accepted, 0);
      const long long sent = static_cast<long long>(first->Events("sent").size()) +
                             (second ? static_cast<long long>(second->Events("sent").size()) : 0);
      ASSERT_LE(accepted, sent);
      const bool all = peer::PollUntil(
          [&] {
            count();
            return static_cast<long long>(told.size()) >= accepted;
          },
          std::chrono::seconds(60), std::chrono::milliseconds(200));
      // Nothing announces a receipt told twice: a while for one to show.
      std::this_thread::sleep_for(std::chrono::milliseconds(1000));
      count();
      EXPECT_TRUE(all) << told.size() << " of " << accepted << " accepted told; killed "
                       << killAfterUs / 1000 << " ms after its first receipt (or two thirds), "
                       << toldFirst.size() << " told by it, " << unsettled.size()
                       << " of them unsettled; as matching nothing: "
                       << saying(next.Events("driverEventDetailed"), "Receipt for an unknown");
      int again = 0;
      for (const auto& [id, times] : told) {
        const bool handledUnsettled = toldFirst.contains(id) && unsettled.contains(id);
        EXPECT_LE(times, handledUnsettled ? 2 : 1)
            << id << (toldFirst.contains(id) ? " told by the killed program and settled" : "");
        again += times > 1;
      }
      // The last few it had handled as the kill came (a millisecond's marks,
      // and a settlement on its way), not what it had handled of its queue.
      if (row.burst) {
        EXPECT_LE(4 * again, static_cast<int>(toldFirst.size()))
            << again << " of the " << toldFirst.size() << " it told were told again";
      }
      std::printf(
          "  %s: killed %d ms after its first receipt (or two thirds); %zu told by it, %zu "
          "unsettled, %d "
          "told again; %lld accepted\n",
          row.what, killAfterUs / 1000, toldFirst.size(), unsettled.size(), again, accepted);
      EXPECT_TRUE(peer::PollUntil([&] { return redis.HeldNow().Records == 0; },
                                  std::chrono::seconds(30), std::chrono::milliseconds(200)))
          << redis.HeldNow().Records << " records left waiting:" << [&] {
               std::string left;
               for (const auto& line : redis.Strings(
                        "local out = {} for _, k in ipairs(redis.call('KEYS', '*:run:*')) do "
                        "local f = redis.call('HGETALL', k) table.insert(out, k .. ' ' .. "
                        "string.gsub(table.concat(f, ' '), '%z', '|')) end return out")) {
                 left += "\n  " + line;
               }
               return left;
             }();
    }
  }
}

}  // namespace
