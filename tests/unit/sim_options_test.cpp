/*
 * Checks how command lines and JSON scenarios become option and step values, and how message ids
 * are written out. Good input is parsed once and the result compared field by field. Bad input
 * sits in tables, where each row pairs an input with a piece of the text that the thrown EUsage
 * must carry. The tests share no state, so they can run in any order.
 */
#include "tools/smsc-sim/sim_options.h"

#include "tools/smsc-sim/scenario.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using smsc_sim::EUsage;
using smsc_sim::FormatId;
using smsc_sim::IdFormat;
using smsc_sim::ParseOptions;
using smsc_sim::ReceiptForm;

TEST(SimulatorOptions, DefaultsUseTheClientsDefaultLogin) {
  const auto o = ParseOptions({});
  EXPECT_EQ(o.ListenAddress, "127.0.0.1");
  EXPECT_EQ(o.ListenPort, 9334);
  // The size check also proves that no second account is added by default. The at() call below
  // throws on a missing key, which fails the test.
  ASSERT_EQ(o.Accounts.size(), 1u);
  EXPECT_EQ(o.Accounts.at("admin"), "tkw586") << "from the same settings file";
  EXPECT_EQ(o.EchoNumber, "+10000000000");
}

TEST(SimulatorOptions, ReadsEveryOption) {
  // Port 0 must be accepted. The account splits at its first colon, so "a:b:c" is user "a" with
  // password "b:c". The bare switches stand next to each other on purpose: if --max-rate-window
  // took a value, it would swallow --silent-keepalive and that field would stay unset.
  const auto o =
      ParseOptions({"--listen", "127.0.0.1:0", "--account", "a:b:c", "--id-format", "decimal",
                    "--fail-percent", "25", "--undeliverable", "+1", "--max-rate", "100",
                    "--max-rate-window", "--silent-keepalive", "--drop-after", "3"});
  EXPECT_EQ(o.ListenPort, 0);
  EXPECT_EQ(o.Accounts.at("a"), "b:c") << "the password may hold a colon";
  EXPECT_EQ(o.Ids, IdFormat::Decimal);
  EXPECT_EQ(o.FailPercent, 25u);
  EXPECT_TRUE(o.Undeliverable.count("+1"));
  EXPECT_EQ(o.MaxRate, 100u);
  EXPECT_TRUE(o.MaxRateWindow);
  EXPECT_TRUE(o.SilentKeepAlive);
  EXPECT_EQ(o.DropAfter, 3u);

  const auto ranged = ParseOptions(
      {"--deliver-ms", "5..600", "--split-receipts", "one", "--refuse-udh", "--one-connection"});
  EXPECT_EQ(ranged.DeliverMs, 5u);
  EXPECT_EQ(ranged.DeliverMaxMs, 600u);
  EXPECT_TRUE(ranged.OneReceiptPerSplit);
  EXPECT_TRUE(ranged.RefuseUdh);
  EXPECT_TRUE(ranged.OneConnection);
  // A lone figure has to move the upper end too, otherwise the maximum would keep its default
  // instead of becoming 70.
  EXPECT_EQ(ParseOptions({"--deliver-ms", "70"}).DeliverMaxMs, 70u) << "one figure: no range";
}

TEST(SimulatorScenarios, StepsAreReadInFull) {
  const auto s = smsc_sim::ParseScenario(R"({
      "about": "everything once",
      "flags": ["--deliver-ms", "5..50"],
      "steps": [
        {"at_ms": 100, "do": "drop"},
        {"after_messages": 7, "do": "throttle", "for_ms": 300},
        {"at_ms": 0, "do": "incoming", "from": "+49151", "to": "1", "text": "a b", "ucs2": true,
         "split": "sar"},
        {"after_messages": 9, "do": "set", "flags": ["--id-format", "dec"]}
      ]})",
                                         "t");
  EXPECT_EQ(s.Flags, (std::vector<std::string>{"--deliver-ms", "5..50"}));
  // This must be an ASSERT, because the lines below index into Steps and would read past its end
  // if a step were lost.
  ASSERT_EQ(s.Steps.size(), 4u);
  EXPECT_EQ(s.Steps[0].AtMs, 100u);
  EXPECT_EQ(s.Steps[1].AfterMessages, 7u);
  EXPECT_EQ(s.Steps[1].ForMs, 300u);
  // Sender, recipient and text are joined with single spaces. The text comes last, so its own
  // space in "a b" does no harm, while a space in an address would shift the fields; the next test
  // expects such an address to be refused.
  EXPECT_EQ(s.Steps[2].Line, "+49151 1 a b");
  EXPECT_TRUE(s.Steps[2].Ucs2);
  EXPECT_EQ(s.Steps[2].Split, "sar");
  EXPECT_EQ(s.Steps[3].What, smsc_sim::ScenarioStep::Action::Set);
}

