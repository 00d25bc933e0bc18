// talvo-sms as an operator meets it every day: what it says on standard
// error under load, what listen prints, the reference it installs, and the
// conventions of a command-line tool.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/integration/cli_program.h"

namespace cli_test {
namespace {

using peer::PeerProcess;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;

// Two hundred refusals read as one line with its reason and a count, not
// two hundred reasonless ones.
TEST(CliLoadErrors, EachKindOfErrorIsToldOnceWithItsReasonThenCounted) {
  PeerProcess sim(Simulator({"--refuse-latin1"}));
  // "â" has no GSM code: the text goes as Latin-1, which this engine refuses.
  Program load({"load", "--messages", "200", "--to", "+4917012345678", "--text", "\xC3\xA2ge",
                "--wait-after", "0s"},
               {PortOf(sim)});
  ASSERT_EQ(load.Wait(), 0) << load.Err();
  const std::string err = load.Err();
  const std::string kind =
      "Error 101 (Could not send message to the message engine: ESME_RINVDCS (0x00000104))";
  EXPECT_THAT(LinesWith(err, kind + " (more of its kind"), SizeIs(1)) << err;
  EXPECT_THAT(err, HasSubstr(kind + ": 200 in all")) << err;
  EXPECT_THAT(LinesWith(err, "Error 101"), Not(SizeIs(200)));
  for (const auto& line : LinesWith(err, "Error 101")) {
    EXPECT_THAT(line, HasSubstr("ESME_RINVDCS")) << "every line gives the reason";
  }
  EXPECT_THAT(load.Out(), HasSubstr("refused: 200 ESME_RINVDCS (0x00000104)"));
}

}  // namespace
}  // namespace cli_test
