// Receipts that are not ours: a receipt goes to the message it names and to
// no other, whichever store keeps the messages. Ids read in two bases make
// a foreign receipt look like ours ("22" is the hex answer "16" written in
// decimal); an engine that sends an account's receipts to any of its
// sessions hands each program receipts for another program's messages.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <memory>
#include <string>

#include "component/unEnvelope.h"
#include "tests/integration/peer_process.h"
#include "tests/integration/poll_until.h"
#include "tests/integration/raw_peer.h"
#include "tests/integration/redis_server.h"
#include "tests/integration/transport_client.h"
#include "transport/smpp/smpp_pdu.h"

namespace {

using peer::PeerProcess;
using ::testing::HasSubstr;

// A store of each kind: in memory, a file in a folder of the test's own, a
// redis-server of the test's own.
class EachStore : public ::testing::TestWithParam<std::string> {
 protected:
  ~EachStore() override {
    if (!m_dir.empty()) std::filesystem::remove_all(m_dir);
  }
  std::string store() {
    if (GetParam() == "memory") return "receipt_store=memory";
    if (GetParam() == "redis") {
      if (!m_redis) m_redis = std::make_unique<peer::RedisServer>();
      return "receipt_store=" + m_redis->Url();
    }
    if (m_dir.empty()) {
      m_dir = std::filesystem::temp_directory_path() /
              ("talvo-matching-" + std::to_string(getpid()) + "-" + GetParam());
      std::filesystem::create_directories(m_dir);
    }
    return "receipt_store=file:" + (m_dir / "receipts.db").string();
  }

  std::filesystem::path m_dir;
  std::unique_ptr<peer::RedisServer> m_redis;
};

INSTANTIATE_TEST_SUITE_P(Stores, EachStore, ::testing::Values("memory", "file", "redis"),
                         [](const auto& param) { return param.param; });

smpp::Pdu receiptPdu(std::uint32_t sequence, const std::string& id, const std::string& state) {
  smpp::Pdu pdu = smpp::HeaderOnly(smpp::kDeliverSm, sequence);
  pdu.EsmClass = 0x04;  // a delivery receipt
  pdu.SourceAddr = "+4917012345678";
  pdu.DestinationAddr = "+10000000001";
  pdu.ShortMessage = "id:" + id +
                     " sub:001 dlvrd:000 submit date:2401011200 done date:2401011201 " +
                     "stat:" + state + " err:000 text:drill";
  return pdu;
}

// The engine answers the message "16", then sends a receipt for "22",
// which is not ours (another program's message, or an earlier run's) but
// reads as "16" in the other base, then the message's own receipt: it was
// not delivered. While the engine's way with ids is still to learn, the
// foreign receipt must teach nothing and credit nothing.
TEST_P(EachStore, AReceiptThatReadsAsOursInTheOtherBaseIsNotCreditedToUs) {
  peer::RawListener engine;
  peer::TransportClient client("registered_delivery=final;early_receipt_hold_ms=300;" + store());
  client.Login(engine.Port());
  client.Connect();
  auto link = engine.Accept();
  ASSERT_TRUE(link && peer::AnswerBind(*link));
  ASSERT_TRUE(client.WaitFor("connectionState", "online"));
  ASSERT_EQ(client.Send("the-one", "+4917012345678", "SMS:TEXT", "x"), "accepted");
  const auto submit = link->Read();
  ASSERT_TRUE(submit && submit->CommandId == smpp::kSubmitSm);
  smpp::Pdu answer = smpp::HeaderOnly(smpp::kSubmitSmResp, submit->Sequence);
  answer.MessageId = "16";
  link->Send(answer);
  ASSERT_TRUE(client.WaitFor("sendSuccess", "the-one;16"));
  link->Send(receiptPdu(1, "22", "DELIVRD"));
  link->Send(receiptPdu(2, "16", "UNDELIV"));
  ASSERT_TRUE(client.WaitUntil([&] { return client.Count("envelope") >= 1; }));
  const auto reports = client.OfType("envelope");
  talvo::TEnvelope told("");
  told.LoadFromXml(reports[0].Data);
  EXPECT_EQ(told.CallbackId, "the-one");
  EXPECT_EQ(told.Message, "2") << "undeliverable, as its own receipt says";
  // The foreign one is told as matching nothing once its hold is over; a
  // report made of it would have come before.
  ASSERT_TRUE(client.WaitUntil([&] {
    for (const auto& n : client.OfType("driverEventDetailed")) {
      if (n.Data.find("unknown message id 22") != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_EQ(client.Count("envelope"), 1u) << "told once";
}

std::vector<std::string> simulator(std::vector<std::string> more) {
  std::vector<std::string> argv{TALVO_SIM_PATH,  "--listen", "127.0.0.1:0",
                                "--max-seconds", "300",      "--stats"};
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

// Sends once told to.
std::vector<std::string> drill(const PeerProcess& sim, const std::string& options, int send) {
  return {TALVO_DRILL_CLIENT_PATH, std::to_string(sim.Port()), "cue", options,
          std::to_string(send)};
}

std::size_t warnings(const PeerProcess& program, const std::string& saying) {
  std::size_t n = 0;
  for (const auto& e : program.Events("driverEventDetailed")) {
    n += e.Text("data").find(saying) != std::string::npos;
  }
  return n;
}

// Two programs of one account, the engine sending each receipt to the
// other program's session. With stores that each program keeps to itself,
// no receipt either gets is for a message it sent: every one is told as
// matching nothing, none as a message's outcome. The engine's ids are
// small hex numbers from 1, so many of the other program's read as ours in
// the other base.
TEST(ReceiptsOfAnotherProgram, AreNeverToldAsOurMessagesOutcomes) {
  constexpr int kEach = 200;
  PeerProcess sim(simulator({"--receipt-session", "other", "--deliver-ms", "0"}));
  const std::string options = "registered_delivery=final;early_receipt_hold_ms=300";
  PeerProcess first(drill(sim, options, kEach));
  PeerProcess second(drill(sim, options, kEach));
  // Both bound before either sends: else the first one's receipts, with no
  // other session to go to, come to itself.
  ASSERT_FALSE(first.WaitFor("ready").empty());
  ASSERT_FALSE(second.WaitFor("ready").empty());
  first.Command("go");
  second.Command("go");
  ASSERT_EQ(first.WaitFor("sendSuccess", kEach).size(), std::size_t{kEach});
  ASSERT_EQ(second.WaitFor("sendSuccess", kEach).size(), std::size_t{kEach});
  ASSERT_TRUE(peer::PollUntil([&] {
    const auto stats = sim.Events("stats");
    return !stats.empty() && stats.back()["receipts"] == std::to_string(2 * kEach);
  }));
  // Until every receipt sent is told one way or the other.
  const std::string unmatched = "Receipt for an unknown message id";
  auto told = [&] {
    return first.Events("envelope").size() + second.Events("envelope").size() +
           warnings(first, unmatched) + warnings(second, unmatched);
  };
  ASSERT_TRUE(peer::PollUntil([&] { return told() >= 2 * kEach; }, std::chrono::seconds(60)))
      << told() << " of " << 2 * kEach << " receipts told";
  EXPECT_EQ(first.Events("envelope").size(), 0u) << "outcomes made of another's receipts";
  EXPECT_EQ(second.Events("envelope").size(), 0u) << "outcomes made of another's receipts";
  EXPECT_EQ(warnings(first, unmatched) + warnings(second, unmatched), std::size_t{2 * kEach});
}

}  // namespace
