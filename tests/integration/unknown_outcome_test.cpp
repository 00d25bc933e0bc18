// Messages whose answers never came, against the simulator: told as of
// unknown outcome, each once, never as refused, counted against what the
// simulator took.

#include <signal.h>

#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/unknown_outcome.h"
#include "tests/integration/simulator_fixture.h"

namespace {

using sim_fixture::Online;

TEST(UnknownOutcomes, ALinkDroppedWithAHundredAnswersOutstandingTellsEachAsUnknownOnce) {
  constexpr int kMessages = 100;
  Online s({"--response-delay", "30000..30000", "--stats"}, "window=100;reconnect_min_ms=50");
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_EQ(s.client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT", "x"), "accepted");
  }
  // Every submission with the simulator, every answer held back.
  ASSERT_EQ(sim_fixture::FinalStat(s.sim, s.client, "submits", kMessages),
            std::to_string(kMessages));
  ASSERT_EQ(kill(s.sim.Pid(), SIGUSR1), 0);  // every link dropped, no answer given
  ASSERT_TRUE(s.client.WaitUntil([&] {
    return s.client.UnknownOutcomes().size() == kMessages &&
           s.client.Count("connectionLinkDown") == 1;
  }));
  const auto unknown = s.client.UnknownOutcomes();
  EXPECT_EQ(std::set<std::string>(unknown.begin(), unknown.end()).size(), std::size_t{kMessages})
      << "each told once";
  EXPECT_EQ(s.client.Count("sendFailed"), 0u) << "the engine refused none";
  EXPECT_EQ(s.client.Count("sendSuccess"), 0u);
  for (const auto& n : s.client.OfType("unknownError")) {
    // The simulator did take them: their receipts come on the next session,
    // and match nothing, as no answer named their ids.
    if (talvo::UnknownOutcomeSmsId(n.Data).empty()) continue;
    EXPECT_THAT(n.Data, ::testing::HasSubstr("was lost"));
    EXPECT_THAT(n.Data, ::testing::HasSubstr("it was not sent again, and may have been delivered"));
  }
}

}  // namespace
