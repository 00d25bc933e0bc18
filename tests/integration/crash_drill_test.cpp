// Crash drills: a program killed at the wrong moment, and the next one run
// in its place. What was not handled must come again; nothing twice.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "tests/integration/peer_process.h"

namespace {

using peer::PeerProcess;
using ::testing::HasSubstr;

std::vector<std::string> simulator(std::vector<std::string> more) {
  std::vector<std::string> argv{TALVO_SIM_PATH, "--listen",      "127.0.0.1:0", "--deliver-ms",
                                "20",           "--max-seconds", "300"};
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

std::vector<std::string> drill(const PeerProcess& sim, const char* mode,
                               const std::string& options) {
  return {TALVO_DRILL_CLIENT_PATH, std::to_string(sim.Port()), mode, options};
}

// An incoming message whose program dies in its handler: with
// ack=after_handling the engine was never told it arrived and delivers it to
// the next program; with ack=immediate it is lost.
TEST(CrashDrill, AnIncomingMessageNotHandledComesAgainAfterAKill) {
  const std::string path = std::filesystem::temp_directory_path() /
                           ("talvo-drill-mo-" + std::to_string(getpid()) + ".txt");
  std::ofstream(path) << "+4915112345678 10000000001 handle me once\n";
  const struct {
    const char* options;
    bool again;
  } rows[] = {{"ack=after_handling", true}, {"ack=immediate", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    PeerProcess sim(simulator({"--mo", path}));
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

}  // namespace
