#include "tools/smsc-sim/sim_options.h"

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
  ASSERT_EQ(o.Accounts.size(), 1u);
  EXPECT_EQ(o.Accounts.at("admin"), "tkw586") << "from the same settings file";
  EXPECT_EQ(o.EchoNumber, "+10000000000");
}

TEST(SimulatorOptions, ReadsEveryOption) {
  const auto o = ParseOptions({"--listen", "127.0.0.1:0", "--account", "a:b:c", "--id-format",
                               "decimal", "--fail-percent", "25", "--undeliverable", "+1",
                               "--max-rate", "100", "--silent-keepalive", "--drop-after", "3"});
  EXPECT_EQ(o.ListenPort, 0);
  EXPECT_EQ(o.Accounts.at("a"), "b:c") << "the password may hold a colon";
  EXPECT_EQ(o.Ids, IdFormat::Decimal);
  EXPECT_EQ(o.FailPercent, 25u);
  EXPECT_TRUE(o.Undeliverable.count("+1"));
  EXPECT_EQ(o.MaxRate, 100u);
  EXPECT_TRUE(o.SilentKeepAlive);
  EXPECT_EQ(o.DropAfter, 3u);
}

TEST(SimulatorOptions, BadCommandLinesSayWhatIsWrong) {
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
      {{"--personality", "grumpy"},
       "--personality is plain, decimal-receipts, text-only or strict"},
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

  const auto trap = ParseOptions({"--personality", "decimal-receipts"});
  EXPECT_EQ(trap.Ids, IdFormat::Hex);
  EXPECT_EQ(trap.ReceiptIds, IdFormat::Decimal);
  EXPECT_EQ(trap.Receipts, ReceiptForm::Text);
  const auto adjusted =
      ParseOptions({"--personality", "strict", "--throttle-status", "rthrottled"});
  EXPECT_TRUE(adjusted.RefuseLatin1);
  EXPECT_EQ(adjusted.ThrottleStatus, 0x58u) << "a flag after the preset wins";
}

}  // namespace