// A scenario is checked when the simulator starts: a mistake is told with
// its step, not met in the middle of a run.
TEST(SimulatorScenarios, MistakesNameTheirStep) {
  // The "t" passed as second argument is the label that starts the messages, and steps count from
  // 1. Flags inside a "set" step are checked at parse time as well, so a bad --id-format is
  // reported with its step number.
  const struct {
    const char* json;
    const char* message;
  } rows[] = {
      {"[1]", "t: a scenario is an object"},
      {"{", "t: not JSON"},
      {R"({"steps": [{"do": "drop"}]})", "t: step 1: a step has either at_ms or after_messages"},
      {R"({"steps": [{"at_ms": 1, "after_messages": 2, "do": "drop"}]})", "either at_ms or"},
      {R"({"steps": [{"at_ms": -1, "do": "drop"}]})", "at_ms is a whole number"},
      {R"({"steps": [{"at_ms": 1, "do": "explode"}]})", "\"do\" is drop, throttle"},
      {R"({"steps": [{"at_ms": 1, "do": "throttle"}]})", "\"throttle\" needs for_ms"},
      {R"({"steps": [{"at_ms": 1, "do": "drop", "when": 2}]})", "unknown key \"when\""},
      {R"({"steps": [{"at_ms": 1, "do": "incoming", "from": "a b", "to": "1", "text": "x"}]})",
       "an address has no spaces"},
      {R"({"steps": [{"at_ms": 1, "do": "incoming", "from": "a", "to": "1", "text": "x",
           "split": "half"}]})",
       "split is udh8, udh16, sar or payload"},
      {R"({"steps": [{"at_ms": 1, "do": "set", "flags": ["--id-format", "oct"]}]})",
       "step 1: --id-format is hex, dec"},
      {R"({"flags": ["--listen", "0.0.0.0:1"]})", "--listen cannot be set by a scenario"},
      {R"({"flags": ["--account", "x:y"]})", "--account cannot be set by a scenario"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.json);
    try {
      smsc_sim::ParseScenario(row.json, "t");
      // Reached only when nothing was thrown. The failure is not fatal, so the remaining rows
      // still run, and the trace above tells which one failed.
      ADD_FAILURE() << "accepted";
    } catch (const EUsage& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(row.message));
    }
  }
}

TEST(SimulatorOptions, BadCommandLinesSayWhatIsWrong) {
  // Limits are tried from just outside or beyond: 101 against 100, 70000 against 65535. A "-1" has
  // to be refused as text that is no whole number, not wrapped into a huge unsigned delay.
  const struct {
    std::vector<std::string> args;
    const char* message;
  } rows[] = {
      {{"--listen", "9334"}, "--listen takes ADDR:PORT"},
      {{"--listen", "127.0.0.1:70000"}, "--listen must be at most 65535"},
      {{"--fail-percent", "101"}, "--fail-percent must be at most 100"},
      {{"--deliver-ms", "-1"}, "--deliver-ms takes a whole number"},
      {{"--id-format", "octal"}, "--id-format is hex, dec, hex-padded or uuid, not 'octal'"},
      {{"--account", "nopassword"}, "USER:PASSWORD"},
      {{"--max-rate"}, "--max-rate needs a value"},
      {{"--bogus"}, "unknown option --bogus"},
      {{"--receipt-format", "xml"}, "--receipt-format is tlv, text or both, not 'xml'"},
      {{"--throttle-status", "busy"}, "--throttle-status is rthrottled or msgqful"},
      {{"--deliver-ms", "500..10"}, "--deliver-ms: MAX must not be below MIN"},
      {{"--split-receipts", "some"}, "--split-receipts is per-part or one"},
      {{"--personality", "grumpy"},
       "--personality is plain, decimal-receipts, text-only, strict or gsm-core"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.message);
    try {
      ParseOptions(row.args);
      ADD_FAILURE() << "accepted";
    } catch (const EUsage& e) {
      EXPECT_THAT(e.what(), ::testing::HasSubstr(row.message));
    }
  }
}

// 100,000,000 is 5F5E100 in hex. The padded form fills it to 16 digits, and the UUID form puts it
// in lower case into the last group of 12.
TEST(SimulatorPersonalities, IdsInEachFormatAndPresetsThatLaterFlagsAdjust) {
  // clang-format off
  const struct { IdFormat format; const char* id; } rows[] = {
      {IdFormat::Hex,       "5F5E100"},
      {IdFormat::Decimal,   "100000000"},
      {IdFormat::HexPadded, "0000000005F5E100"},
      {IdFormat::Uuid,      "00000000-0000-4000-8000-000005f5e100"},
  };
  // clang-format on
  for (const auto& row : rows) EXPECT_EQ(FormatId(100'000'000, row.format), row.id);

  // Ids and receipt ids are separate settings: with this preset, a message answered as 5F5E100 is
  // named 100000000 in its receipt, so a client must convert before matching the two.
  const auto trap = ParseOptions({"--personality", "decimal-receipts"});
  EXPECT_EQ(trap.Ids, IdFormat::Hex);
  EXPECT_EQ(trap.ReceiptIds, IdFormat::Decimal);
  EXPECT_EQ(trap.Receipts, ReceiptForm::Text);
  const auto adjusted =
      ParseOptions({"--personality", "strict", "--throttle-status", "rthrottled"});
  // The later flag replaces only its own field; what else the preset switched on has to survive.
  EXPECT_TRUE(adjusted.RefuseLatin1);
  EXPECT_EQ(adjusted.ThrottleStatus, 0x58u) << "a flag after the preset wins";
}

}  // namespace
