// A program of the previous release (its store writes a hash a message)
// and one of this release share an account's Redis, each with its own
// bind, and the engine sends each receipt to the other program's session:
// every message is told once, by whichever program got its receipt.
//
// The previous program is a build of that release's drill client, found at
// TALVO_PREVIOUS_DRILL_CLIENT (or in the place the CMake file names); it
// is made with
//   mkdir -p build/compare/ab562277d515 && git archive ab56227 | tar -x -C
//   build/compare/ab562277d515 cd build/compare/ab562277d515 && cmake --preset release-check &&
//   cmake --build build/release-check --target drill_client

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <string>
#include <thread>

#include "tests/integration/peer_process.h"
#include "tests/integration/poll_until.h"
#include "tests/integration/store_drills.h"

namespace {

using drills::drill;
using drills::SharedStore;
using drills::simulator;
using peer::PeerProcess;

std::string previousClient() {
  const char* given = std::getenv("TALVO_PREVIOUS_DRILL_CLIENT");
  return given && *given ? given : TALVO_PREVIOUS_DRILL_CLIENT_PATH;
}

std::map<std::string, int> toldIds(const std::vector<peer::Event>& events, const std::regex& ids) {
  std::map<std::string, int> told;
  for (const auto& e : events) {
    const std::string data = e.Text("data");
    for (std::sregex_iterator m(data.begin(), data.end(), ids), end; m != end; ++m) {
      ++told[m->str()];
    }
  }
  return told;
}

std::size_t saying(const std::vector<peer::Event>& events, const std::string& text) {
  std::size_t n = 0;
  for (const auto& e : events) n += e.Text("data").find(text) != std::string::npos;
  return n;
}

class PreviousLayoutDrill : public ::testing::TestWithParam<std::string> {};
INSTANTIATE_TEST_SUITE_P(Redis, PreviousLayoutDrill, ::testing::Values("redis", "cluster"),
                         [](const auto& param) { return param.param; });

// Both bound before either sends; and the previous one started only once
// this one's messages wait in runs, their receipts due after it came.
TEST_P(PreviousLayoutDrill, EachReceiptIsToldOnceByWhicheverProgramGetsIt) {
  if (!std::filesystem::exists(previousClient())) {
    GTEST_SKIP() << "no build of the previous release's drill client at " << previousClient();
  }
  constexpr int kEach = 300;
  const struct {
    const char* what;
    bool previousFirst;
    const char* deliverMs;
  } rows[] = {{"both from the start", true, "0"},
              {"the previous one comes while this one's messages wait", false, "6000"}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.what);
    SharedStore redis(GetParam());
    PeerProcess sim(
        simulator({"--receipt-session", "other", "--deliver-ms", row.deliverMs, "--stats"}));
    const std::string options = "registered_delivery=final;receipt_store=" + redis.Url();
    auto oldArgv = drill(sim, "cue", options, kEach, "admin/old");
    oldArgv[0] = previousClient();
    std::unique_ptr<PeerProcess> previous;
    if (row.previousFirst) previous = std::make_unique<PeerProcess>(oldArgv);
    PeerProcess current(drill(sim, "cue", options, kEach, "admin/new"));
    ASSERT_FALSE(current.WaitFor("ready").empty());
    if (!row.previousFirst) {
      current.Command("go");
      ASSERT_EQ(current.WaitFor("sendSuccess", kEach).size(), std::size_t{kEach});
      previous = std::make_unique<PeerProcess>(oldArgv);
    }
    ASSERT_FALSE(previous->WaitFor("ready").empty());
    previous->Command("go");
    if (row.previousFirst) current.Command("go");
    ASSERT_EQ(previous->WaitFor("sendSuccess", kEach).size(), std::size_t{kEach});
    ASSERT_EQ(current.WaitFor("sendSuccess", kEach).size(), std::size_t{kEach});
    const std::regex ids("(old|new)-[0-9]{5}");
    auto told = [&] {
      auto events = previous->Events("envelope");
      for (const auto& e : current.Events("envelope")) events.push_back(e);
      return toldIds(events, ids);
    };
    ASSERT_TRUE(peer::PollUntil([&] { return told().size() >= 2 * kEach; },
                                std::chrono::seconds(60), std::chrono::milliseconds(100)))
        << told().size() << " of " << 2 * kEach << " told; as matching nothing: "
        << saying(previous->Events("driverEventDetailed"), "Receipt for an unknown")
        << " by the previous, "
        << saying(current.Events("driverEventDetailed"), "Receipt for an unknown")
        << " by this one";
    current.WaitFor("envelope", 2 * kEach + 1, std::chrono::milliseconds(500));
    for (const auto& [id, times] : told()) EXPECT_EQ(times, 1) << id;
    EXPECT_TRUE(peer::PollUntil([&] { return redis.HeldNow().Records == 0; },
                                std::chrono::seconds(20), std::chrono::milliseconds(200)))
        << redis.HeldNow().Records << " records left waiting";
  }
}

}  // namespace
