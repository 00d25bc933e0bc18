// Several sessions of one account (sessions=N) against engines started on
// 127.0.0.1 by the test: the simulator, with its limit of sessions an
// account may have, and the node `smpp` package's server.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "component/unEnvelope.h"
#include "tests/integration/peer_process.h"
#include "tests/integration/redis_server.h"
#include "tests/integration/transport_client.h"

namespace {

using peer::PeerProcess;
using peer::TransportClient;
using ::testing::HasSubstr;

std::vector<std::string> simulator(std::vector<std::string> more) {
  std::vector<std::string> argv{TALVO_SIM_PATH, "--listen", "127.0.0.1:0",   "--deliver-ms", "20",
                                "--enroute-ms", "5",        "--max-seconds", "300"};
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

talvo::TEnvelope envelopeOf(const peer::Notification& n) {
  talvo::TEnvelope e("");
  e.LoadFromXml(n.Data);
  return e;
}

// Final receipts by SMS id.
std::map<std::string, int> finals(const TransportClient& client) {
  std::map<std::string, int> count;
  for (const auto& n : client.OfType("envelope")) {
    const talvo::TEnvelope e = envelopeOf(n);
    if (e.MessageType == "DELIVERYREPORT" && (e.Message == "0" || e.Message == "2")) {
      ++count[e.CallbackId];
    }
  }
  return count;
}

std::vector<std::string> warningsWith(const TransportClient& client, const std::string& words) {
  std::vector<std::string> found;
  for (const auto& n : client.OfType("driverEventDetailed")) {
    if (n.Data.find(words) != std::string::npos) found.push_back(n.Data);
  }
  return found;
}

// Sends count messages and waits until each was accepted and its final
// receipt told; every one exactly once.
void sendAndExpectEachReceiptedOnce(TransportClient& client, int count) {
  for (int i = 0; i < count; ++i) {
    ASSERT_EQ(client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT", "x"), "accepted");
  }
  ASSERT_TRUE(client.WaitUntil(
      [&] {
        return client.Count("sendSuccess") == static_cast<std::size_t>(count) &&
               finals(client).size() == static_cast<std::size_t>(count);
      },
      std::chrono::seconds(60)))
      << client.Count("sendSuccess") << " accepted, " << finals(client).size() << " receipted";
  EXPECT_EQ(client.Count("sendFailed"), 0u);
  for (const auto& [id, n] : finals(client)) EXPECT_EQ(n, 1) << id;
}

// The binds the simulator accepted, once its once-a-second count (--stats)
// says at least atLeast; what it last said after 20 s otherwise.
std::size_t simBinds(PeerProcess& sim, TransportClient& client, std::size_t atLeast) {
  // Its lines do not wake the client's loop: looked at every little while.
  std::size_t binds = 0;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (binds < atLeast && std::chrono::steady_clock::now() < deadline) {
    client.WaitUntil([] { return false; }, std::chrono::milliseconds(50));
    const auto stats = sim.Events("stats");
    if (!stats.empty()) binds = std::stoul(stats.back()["binds"]);
  }
  return binds;
}

std::string tracePath(const std::string& name) {
  return (std::filesystem::temp_directory_path() /
          ("talvo-sessions-" + std::to_string(getpid()) + "-" + name + ".trace"))
      .string();
}

// Four binds of one account, receipts sent on another one than their
// message's: every message is told once, its receipt matched once, and the
// trace shows the four sessions each submitting.
TEST(Sessions, FourBindsShareTheWorkAndAReceiptOnAnotherMatches) {
  PeerProcess sim(simulator({"--max-sessions", "4", "--receipt-session", "other", "--stats"}));
  const std::string trace = tracePath("four");
  TransportClient client("sessions=4;trace=" + trace);
  client.Login(sim.Port());
  client.Connect();
  ASSERT_TRUE(client.WaitFor("connectionState", "online"));
  // The other three bind once the first is online.
  ASSERT_EQ(simBinds(sim, client, 4), 4u);
  sendAndExpectEachReceiptedOnce(client, 200);
  EXPECT_TRUE(warningsWith(client, "no room").empty());

  client.Disconnect();
  ASSERT_TRUE(client.WaitFor("connectionState", "offline"));
  EXPECT_EQ(client.Count("connectionState"), 3u) << "connecting, online, offline: once each";
  std::ifstream in(trace);
  std::set<std::string> submitting;
  for (std::string line; std::getline(in, line);) {
    if (line.find("out ") == std::string::npos || line.find("submit_sm") == std::string::npos) {
      continue;
    }
    // session=DRIVER.LINK
    const auto at = line.find("session=");
    const std::string session = line.substr(at + 8, line.find(' ', at) - at - 8);
    submitting.insert(session.substr(session.find('.') + 1));
  }
  EXPECT_EQ(submitting, (std::set<std::string>{"0", "1", "2", "3"}));
  std::filesystem::remove(trace);
}

// The engine sends each receipt on another bind than its message's, and
// answers late (200 ms, the receipt after 20): the first message's receipt
// comes on a session that has sent nothing, before the answer naming the
// message, and is its message's all the same, not another program's.
TEST(Sessions, AReceiptOnAnotherBindBeforeItsMessagesAnswerIsItsMessages) {
  PeerProcess sim(simulator({"--max-sessions", "2", "--receipt-session", "other",
                             "--response-delay", "200..200", "--stats"}));
  TransportClient client("sessions=2");
  client.Login(sim.Port());
  client.Connect();
  ASSERT_TRUE(client.WaitFor("connectionState", "online"));
  ASSERT_EQ(simBinds(sim, client, 2), 2u);
  ASSERT_EQ(client.Send("first", "+4917012345678", "SMS:TEXT", "x"), "accepted");
  ASSERT_TRUE(client.WaitUntil([&] { return finals(client).count("first") == 1; },
                               std::chrono::seconds(20)))
      << ::testing::PrintToString(finals(client));
  EXPECT_EQ(finals(client).size(), 1u) << "no receipt told as another program's";
}

// With a receipt store the sessions share one journal: a receipt on
// another session than its message's settles that message's record, and
// with Redis the store's answer goes back to the session the receipt came
// on, whose deliver_sm it answers once the owner has handled it.
TEST(Sessions, WithAStoreEachReceiptOnAnotherSessionIsToldOnce) {
  peer::RedisServer redis;
  const std::string file = tracePath("store") + ".db";
  for (const std::string& store : {"file:" + file, redis.Url()}) {
    SCOPED_TRACE(store);
    PeerProcess sim(simulator({"--max-sessions", "3", "--receipt-session", "other", "--stats"}));
    TransportClient client("sessions=3;receipt_store=" + store);
    client.Login(sim.Port());
    client.Connect();
    ASSERT_TRUE(client.WaitFor("connectionState", "online"));
    ASSERT_EQ(simBinds(sim, client, 3), 3u);
    sendAndExpectEachReceiptedOnce(client, 100);
    EXPECT_EQ(client.Count("unknownError"), 0u);
    client.Disconnect();
    ASSERT_TRUE(client.WaitFor("connectionState", "offline"));
  }
  std::filesystem::remove(file);
}

// The engine allows two sessions of the account: the third and fourth
// binds are refused, told in one warning, and the run goes on with two.
TEST(Sessions, AnEngineWithRoomForTwoLowersFourToTwoWithOneWarning) {
  PeerProcess sim(simulator({"--max-sessions", "2", "--stats"}));
  TransportClient client("sessions=4");
  client.Login(sim.Port());
  client.Connect();
  ASSERT_TRUE(client.WaitFor("connectionState", "online"));
  ASSERT_TRUE(client.WaitUntil([&] { return !warningsWith(client, "no room").empty(); }));
  const auto told = warningsWith(client, "no room");
  ASSERT_EQ(told.size(), 1u);
  EXPECT_THAT(told[0], HasSubstr("going on with 2 sessions"));
  EXPECT_EQ(client.Count("connectionState"), 2u) << "connecting, online; no failure";
  sendAndExpectEachReceiptedOnce(client, 50);
  EXPECT_EQ(simBinds(sim, client, 2), 2u);
}

// Against a third-party server: it refuses the third bind with
// ESME_RALYBND and sends every receipt on another session than the one
// its message went on.
TEST(Sessions, AgainstAThirdPartySmscReceiptsOnAnotherSessionAndARefusedBind) {
  PeerProcess smsc(peer::NodePeer("smsc_peer.js", {"--max-binds", "2", "--receipts-elsewhere"}));
  TransportClient client("sessions=3");
  client.Login(smsc.Port());
  client.Connect();
  ASSERT_TRUE(client.WaitFor("connectionState", "online"));
  ASSERT_TRUE(client.WaitUntil([&] { return !warningsWith(client, "no room").empty(); }));
  EXPECT_THAT(warningsWith(client, "no room").at(0), HasSubstr("going on with 2 sessions"));
  EXPECT_EQ(smsc.WaitFor("refused").size(), 1u);
  sendAndExpectEachReceiptedOnce(client, 20);
  std::set<std::string> submittedOn, receiptsAnsweredOn;
  for (const auto& e : smsc.WaitFor("submit_resp", 20)) submittedOn.insert(e["on"]);
  // The peer tells of an answer once it has it, which may be after the
  // client told of the receipt; its lines do not wake the client's loop.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
  while (receiptsAnsweredOn.size() < 2 && std::chrono::steady_clock::now() < deadline) {
    client.WaitUntil([] { return false; }, std::chrono::milliseconds(50));
    for (const auto& e : smsc.Events("deliver_resp")) receiptsAnsweredOn.insert(e["on"]);
  }
  EXPECT_EQ(submittedOn.size(), 2u) << "both sessions submitted";
  EXPECT_EQ(receiptsAnsweredOn.size(), 2u) << "and both answered receipts";
}

}  // namespace
