// A load run tells each kind of error once, then counts it: the first as it
// came, a count line at most once an interval while the kind grows, and what
// is left untold at the end.

#include "cli/error_digest.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "common/unknown_outcome.h"

namespace talvo::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(ErrorDigest, TheFirstOfAKindIsToldAndTheRestCountedAnIntervalApart) {
  ErrorDigest digest(1s);
  // The time is handed in with each look, so intervals pass without any waiting in the test.
  const ErrorDigest::Clock::time_point t0{};
  EXPECT_EQ(digest.Add("refused: A", "line A"), "line A");
  EXPECT_EQ(digest.Add("refused: A", "line A"), std::nullopt) << "a second of the kind";
  EXPECT_EQ(digest.Add("refused: B", "line B"), "line B") << "another kind is told at once";
  EXPECT_THAT(digest.Grown(t0), IsEmpty()) << "the first interval starts at the first look";
  EXPECT_THAT(digest.Grown(t0 + 1s), ElementsAre("refused: A: 2 so far"));
  digest.Add("refused: A", "line A");
  EXPECT_THAT(digest.Grown(t0 + 1500ms), IsEmpty()) << "within the interval";
  EXPECT_THAT(digest.Grown(t0 + 2s), ElementsAre("refused: A: 3 so far"));
  EXPECT_THAT(digest.Grown(t0 + 5s), IsEmpty()) << "nothing grew";
  digest.Add("refused: B", "line B");
  // A was told at 3 and has not grown since, so it is left out. B grew to 2 after its first line
  // and is told now; that also settles it, so a second Final has nothing to say.
  EXPECT_THAT(digest.Final(), ElementsAre("refused: B: 2 in all"))
      << "only what grew since it was last told";
  EXPECT_THAT(digest.Final(), IsEmpty());
  EXPECT_EQ(digest.Counts().at("refused: A"), 3u);
}

// If the SMS id counted as part of the kind, a lost link with a thousand messages open would give
// a thousand kinds of one error each, and nothing would be summed up.
TEST(ErrorDigest, AKindIsTheErrorWithoutTheSmsIdOfAnUnknownOutcome) {
  const std::string why = "the link was lost before the engine answered";
  // clang-format off
  const struct {
    const char* why;
    std::int32_t code;
    std::string a, b;
    bool same;
  } rows[] = {
      {"unknown outcomes of different messages, one cause", 500,
       UnknownOutcomeText("1", why), UnknownOutcomeText("2", why), true},
      {"unknown outcomes of different causes", 500,
       UnknownOutcomeText("1", why), UnknownOutcomeText("1", "the program disconnected"), false},
      {"refusals for different reasons", 101,
       "Could not send: ESME_RINVDSTADR (0x0000000B)", "Could not send: ESME_RTHROTTLED (0x00000058)", false},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // Only sameness is compared here; the exact wording of a kind is checked after the loop.
    EXPECT_EQ(ErrorKind(row.code, row.a) == ErrorKind(row.code, row.b), row.same)
        << ErrorKind(row.code, row.a) << " / " << ErrorKind(row.code, row.b);
  }
  EXPECT_EQ(ErrorKind(500, UnknownOutcomeText("42", why)),
            "Error 500 (outcome unknown: " + why + ")");
  // An error that is not an unknown outcome keeps its whole text, together with its code.
  EXPECT_EQ(ErrorKind(202, "link lost"), "Error 202 (link lost)");
}

}  // namespace
}  // namespace talvo::cli
