/*
 * Checks the path a text takes to and from its UCS-2 hex form: single digits and padding first,
 * then the test for whether a text needs UCS-2, then whole strings both ways. Each UTF-16 unit is
 * four hex digits. DecodeMessageText comes last, as it chooses by the marker between decoding hex
 * and widening bytes.
 */
#include "component/message_text_codec.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace talvo;

TEST(HexHelpers, DigitsPaddingAndIntegers) {
  EXPECT_EQ(IntToHexStr(0), "0");
  EXPECT_EQ(IntToHexStr(255), "FF");
  EXPECT_EQ(IntToHexStr(4096), "1000");
  EXPECT_EQ(IntToHexStr(INT32_MAX), "7FFFFFFF");
  EXPECT_EQ(IntToHexStr(-1), "") << "negative gives empty text";
  EXPECT_EQ(PadLeftZeros("FF", 4), "00FF");
  EXPECT_EQ(PadLeftZeros("12345", 4), "12345");
  EXPECT_EQ(PadLeftZeros("", 2), "00");
  for (int v = 0; v < 16; ++v) {
    SCOPED_TRACE(v);
    EXPECT_EQ(HexDigitValue(HexDigit(v)), v) << "digit and value agree";
  }
}

// '/' and ':' are the ASCII neighbours of '0' and '9', and 'G' and 'g' follow the last valid
// letters, so a range that is off by one fails here. '\xA7' is negative where char is signed.
TEST(HexHelpers, DigitValueAcceptsBothCasesAndRefusesTheRest) {
  const struct {
    char c;
    std::int32_t value;
  } rows[] = {{'0', 0},  {'9', 9},  {'A', 10}, {'F', 15}, {'a', 10}, {'f', 15},
              {'G', -1}, {'g', -1}, {' ', -1}, {'/', -1}, {':', -1}, {'\xA7', -1}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.c);
    EXPECT_EQ(HexDigitValue(row.c), row.value);
  }
}

TEST(UCS2, NeedsUCS2OnlyAbove255) {
  EXPECT_FALSE(NeedsUCS2(u""));
  EXPECT_FALSE(NeedsUCS2(u"caf\u00E9 \u00FF"));
  EXPECT_TRUE(NeedsUCS2(u"a\u0100"));
  EXPECT_TRUE(NeedsUCS2(u"\u20AC"));
}

// One row serves both directions, so hex must be upper case: the encoder's output is compared
// exactly.
struct CodecRow {
  const char* reason;
  std::u16string text;
  std::string hex;
};

TEST(UCS2, EncodeAndDecodeAgreeOnTheTable) {
  const CodecRow rows[] = {
      {"ASCII", u"Hi", "00480069"},
      {"euro sign", u"\u20AC", "20AC"},
      {"line break", u"\r\n", "000D000A"},
      {"empty", u"", ""},
      {"surrogate pair as two groups", u"\U0001F600", "D83DDE00"},
      {"zero unit", std::u16string(1, u'\0'), "0000"},
      {"highest unit", u"\uFFFF", "FFFF"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    EXPECT_EQ(EncodeUCS2Hex(row.text), row.hex);
    EXPECT_EQ(DecodeUCS2Hex(row.hex), row.text);
  }
}

// Decoding goes in groups of four. An incomplete last group is dropped, so "0048006" gives only H,
// while a full group with a bad digit becomes one U+FFFD and the next group is still read:
// "CS2_0048" splits into CS2_ and 0048.
TEST(UCS2, DecodeHandlesCaseIncompleteGroupsAndBadDigits) {
  EXPECT_EQ(DecodeUCS2Hex("20ac"), u"\u20AC") << "lower case";
  EXPECT_EQ(DecodeUCS2Hex("004800"), u"H");
  EXPECT_EQ(DecodeUCS2Hex("0048006"), u"H");
  EXPECT_EQ(DecodeUCS2Hex("004"), u"");
  EXPECT_EQ(DecodeUCS2Hex("00G80069"), u"\uFFFDi") << "a group with a non-hex character";
  EXPECT_EQ(DecodeUCS2Hex("CS2_0048"), u"\uFFFD\u0048");
}

// The marker counts only at the very start and in upper case; any other text is widened byte by
// byte.
TEST(UCS2, DecodeMessageTextDecodesOnlyATextThatBeginsWithAMarker) {
  const struct {
    const char* reason;
    std::string in;
    std::u16string out;
  } rows[] = {
      {"underscore marker", "_UCS2_00480069", u"Hi"},
      {"section-sign marker",
       "\xA7UCS2\xA7"
       "00480069",
       u"Hi"},
      {"marker only", "_UCS2_", u""},
      {"plain text", "Hello", u"Hello"},
      {"Latin-1 widened", "caf\xE9", u"caf\u00E9"},
      {"marker inside a plain text", "Note_UCS2_0048", u"Note_UCS2_0048"},
      {"marker at the end", "see _UCS2_", u"see _UCS2_"},
      {"other case", "_ucs2_0048", u"_ucs2_0048"},
      {"empty", "", u""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    EXPECT_EQ(DecodeMessageText(row.in), row.out);
  }
}

}  // namespace
