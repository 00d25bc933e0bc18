/*
 * Checks how message text becomes SMPP octets and is read back: the GSM alphabet, address types,
 * the choice of data_coding and the cutting of long texts. The encoders give a data_coding and a
 * list of parts, whose expected sizes count octets, with GSM text held one septet to an octet and
 * any concatenation header included. DecodeIncoming goes the other way, and the last test compares
 * the room RoomFor reports with what EncodePlainText really fills. The tests share no state, and
 * the table-driven ones trace each row's reason so that a failure names its case.
 */
#include "transport/smpp/message_coding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transport/smpp/gsm7.h"

namespace {

using namespace smpp;
using ::testing::ElementsAre;

TEST(Gsm7, DefaultAndExtensionCharacters) {
  // "@" is septet 0, so the expected string needs its explicit length: as a plain literal it would
  // end at that first octet and be empty.
  EXPECT_EQ(*EncodeGsm7(u"@A\u00E9\u0394"), std::string("\x00\x41\x05\x10", 4));
  // Each of these characters takes two septets, the escape 0x1B and then its code in the extension
  // table.
  EXPECT_EQ(*EncodeGsm7(u"\u20AC[]"), "\x1B\x65\x1B\x3C\x1B\x3E");
  EXPECT_FALSE(EncodeGsm7(u"\u00E2"));  // a-circumflex has no GSM code
  EXPECT_FALSE(EncodeGsm7(u"`"));
  // The 127 basic characters in code order, the escape left out, then the ten of the extension
  // table: 127 + 2 * 10 = 147 septets that must decode to the same text.
  const std::u16string all =
      u"@\u00A3$\u00A5\u00E8\u00E9\u00F9\u00EC\u00F2\u00C7\n\u00D8\u00F8\r\u00C5\u00E5"
      u"\u0394_\u03A6\u0393\u039B\u03A9\u03A0\u03A8\u03A3\u0398\u039E\u00C6\u00E6\u00DF\u00C9"
      u" !\"#\u00A4%&'()*+,-./0123456789:;<=>?\u00A1ABCDEFGHIJKLMNOPQRSTUVWXYZ\u00C4\u00D6\u00D1"
      u"\u00DC\u00A7\u00BFabcdefghijklmnopqrstuvwxyz\u00E4\u00F6\u00F1\u00FC\u00E0"
      u"\f^{}\\[~]|\u20AC";
  const auto septets = EncodeGsm7(all);
  ASSERT_TRUE(septets);
  EXPECT_EQ(DecodeGsm7(*septets), all);
}

// A plus sign followed by digits alone gives TON 1 and NPI 1 and loses the plus; digits alone give
// 0 and 1. Anything else is kept unchanged as a name with 5 and 0, which includes a number with a
// space in it and a plus with no digits after it.
TEST(Addresses, TonAndNpiFollowTheForm) {
  const struct {
    const char* text;
    std::uint8_t ton, npi;
    const char* value;
  } rows[] = {
      {"+4917012345678", 1, 1, "4917012345678"},
      {"017012345678", 0, 1, "017012345678"},
      {"Talvo", 5, 0, "Talvo"},
      {"+49 170", 5, 0, "+49 170"},
      {"+", 5, 0, "+"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const Address a = ParseAddress(row.text);
    EXPECT_EQ(a.Ton, row.ton);
    EXPECT_EQ(a.Npi, row.npi);
    EXPECT_EQ(a.Value, row.value);
  }
  EXPECT_EQ(FormatAddress(1, "4917"), "+4917");
  EXPECT_EQ(FormatAddress(0, "4917"), "4917");
}

// A message holds 140 octets, which is 160 packed septets. The six-octet header takes the room of
// seven septets, leaving 153, or 134 octets of Latin-1. So 161 septets go as 153 + 6 = 159 and 8 +
// 6 = 14 octets. In the escape row the euro would take septets 153 and 154, so the first part
// stops at 152 (158 with its header) and the second holds 2 + 10 + 6 = 18.
TEST(Splitting, PlainTextPicksGsmOrLatin1AndSplitsAtTheRightSizes) {
  const struct {
    const char* reason;
    std::u16string text;
    std::uint8_t coding;
    std::vector<std::size_t> partOctets;  // including any header
  } rows[] = {
      {"GSM fits one message", std::u16string(160, u'a'), kCodingGsm7, {160}},
      {"GSM split at 153", std::u16string(161, u'a'), kCodingGsm7, {159, 14}},
      {"Latin-1 fits one message", std::u16string(140, u'\u00E2'), kCodingLatin1, {140}},
      {"Latin-1 split at 134", std::u16string(141, u'\u00E2'), kCodingLatin1, {140, 13}},
      {"an escape pair is never cut",
       std::u16string(152, u'a') + u"\u20AC" + std::u16string(10, u'b'),
       kCodingGsm7,
       {158, 18}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    const auto encoded = EncodePlainText(row.text, 0x42);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->DataCoding, row.coding);
    std::vector<std::size_t> sizes;
    for (const auto& p : encoded->Parts) sizes.push_back(p.size());
    EXPECT_EQ(sizes, row.partOctets);
    if (encoded->Parts.size() > 1) {
      EXPECT_TRUE(encoded->Udh());
      // The header reads: five octets follow, element 0 (concatenation with an 8-bit reference),
      // three octets of data, reference 0x42, two parts in all, this is the second.
      EXPECT_EQ(encoded->Parts[1].substr(0, 6), std::string("\x05\x00\x03\x42\x02\x02", 6));
    }
  }
  EXPECT_EQ(EncodePlainText(u"\u20AC\u00E2", 0)->DataCoding, kCodingUcs2)
      << "neither GSM nor Latin-1";
  // 153 * 256 septets fill exactly 256 parts, one more than the header's single octet for the
  // total can state, so the result is empty rather than cut short.
  EXPECT_FALSE(EncodePlainText(std::u16string(153 * 256, u'a'), 0)) << "over 255 parts";
}

// What data_coding 0 means at the SMSC, whether Latin-1 may be used, and how
// long texts go: the coding, the first part's octets and the part count.
TEST(Coding, EachSettingChoosesItsCodingOctetsAndParts) {
  using A = DefaultAlphabet;
  using L = LongMessages;
  const std::string sevenBitAt("\x00", 1);  // "@" in the GSM alphabet
  // clang-format off
  const struct {
    const char* reason;
    // In the rows: the alphabet behind data_coding 0, whether Latin-1 (data_coding 3) may be used,
    // and how a long text is carried.
    CodingSettings coding;
    std::u16string text;
    std::uint8_t dataCoding;
    std::string firstPart;  // the whole first part, or its beginning when longer
    // The 81 braces are one octet each on the wire but count as 162 septets, so they need two
    // parts. A 16-bit reference makes the header seven octets, the room of eight septets, which
    // leaves 152. The sar row expects 152 as well, though its parts carry no header.
    std::size_t parts;
  } rows[] = {
      {"gsm7: @ is septet 0",            {A::Gsm7,   true,  L::Udh8}, u"@\u00E9",   0, sevenBitAt + "\x05", 1},
      {"latin1: @ and \u00E9 as Latin-1", {A::Latin1, true,  L::Udh8}, u"@\u00E9",   0, "@\xE9", 1},
      {"latin1: \u20AC has no Latin-1 code, so UCS-2",
                                         {A::Latin1, true,  L::Udh8}, u"5\u20AC",   8, std::string("\x00\x35\x20\xAC", 4), 1},
      {"ascii: plain text as it is",     {A::Ascii,  true,  L::Udh8}, u"Hi {x}",    0, "Hi {x}", 1},
      {"ascii: \u00E9 is not ASCII, so Latin-1",
                                         {A::Ascii,  true,  L::Udh8}, u"caf\u00E9", 3, "caf\xE9", 1},
      {"latin1 off: UCS-2 instead of 3", {A::Gsm7,   false, L::Udh8}, u"\u00E2",    8, std::string("\x00\xE2", 2), 1},
      {"ascii: sized in septets, {} count twice",
                                         {A::Ascii,  true,  L::Udh8}, std::u16string(81, u'{'), 0, std::string("\x05\x00\x03\x01\x02\x01{{", 8), 2},
      {"udh16: a 16-bit reference, 152 septets a part",
                                         {A::Gsm7,   true,  L::Udh16}, std::u16string(161, u'a'), 0, std::string("\x06\x08\x04\x01\x01\x02\x01" "aa", 9), 2},
      {"sar: no header in the octets",   {A::Gsm7,   true,  L::Sar},  std::u16string(161, u'a'), 0, std::string(152, 'a'), 2},
      {"payload: one part, never split", {A::Gsm7,   true,  L::Payload}, std::u16string(1000, u'a'), 0, std::string(1000, 'a'), 1},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    // The reference 0x0101 shows as the one octet 01 in an 8-bit header and as the two octets 01
    // 01 in a 16-bit one.
    const auto encoded = EncodePlainText(row.text, 0x0101, row.coding);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->DataCoding, row.dataCoding);
    EXPECT_EQ(encoded->Parts.size(), row.parts);
    EXPECT_EQ(encoded->Parts[0].substr(0, row.firstPart.size()), row.firstPart);
    // The comparison above looks only at the beginning of the part. In these two modes the row
    // gives the whole part, so the size is compared too and surplus octets would fail.
    if (row.coding.Long == L::Sar || row.coding.Long == L::Payload) {
      EXPECT_FALSE(encoded->Udh());
      EXPECT_EQ(encoded->Parts[0].size(), row.firstPart.size());
    }
  }
  // An optional parameter states its length in 16 bits, so it ends at 65,535 octets; this text
  // needs 70,000.
  EXPECT_FALSE(EncodePlainText(std::u16string(70'000, u'a'), 1, {A::Gsm7, true, L::Payload}))
      << "more than a message_payload holds";
}

TEST(Coding, DataCodingZeroIsReadInTheSmscsAlphabet) {
  EXPECT_EQ(DecodeIncoming(std::string("\x00\x05", 2), 0, false, DefaultAlphabet::Gsm7).Text,
            u"@\u00E9");
  EXPECT_EQ(DecodeIncoming("@\xE9", 0, false, DefaultAlphabet::Latin1).Text, u"@\u00E9");
  EXPECT_EQ(DecodeIncoming("Hi {x}", 0, false, DefaultAlphabet::Ascii).Text, u"Hi {x}");
  EXPECT_EQ(DecodeIncoming("@", kCodingLatin1, false, DefaultAlphabet::Gsm7).Text, u"@")
      << "other codings keep their meaning";
}

TEST(Splitting, Ucs2SplitsAt67UnitsAndKeepsSurrogatePairsWhole) {
  auto encoded = EncodeUcs2Text(u"\u20AC", 0);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->DataCoding, kCodingUcs2);
  EXPECT_THAT(encoded->Parts, ElementsAre(std::string("\x20\xAC", 2)));

  // 66 + 2 + 10 = 78 units, over the 70 of a single message. A part has room for 134 / 2 = 67
  // units, which would cut the emoji between its two surrogates, so the first part ends one unit
  // early and the pair opens the second.
  std::u16string text(66, u'x');
  text += u"\U0001F600";  // units 67 and 68
  text += std::u16string(10, u'y');
  encoded = EncodeUcs2Text(text, 7);
  ASSERT_TRUE(encoded);
  ASSERT_EQ(encoded->Parts.size(), 2u);
  EXPECT_EQ(encoded->Parts[0].size(), 6u + 66 * 2);
  EXPECT_EQ(encoded->Parts[1].size(), 6u + 12 * 2);
}

TEST(Incoming, DecodesEachCodingAndTheConcatenationHeader) {
  EXPECT_EQ(DecodeIncoming("Hi", kCodingGsm7, false).Text, u"Hi");
  EXPECT_EQ(DecodeIncoming("\x1B\x65", kCodingGsm7, false).Text, u"\u20AC");
  EXPECT_EQ(DecodeIncoming("caf\xE9", kCodingGsm7, false).Text, u"caf\u00E9")
      << "octets above 0x7F are Latin-1 whatever data_coding says";
  EXPECT_EQ(DecodeIncoming("caf\xE9", kCodingLatin1, false).Text, u"caf\u00E9");
  // The odd octet left at the end is half a unit and reads as the replacement character instead of
  // being dropped.
  EXPECT_EQ(DecodeIncoming(std::string("\x20\xAC\x00", 3), kCodingUcs2, false).Text,
            u"\u20AC\uFFFD");
  // The literal is in two pieces because a hex escape takes in every hex digit after it: "\x02abc"
  // would be read as a single escape.
  const auto part = DecodeIncoming(std::string("\x05\x00\x03\x11\x03\x02"
                                               "abc",
                                               9),
                                   0, true);
  EXPECT_EQ(part.Text, u"abc");
  ASSERT_TRUE(part.Part);
  EXPECT_EQ(part.Part->Reference, 0x11);
  EXPECT_EQ(part.Part->Total, 3);
  EXPECT_EQ(part.Part->Index, 2);
  // Element 8 carries a 16-bit reference, high octet first: 12 34 is 0x1234, followed by the total
  // 2 and the index 1.
  const auto part16 = DecodeIncoming(std::string("\x06\x08\x04\x12\x34\x02\x01"
                                                 "x",
                                                 8),
                                     0, true);
  ASSERT_TRUE(part16.Part);
  EXPECT_EQ(part16.Part->Reference, 0x1234);
  // The first octet announces nine more and only one follows, so no text is left and nothing past
  // the end may be read.
  EXPECT_EQ(DecodeIncoming(std::string("\x09\x00", 2), 0, true).Text, u"")
      << "a header longer than the message";
}

}  // namespace

namespace smpp {
namespace {

// The rooms the core reports (which inspect shows) are those its splitting
// keeps to: a text of exactly one message's room stays whole, one unit more
// splits, and every part but the last is full.
TEST(PartRooms, AreWhatTheSplittingKeepsTo) {
  struct Row {
    const char* why;
    std::u16string unit;  // one unit of the coding
    std::uint8_t dataCoding;
    LongMessages mode;
  };
  // clang-format off
  const Row rows[] = {
      {"GSM 7-bit, 8-bit reference",  u"a",      kCodingGsm7,   LongMessages::Udh8},
      {"GSM 7-bit, 16-bit reference", u"a",      kCodingGsm7,   LongMessages::Udh16},
      {"GSM 7-bit, sar parameters",   u"a",      kCodingGsm7,   LongMessages::Sar},
      {"Latin-1, 8-bit reference",    u"\u00ea", kCodingLatin1, LongMessages::Udh8},
      {"Latin-1, 16-bit reference",   u"\u00ea", kCodingLatin1, LongMessages::Udh16},
      {"UCS-2, 8-bit reference",      u"\u0416", kCodingUcs2,   LongMessages::Udh8},
      {"UCS-2, 16-bit reference",     u"\u0416", kCodingUcs2,   LongMessages::Udh16},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const PartRoom room = RoomFor(row.dataCoding, row.mode);
    // The alphabet and the use of Latin-1 stay at their defaults, which the Latin-1 rows depend
    // on.
    const CodingSettings coding{.Long = row.mode};
    std::u16string whole;
    for (std::size_t i = 0; i < room.Single; ++i) whole += row.unit;
    const auto one = EncodePlainText(whole, 1, coding);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->DataCoding, row.dataCoding);
    EXPECT_EQ(one->Parts.size(), 1u);
    const auto two = EncodePlainText(whole + row.unit, 1, coding);
    ASSERT_TRUE(two);
    ASSERT_EQ(two->Parts.size(), 2u);
    const std::size_t octetsPerUnit = row.dataCoding == kCodingUcs2 ? 2 : 1;
    // With sar parameters Udh() is false and nothing is taken off. For UCS-2 with an 8-bit
    // reference the full part is 140 octets: (140 - 6) / 2 = 67 units.
    const std::size_t header = two->Udh() ? HeaderOctets(row.mode) : 0;
    // data_coding 0 goes one septet an octet; the engine packs them.
    EXPECT_EQ((two->Parts[0].size() - header) / octetsPerUnit, room.Part) << "a full first part";
  }
}

}  // namespace
}  // namespace smpp
