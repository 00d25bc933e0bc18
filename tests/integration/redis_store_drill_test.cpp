// Drills of the shared store: what a Redis holds going wrong under the
// programs that use it. Counted against what the programs were accepted
// for and what the store held.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>

#include <map>
#include <memory>
#include <regex>
#include <string>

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
      << told().size() << " of " << 2 * kEach << " told";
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

}  // namespace
