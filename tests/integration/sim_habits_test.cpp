// Engine habits the simulator imitates for the probe's tests, seen from a
// client that speaks raw PDUs: how --max-rate counts a second, and a server
// that takes one connection at a time.

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "cli/probe_binds.h"
#include "cli/raw_link.h"
#include "tests/integration/peer_process.h"
#include "transport/smpp/smpp_status.h"

namespace {

using peer::PeerProcess;
using talvo::cli::RawLink;
using Clock = std::chrono::steady_clock;

std::vector<std::string> simulator(std::vector<std::string> more) {
  std::vector<std::string> argv{TALVO_SIM_PATH, "--listen", "127.0.0.1:0", "--max-seconds", "120"};
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

talvo::cli::ProbeTarget login(const PeerProcess& sim) {
  talvo::cli::ProbeTarget t;
  t.Login.ServerIP = "127.0.0.1";
  t.Login.ServerPort = sim.Port();
  t.Login.UserName = "probe";
  t.Login.UserPassword = "secret";
  return t;
}

const std::string kAccount = "probe:secret";

// Messages sent at a steady pace; the times of those the engine took.
std::vector<Clock::time_point> takenAt(RawLink& link, double rate, int count) {
  std::vector<Clock::time_point> sentAt;
  std::map<std::uint32_t, Clock::time_point> bySequence;
  const auto start = Clock::now();
  for (int i = 0; i < count; ++i) {
    std::this_thread::sleep_until(start + std::chrono::duration<double>(i / rate));
    smpp::Pdu submit;
    submit.CommandId = smpp::kSubmitSm;
    submit.DestinationAddr = "4917012345678";
    submit.ShortMessage = "pace";
    bySequence[link.Send(submit)] = Clock::now();
  }
  std::vector<Clock::time_point> taken;
  for (std::size_t answered = 0; answered < bySequence.size();) {
    const auto pdu = link.Next(std::chrono::seconds(10));
    if (!pdu) break;
    if (pdu->CommandId != smpp::kSubmitSmResp || !bySequence.count(pdu->Sequence)) continue;
    ++answered;
    if (pdu->CommandStatus == smpp::ESME_ROK) taken.push_back(bySequence[pdu->Sequence]);
  }
  std::sort(taken.begin(), taken.end());
  return taken;
}

// The most taken within any one second.
std::size_t busiestSecond(const std::vector<Clock::time_point>& taken) {
  std::size_t most = 0;
  for (auto from = taken.begin(); from != taken.end(); ++from) {
    const auto to = std::lower_bound(from, taken.end(), *from + std::chrono::seconds(1));
    most = std::max(most, static_cast<std::size_t>(to - from));
  }
  return most;
}

// A burst of 30 on each of two binds of one account against a cap of 10:
// a cap per bind takes a second's worth on each, the simulator's own cap
// a second's worth for both together.
TEST(SimulatorHabits, ACapPerBindTakesASecondsWorthOnEachBind) {
  const struct {
    const char* why;
    std::vector<std::string> flags;
    std::size_t eachAtLeast, eachAtMost, bothAtMost;
  } rows[] = {
      {"per bind", {"--max-rate-per-bind", "10"}, 9, 12, 24},
      {"for the whole engine", {"--max-rate", "10"}, 0, 12, 12},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<std::string> flags = row.flags;
    flags.insert(flags.end(), {"--account", kAccount});
    PeerProcess sim(simulator(flags));
    auto first =
        talvo::cli::OpenBound(login(sim), smpp::kBindTransceiver, [] { return false; }).Link;
    auto second =
        talvo::cli::OpenBound(login(sim), smpp::kBindTransceiver, [] { return false; }).Link;
    ASSERT_TRUE(first && second);
    const std::size_t onFirst = takenAt(*first, 10'000, 30).size();
    const std::size_t onSecond = takenAt(*second, 10'000, 30).size();
    for (const std::size_t taken : {onFirst, onSecond}) {
      EXPECT_GE(taken, row.eachAtLeast);
      EXPECT_LE(taken, row.eachAtMost);
    }
    EXPECT_LE(onFirst + onSecond, row.bothAtMost);
  }
}

// 15 a second for two seconds against a limit of 10: an engine counting
// the last second takes at most 10 in any second; a bucket holding a
// second's worth takes all of the first second's 15.
TEST(SimulatorHabits, ARateCountedOverTheLastSecondTakesNoMoreInAnySecond) {
  const struct {
    const char* why;
    std::vector<std::string> flags;
    std::size_t atLeast, atMost;
  } rows[] = {
      {"counted over the last second", {"--max-rate", "10", "--max-rate-window"}, 9, 11},
      {"a bucket", {"--max-rate", "10"}, 14, 30},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<std::string> flags = row.flags;
    flags.insert(flags.end(), {"--account", kAccount});
    PeerProcess sim(simulator(flags));
    auto link =
        talvo::cli::OpenBound(login(sim), smpp::kBindTransceiver, [] { return false; }).Link;
    ASSERT_TRUE(link);
    const std::size_t busiest = busiestSecond(takenAt(*link, 15, 30));
    EXPECT_GE(busiest, row.atLeast);
    EXPECT_LE(busiest, row.atMost);
  }
}

// While one connection is open the port is closed: a second connect is
// refused, not left waiting, and once the first has closed one is taken
// again.
TEST(SimulatorHabits, OneConnectionAtATimeRefusesTheNext) {
  PeerProcess sim(simulator({"--one-connection", "--account", kAccount}));
  const std::string port = std::to_string(sim.Port());
  auto first = talvo::cli::OpenBound(login(sim), smpp::kBindTransceiver, [] { return false; }).Link;
  ASSERT_TRUE(first);
  std::string why;
  EXPECT_FALSE(talvo::cli::ConnectTo("127.0.0.1", port, &why));
  EXPECT_EQ(why, "Connection refused");

  first.reset();
  talvo::cli::Socket again;
  const auto deadline = Clock::now() + std::chrono::seconds(20);
  while (!again && Clock::now() < deadline) {
    again = talvo::cli::ConnectTo("127.0.0.1", port);
    if (!again) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_TRUE(again) << "taken once the first had closed";
}

}  // namespace
