// TTalvoSMSServer on the real transport library, against the third-party
// SMSC peer: the component's events end to end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "component/TalvoSMSServer.h"
#include "tests/integration/component_log.h"
#include "tests/integration/peer_process.h"

namespace {

using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Each test gets a peer process of its own and a component logging in to it, with the component's
// events kept as text lines. Members are built in the order declared and destroyed in reverse, so
// the event log, which refers to the server, must stay declared after it.
class ComponentOnPeer : public ::testing::Test {
 protected:
  void SetUp() override { server.SetServerPort(smsc.Port()); }
  bool waitFor(const std::string& line) { return events.WaitFor(line); }

  peer::PeerProcess smsc{peer::NodePeer("smsc_peer.js")};
  talvo::TTalvoSMSServer server{nullptr};
  peer::ComponentLog events{server};
  // A reference, not a copy: lines logged later show up here, and clearing it empties the event
  // log itself.
  std::vector<std::string>& log = events.Lines;
};

TEST_F(ComponentOnPeer, ConnectSendDeliverAndDisconnect) {
  server.SetActive(true);
  ASSERT_TRUE(waitFor("connected"));
  EXPECT_EQ(server.ConnectionState(), "online");

  const std::string id = server.SendSMS(u"+4917012345678", u"Gr\u00FC\u00DFe");
  ASSERT_TRUE(waitFor("delivered " + id));
  // Matches the whole log in order, so it has to run before the second message adds its lines.
  EXPECT_THAT(log, ElementsAre("connecting", "connected", "accepted " + id, "transmitted " + id,
                               "delivered " + id));

  const std::string euro = server.SendSMS(u"+4917012345678", u"5 \u20AC");
  ASSERT_TRUE(waitFor("delivered " + euro));
  EXPECT_EQ(smsc.Events("submit").back()["dc"], "0") << "the euro has a GSM code";

  server.SetActive(false);
  ASSERT_TRUE(waitFor("disconnected"));
  EXPECT_EQ(server.ConnectionState(), "offline");
}

TEST_F(ComponentOnPeer, RefusedLoginAndSendingWhileOffline) {
  server.SetUserPassword("wrong");
  server.SetActive(true);
  ASSERT_TRUE(waitFor("could not connect"));
  EXPECT_THAT(log, ElementsAre("connecting", "error 204 Bind refused: ESME_RINVPASWD (0x0000000E)",
                               "could not connect"));
  EXPECT_FALSE(server.Active());

  // Drops the lines of the failed login, so that the exact match below sees only what the offline
  // send causes.
  log.clear();
  // Sending offline still returns an id; the refusal comes as an event carrying it.
  const std::string id = server.SendSMS(u"+4917012345678", u"hello");
  ASSERT_TRUE(waitFor("rejected " + id));
  EXPECT_THAT(log, ElementsAre("error 100 Not connected to the message engine", "rejected " + id));
}

TEST_F(ComponentOnPeer, UndeliverableAndIncomingMessages) {
  server.SetActive(true);
  ASSERT_TRUE(waitFor("connected"));
  const std::string id = server.SendSMS(u"+4917000000666", u"doomed");
  ASSERT_TRUE(waitFor("undeliverable " + id));

  smsc.Command(R"({"cmd":"deliver","pdu":{"source_addr_ton":1,"source_addr":"123",)"
               R"("destination_addr":"10000000001","data_coding":8,"short_message":"Hi \u20ac"}})");
  ASSERT_TRUE(winapi::ProcessMessagesUntil(
      [&] {
        for (const auto& l : log) {
          // Matches the prefix only: a message with unexpected text ends the wait too, and the
          // check below then shows the log.
          if (l.rfind("received", 0) == 0) return true;
        }
        return false;
      },
      std::chrono::seconds(20)));
  // Address type 1 is international, hence "123" is expected as "+123".
  EXPECT_THAT(log, Contains("received +123 Hi ?"));
}

TEST_F(ComponentOnPeer, LinkLossDeactivatesWithoutAutoReconnect) {
  server.SetActive(true);
  ASSERT_TRUE(waitFor("connected"));
  smsc.Command(R"({"cmd":"close"})");
  ASSERT_TRUE(waitFor("disconnected"));
  EXPECT_THAT(log[2], HasSubstr("error 202 "));
  EXPECT_FALSE(server.Active());
  // Longer than the first reconnect would wait; nothing announces a
  // reconnect that did not happen.
  winapi::ProcessMessagesUntil([] { return false; }, std::chrono::milliseconds(1500));
  // The one bind is the first login; a reconnect would have added another.
  EXPECT_EQ(smsc.Events("bind").size(), 1u) << "the component's disconnect stopped reconnecting";
}

}  // namespace
