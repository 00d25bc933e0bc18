// Incoming texts as the engine meant them: what data_coding 1 means at an
// engine, and octets that end nothing in any coding.

#include <gtest/gtest.h>

#include <string>

#include "transport/smpp/message_coding.h"
#include "transport/smpp/receipt.h"
#include "transport/smpp/session_settings.h"

namespace {

using namespace smpp;
using namespace std::string_literals;

CodingSettings dataCoding1(DefaultAlphabet meaning) {
  CodingSettings coding;
  coding.DataCoding1 = meaning;
  return coding;
}

TEST(IncomingText, DataCoding1IsReadAsTheEngineMeansIt) {
  // clang-format off
  const struct { const char* why; std::string octets; DefaultAlphabet meaning; std::u16string text; } rows[] = {
      {"IA5 as SMPP has it",             "@home {x}",                DefaultAlphabet::Ascii, u"@home {x}"},
      {"IA5 keeps a zero as U+0000",     "\x00home"s,                DefaultAlphabet::Ascii, u"\0home"s},
      // GSM codes: @ is 0x00, then "home"; £ 0x01, $ 0x02, _ 0x11; { and } escaped.
      {"GSM codes: @ is the zero octet", "\x00home"s,                DefaultAlphabet::Gsm7,  u"@home"},
      {"GSM codes of the basic table",   "\x01\x02\x11"s,            DefaultAlphabet::Gsm7,  u"\u00A3$_"},
      {"GSM codes of the extension",     "\x1B\x28x\x1B\x29\x1B\x65"s, DefaultAlphabet::Gsm7,  u"{x}\u20AC"},
      {"octets above 0x7F are no GSM",   "caf\xE9",                  DefaultAlphabet::Gsm7,  u"caf\u00E9"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(DecodeIncoming(row.octets, kCodingIa5, false, dataCoding1(row.meaning)).Text,
              row.text);
  }
}

TEST(IncomingText, AZeroOctetEndsTheTextInNoCoding) {
  // clang-format off
  const struct { const char* why; std::uint8_t coding; std::string octets; std::u16string text; } rows[] = {
      {"GSM 7-bit: @",          kCodingGsm7,   "a\x00" "b"s,         u"a@b"},
      {"Latin-1",               kCodingLatin1, "a\x00" "b"s,         u"a\0b"s},
      {"8-bit data",            0x04,          "a\x00" "b"s,         u"a\0b"s},
      {"UCS-2 U+0000",          kCodingUcs2,   "\x00" "a\x00\x00\x00" "b"s, u"a\0b"s},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(DecodeIncoming(row.octets, row.coding, false, CodingSettings{}).Text, row.text);
  }
}

TEST(IncomingText, ADeliverSmOfDataCoding1IsReadWithTheSetting) {
  Pdu deliver;
  deliver.CommandId = kDeliverSm;
  deliver.DataCoding = kCodingIa5;
  deliver.ShortMessage = "\x00home"s;
  EXPECT_EQ(ReadIncoming(deliver, dataCoding1(DefaultAlphabet::Gsm7)).Text, u"@home");
  EXPECT_EQ(ReadIncoming(deliver, CodingSettings{}).Text, u"\0home"s);
}

// A receipt's text in GSM codes: "_" is 0x11, which ids may carry.
TEST(IncomingText, AReceiptOfDataCoding1IsReadWithTheSetting) {
  Pdu receipt;
  receipt.CommandId = kDeliverSm;
  receipt.EsmClass = kEsmDeliveryReceipt;
  receipt.DataCoding = kCodingIa5;
  receipt.ShortMessage =
      "id:ab\x11"
      "7 stat:DELIVRD err:000 text:\x00home"s;
  const auto gsm = ParseReceipt(receipt, dataCoding1(DefaultAlphabet::Gsm7));
  ASSERT_TRUE(gsm);
  EXPECT_EQ(gsm->MessageId, "ab_7");
  EXPECT_EQ(gsm->State, "DELIVRD");
  const auto ascii = ParseReceipt(receipt);
  ASSERT_TRUE(ascii);
  EXPECT_EQ(ascii->MessageId,
            "ab\x11"
            "7")
      << "IA5, as SMPP has it, by default";
}

// Some engines write receipts in UCS-2: their text is read as characters,
// in deliver_sm and data_sm alike, whatever data_coding 1 means.
TEST(IncomingText, AReceiptInUcs2IsReadAsCharacters) {
  auto ucs2 = [](std::string_view ascii) {
    std::string octets;
    for (const char c : ascii) octets += {'\0', c};
    return octets;
  };
  const std::string text = ucs2("id:ab_7 sub:001 dlvrd:001 stat:UNDELIV err:001 text:");
  for (const std::uint32_t command : {kDeliverSm, kDataSm}) {
    for (const DefaultAlphabet meaning : {DefaultAlphabet::Ascii, DefaultAlphabet::Gsm7}) {
      SCOPED_TRACE(CommandName(command));
      Pdu receipt;
      receipt.CommandId = command;
      receipt.EsmClass = kEsmDeliveryReceipt;
      receipt.DataCoding = kCodingUcs2;
      if (command == kDataSm) {
        receipt.Tlvs.push_back({kTagMessagePayload, text});
      } else {
        receipt.ShortMessage = text;
      }
      const auto read = ParseReceipt(receipt, dataCoding1(meaning));
      ASSERT_TRUE(read);
      EXPECT_EQ(read->MessageId, "ab_7");
      EXPECT_EQ(read->State, "UNDELIV");
      EXPECT_EQ(ReceiptReason(*read), "UNDELIV err:001");
    }
  }
}

TEST(IncomingText, DataCoding1IsASettingWithSmppsMeaningByDefault) {
  EXPECT_EQ(SessionSettings().Submit.Coding.DataCoding1, DefaultAlphabet::Ascii);
  EXPECT_EQ(ApplyOption({}, "data_coding_1", "gsm7", "").Submit.Coding.DataCoding1,
            DefaultAlphabet::Gsm7);
  EXPECT_EQ(ApplyOption({}, "data_coding_1", "ascii", "").Submit.Coding.DataCoding1,
            DefaultAlphabet::Ascii);
  try {
    ApplyOption({}, "data_coding_1", "latin1", "VAR");
    ADD_FAILURE() << "latin1 taken";
  } catch (const ESettingsError& e) {
    EXPECT_NE(std::string(e.what()).find("ascii, gsm7"), std::string::npos) << e.what();
  }
}

}  // namespace
