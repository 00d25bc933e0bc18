// What data_coding 1 means at the engine, from incoming texts and receipts
// that came with it: only octets that read differently as ASCII and as GSM
// codes tell, and when none did nothing is set.

#include "cli/probe_data_coding1.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/probe_recorded.h"
#include "transport/smpp/message_coding.h"

namespace talvo::cli {
namespace {

using namespace std::string_literals;
using ::testing::HasSubstr;

smpp::Pdu text(std::string octets, std::uint8_t coding = smpp::kCodingIa5,
               std::uint8_t esmClass = 0) {
  smpp::Pdu pdu;
  pdu.CommandId = smpp::kDeliverSm;
  pdu.DataCoding = coding;
  pdu.EsmClass = esmClass;
  pdu.ShortMessage = std::move(octets);
  return pdu;
}

smpp::Pdu receipt(std::string octets) {
  smpp::Pdu pdu = text(std::move(octets));
  pdu.EsmClass = smpp::kEsmDeliveryReceipt;
  return pdu;
}

TEST(ProbeDataCoding1, OnlyOctetsThatReadTwoWaysTell) {
  // The probe's text with '@', '_' and '$', which differ in the two.
  const std::vector<std::u16string> sent = {u"Talvo probe 1", u"Talvo probe 2 @_$"};
  struct Row {
    const char* why;
    std::vector<smpp::Pdu> incoming, receipts;
    std::string setting;  // "": none
    std::string said;     // a finding, or what was not learnt
  };
  // clang-format off
  const Row rows[] = {
      {"the echo in GSM codes", {text("Talvo probe 2 \x00\x11\x02"s)}, {},
       "gsm7", "data_coding 1 is GSM 7-bit here"},
      {"the echo in ASCII", {text("Talvo probe 2 @_$")}, {},
       "ascii", "data_coding 1 is ASCII here"},
      {"the engine's own text with '@' as 0x00", {text("\x00home"s)}, {},
       "gsm7", "data_coding 1 is GSM 7-bit here"},
      {"a receipt whose id has '_' as 0x11", {}, {receipt("id:ab\x11" "7 stat:DELIVRD err:000 text:")},
       "gsm7", "data_coding 1 is GSM 7-bit here"},
      {"letters only", {text("Talvo probe 1")}, {},
       "", "what data_coding 1 means: 1 message came with data_coding 1, and nothing in their octets told"},
      {"a receipt of digits and letters", {}, {receipt("id:1F stat:DELIVRD err:000 text:")},
       "", "nothing in their octets told ASCII from GSM 7-bit"},
      {"a part's header is no text", {text("\x05\x00\x03\x07\x02\x01" "Talvo"s, smpp::kCodingIa5, smpp::kEsmUdhi)}, {},
       "", "nothing in their octets told ASCII from GSM 7-bit"},
      {"nothing with data_coding 1", {text("Talvo probe 2 \x00\x11\x02"s, smpp::kCodingGsm7)}, {},
       "", "what data_coding 1 means: nothing came with data_coding 1"},
      {"both ways", {text("Talvo probe 2 \x00\x11\x02"s), text("Talvo probe 2 @_$")}, {},
       "", "what data_coding 1 means: the engine wrote it both ways"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<HeardReceipt> heard;
    for (const smpp::Pdu& pdu : row.receipts) heard.push_back({pdu, {}, {}});
    ProbeReport report;
    LearnDataCoding1(row.incoming, heard, sent, report);
    std::string all;
    for (const auto& f : report.Findings()) all += f.Text + "\n";
    for (const auto& u : report.Unknown()) all += u + "\n";
    EXPECT_THAT(all, HasSubstr(row.said));
    if (row.setting.empty()) {
      EXPECT_TRUE(report.Settings().empty()) << report.Settings().front().Value;
    } else {
      ASSERT_EQ(report.Settings().size(), 1u);
      EXPECT_EQ(report.Settings()[0].Key, "data_coding_1");
      EXPECT_EQ(report.Settings()[0].Value, row.setting);
    }
  }
}

}  // namespace
}  // namespace talvo::cli
