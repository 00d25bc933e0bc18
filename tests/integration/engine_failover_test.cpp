// Several engines (servers=): two simulators, the first killed with SIGKILL
// while messages are in flight. The transport goes on with the second and
// says so, tells each message of the first once (accepted, of unknown
// outcome, or not sent), goes back to the first once it is there again, and
// does the same over TLS; talvo-sms names the engine it is on, and listen
// goes on with the second.

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/engine_in_use.h"
#include "common/unknown_outcome.h"
#include "tests/integration/cli_program.h"
#include "tests/integration/peer_process.h"
#include "tests/integration/simulator_fixture.h"
#include "tests/integration/test_certificates.h"
#include "tests/integration/transport_client.h"

namespace {

using peer::PeerProcess;
using peer::TransportClient;
using ::testing::HasSubstr;

std::string at(int port) { return "127.0.0.1:" + std::to_string(port); }

// A port nobody listens on: a simulator's, once it has ended.
int deadPort() {
  PeerProcess gone(sim_fixture::Simulator());
  const int port = gone.Port();
  ::kill(gone.Pid(), SIGKILL);
  EXPECT_TRUE(gone.WaitForEnd());
  return port;
}

bool noted(const TransportClient& client, const std::string& part) {
  for (const auto& n : client.OfType("driverEventDetailed")) {
    if (n.Data.find(part) != std::string::npos) return true;
  }
  return false;
}

// The engine the last note named as in use.
std::string lastEngine(const TransportClient& client) {
  std::string engine;
  for (const auto& n : client.OfType("driverEventDetailed")) {
    if (const auto a = talvo::EngineInUseAddress(n.Data); !a.empty()) engine = std::string(a);
  }
  return engine;
}

std::size_t onlineCount(const TransportClient& client) {
  std::size_t n = 0;
  for (const auto& s : client.OfType("connectionState")) n += s.Data == "online";
  return n;
}

// How often each SMS id was told as accepted, refused or of unknown outcome.
std::map<std::string, std::string> outcomes(const TransportClient& client) {
  std::map<std::string, std::string> told;
  auto tell = [&told](const std::string& id, const char* how) {
    told[id] += told[id].empty() ? how : std::string("+") + how;
  };
  for (const auto& n : client.OfType("sendSuccess")) tell(n.Data.substr(0, n.Data.find(';')), "ok");
  for (const auto& n : client.OfType("sendFailed"))
    tell(n.Data.substr(0, n.Data.find(';')), "failed");
  for (const auto& id : client.UnknownOutcomes()) tell(id, "unknown");
  return told;
}

class Failover : public ::testing::TestWithParam<bool> {
 protected:
  bool tls() const { return GetParam(); }
  std::vector<std::string> simulator(std::vector<std::string> more = {}) const {
    if (tls()) {
      const auto& c = peer::certificates();
      more.insert(more.end(), {"--tls-cert", c("server.pem"), "--tls-key", c("server.key")});
    }
    return sim_fixture::Simulator(more);
  }
  std::string options(const std::string& servers) const {
    std::string o = "servers=" + servers + ";reconnect_min_ms=100;reconnect_max_ms=200";
    if (tls()) o += ";tls=1;tls_ca_file=" + peer::certificates()("ca.pem");
    return o;
  }
};

INSTANTIATE_TEST_SUITE_P(Links, Failover, ::testing::Values(false, true),
                         [](const auto& param) { return param.param ? "Tls" : "Plain"; });

// The first answers 20 submissions, then reads no more; killed with ten in
// flight and ten waiting: the twenty are told accepted, the ten in flight
// of unknown outcome, the ten waiting not sent; each once. The transport
// then goes on with the second, which takes and answers what follows.
TEST_P(Failover, KilledMidFlightTheSecondTakesOverAndEachMessageIsToldOnce) {
  constexpr int kAnswered = 20, kFirst = 40, kSecond = 20;
  auto first = std::make_unique<PeerProcess>(simulator({"--half-open-after", "21"}));
  const int firstPort = first->Port();
  PeerProcess second(simulator({"--stats"}));
  TransportClient client(options(at(firstPort) + "," + at(second.Port())));
  client.Login(1);  // the list takes the place of the login's address
  client.Connect();
  ASSERT_TRUE(client.WaitFor("connectionState", "online"));
  EXPECT_TRUE(noted(client, "Message engine in use: " + at(firstPort) + " (1 of 2)"));
  for (int i = 1; i <= kFirst; ++i) {
    ASSERT_EQ(client.Send("a" + std::to_string(i), "+4917012345678", "SMS:TEXT", "x"), "accepted");
  }
  ASSERT_TRUE(client.WaitUntil([&] { return client.Count("sendSuccess") == kAnswered; }));
  ::kill(first->Pid(), SIGKILL);
  ASSERT_TRUE(first->WaitForEnd());
  first.reset();
  ASSERT_TRUE(client.WaitUntil([&] { return onlineCount(client) == 2; }));
  ASSERT_EQ(client.Count("connectionLinkDown"), 1u);
  EXPECT_THAT(client.OfType("connectionLinkDown")[0].Data, HasSubstr(at(firstPort) + ": "))
      << "the engine lost is named";
  EXPECT_TRUE(noted(client, "Message engine in use: " + at(second.Port()) + " (2 of 2)"))
      << "it says it goes on with the second";
  for (int i = 1; i <= kSecond; ++i) {
    ASSERT_EQ(client.Send("b" + std::to_string(i), "+4917012345678", "SMS:TEXT", "x"), "accepted");
  }
  ASSERT_TRUE(client.WaitUntil(
      [&] { return client.Count("sendSuccess") == std::size_t{kAnswered + kSecond}; }));
  // Nothing announces a message told twice: a while for one to show.
  client.WaitUntil([] { return false; }, std::chrono::milliseconds(300));
  const auto told = outcomes(client);
  for (int i = 1; i <= kFirst; ++i) {
    SCOPED_TRACE("a" + std::to_string(i));
    const auto it = told.find("a" + std::to_string(i));
    ASSERT_NE(it, told.end()) << "never told";
    EXPECT_EQ(it->second, i <= kAnswered ? "ok" : i <= kAnswered + 10 ? "unknown" : "failed");
  }
  for (int i = 1; i <= kSecond; ++i) EXPECT_EQ(told.at("b" + std::to_string(i)), "ok");
  EXPECT_EQ(sim_fixture::FinalStat(second, client, "submits", kSecond), std::to_string(kSecond))
      << "the second took only what came after";
}

// Killed while the transport is on it, the first comes back on its port:
// after servers_return_s on the second the transport goes back to it, with
// no link-down and no offline told on the way.
TEST(FailoverReturn, BackToTheFirstOnceItIsThereAgainAfterTheReturnTime) {
  auto first = std::make_unique<PeerProcess>(sim_fixture::Simulator());
  const int firstPort = first->Port();
  PeerProcess second(sim_fixture::Simulator({"--stats"}));
  TransportClient client("servers=" + at(firstPort) + "," + at(second.Port()) +
                         ";servers_return_s=1;reconnect_min_ms=100;reconnect_max_ms=200");
  client.Login(1);
  client.Connect();
  ASSERT_TRUE(client.WaitFor("connectionState", "online"));
  ::kill(first->Pid(), SIGKILL);
  ASSERT_TRUE(first->WaitForEnd());
  first.reset();
  ASSERT_TRUE(client.WaitUntil([&] { return onlineCount(client) == 2; }));
  ASSERT_TRUE(noted(client, "Message engine in use: " + at(second.Port())));
  const std::size_t statesBefore = client.Count("connectionState");
  first = std::make_unique<PeerProcess>(
      std::vector<std::string>{TALVO_SIM_PATH, "--listen", at(firstPort), "--deliver-ms", "20",
                               "--max-seconds", "300", "--stats"});
  // Going back before the first listens again finds it down, and goes on
  // with the second: once a second, until it is there.
  ASSERT_TRUE(client.WaitUntil(
      [&] {
        return lastEngine(client) == at(firstPort) &&
               client.OfType("connectionState").back().Data == "online";
      },
      std::chrono::seconds(30)));
  EXPECT_TRUE(noted(client, "Going back to the first message engine, " + at(firstPort) +
                                ", after 1 s on " + at(second.Port())));
  const auto states = client.OfType("connectionState");
  for (std::size_t i = statesBefore; i < states.size(); ++i) {
    EXPECT_NE(states[i].Data, "offline") << "the return is no link lost";
  }
  EXPECT_EQ(client.Count("connectionLinkDown"), 1u) << "only the kill";
  ASSERT_EQ(client.Send("back", "+4917012345678", "SMS:TEXT", "x"), "accepted");
  ASSERT_TRUE(client.WaitUntil([&] { return client.Count("sendSuccess") == 1; }));
  EXPECT_EQ(sim_fixture::FinalStat(*first, client, "submits", 1), "1") << "on the first";
  EXPECT_EQ(sim_fixture::FinalStat(second, client, "submits", 0), "0");
}

// The receipt store keeps the account by the first engine of the list,
// whatever address the login names: a driver logged in with another takes
// over what the last one left awaiting.
TEST(FailoverStore, TheAccountIsTheFirstEnginesWhateverTheLoginNames) {
  const auto dir = std::filesystem::temp_directory_path() /
                   ("talvo-failover-store-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  PeerProcess sim(sim_fixture::Simulator({"--deliver-ms", "800"}));
  const std::string options =
      "servers=" + at(sim.Port()) +
      ";registered_delivery=final;receipt_store=file:" + (dir / "receipts.db").string();
  {
    TransportClient first(options);
    first.Login(1);
    first.Connect();
    ASSERT_TRUE(first.WaitFor("connectionState", "online"));
    for (const char* id : {"s1", "s2", "s3"}) {
      ASSERT_EQ(first.Send(id, "+4917012345678", "SMS:TEXT", "x"), "accepted");
    }
    ASSERT_TRUE(first.WaitUntil([&] { return first.Count("sendSuccess") == 3; }));
    first.Disconnect();
    ASSERT_TRUE(first.WaitFor("connectionState", "offline"));
    ASSERT_EQ(first.Count("envelope"), 0u) << "gone before the receipts";
  }
  TransportClient second(options);
  second.Login(2);
  second.Connect();
  EXPECT_TRUE(second.WaitUntil([&] { return second.Count("envelope") == 3; }))
      << "the receipts matched the first driver's messages";
  std::filesystem::remove_all(dir);
}

// talvo-sms listen, the first engine killed under it: it goes on with the
// second and says so, each line naming the engine it is about.
TEST(FailoverStory, TalvoSmsListenGoesOnWithTheSecondAndSaysSo) {
  auto first = std::make_unique<PeerProcess>(sim_fixture::Simulator());
  const int firstPort = first->Port();
  PeerProcess second(sim_fixture::Simulator());
  cli_test::Program listen(
      {"listen", "--user", "admin", "--set", "servers=" + at(firstPort) + "," + at(second.Port()),
       "--set", "reconnect_min_ms=100", "--set", "reconnect_max_ms=200"},
      {"TALVO_SERVER_PORT=1"});
  ASSERT_TRUE(listen.WaitForOut("Connected to " + at(firstPort))) << listen.Out() << listen.Err();
  ::kill(first->Pid(), SIGKILL);
  ASSERT_TRUE(first->WaitForEnd());
  first.reset();
  ASSERT_TRUE(listen.WaitForOut("Connected to " + at(second.Port()))) << listen.Out();
  listen.Interrupt();
  EXPECT_EQ(listen.Wait(), 0) << listen.Out() << listen.Err();
  const std::string out = listen.Out();
  const auto after = [&](const std::string& earlier, const std::string& later) {
    const auto e = out.find(earlier);
    return e != std::string::npos && out.find(later, e) != std::string::npos;
  };
  EXPECT_TRUE(after("Error 202 (" + at(firstPort) + ": ", "Disconnected from " + at(firstPort)))
      << out;
  EXPECT_TRUE(after("Disconnected from " + at(firstPort),
                    "Note: Message engine in use: " + at(second.Port()) +
                        " (2 of 2)\nConnecting to " + at(second.Port()) + "\nConnected to " +
                        at(second.Port())))
      << out;
}

// talvo-sms tells the story with the engine it is on: the first is down,
// the second takes the message. A bad list is a usage error, naming the
// entry, and nothing is connected.
TEST(FailoverStory, TalvoSmsNamesTheEngineItIsOn) {
  const int dead = deadPort();
  PeerProcess second(sim_fixture::Simulator());
  cli_test::Program send({"send", "+4917012345678", "x", "--user", "admin", "--set",
                          "servers=" + at(dead) + "," + at(second.Port())},
                         {"TALVO_SERVER_PORT=1"});
  ASSERT_EQ(send.Wait(), 0) << send.Out() << send.Err();
  const std::string out = send.Out();
  const auto lines = [&](const std::string& part) { return cli_test::LinesWith(out, part); };
  EXPECT_EQ(lines("Connecting to " + at(dead)).size(), 1u) << out;
  EXPECT_EQ(lines("Could not connect to " + at(dead)).size(), 1u) << out;
  EXPECT_EQ(lines("Note: Message engine in use: " + at(second.Port()) + " (2 of 2)").size(), 1u)
      << out;
  EXPECT_EQ(lines("Connected to " + at(second.Port())).size(), 1u) << out;
  EXPECT_THAT(out, ::testing::Not(HasSubstr("127.0.0.1:1\n")))
      << "the login's address is not the story's";

  cli_test::Program bad(
      {"send", "+4917012345678", "x", "--set", "servers=" + at(second.Port()) + ",127.0.0.1"});
  EXPECT_EQ(bad.Wait(), 2) << bad.Out() << bad.Err();
  EXPECT_THAT(bad.Err(), HasSubstr("entry 2 '127.0.0.1' has no port"));
}

}  // namespace
