/*
 * Checks how message ids are compared when an SMSC may write the same id in decimal in one place
 * and in hex in another. Ids are read as numbers of up to 64 bits or brought to a canonical text,
 * and a receipt's id is matched to an answer's through either form. The tables hold both forms to
 * the same verdicts, so a change to one reading has to be made in the other too.
 */
#include "transport/smpp/message_ids.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <limits>

namespace {

using smpp::ReceiptIds;

constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

// IdNumber, and ReadIdValues's reading in the same base: one pass must read
// what each base reads on its own.
TEST(MessageIds, IdNumbersUpTo64BitsAndNothingBeyond) {
  const struct {
    const char* why;
    const char* id;
    unsigned base;
    std::optional<std::uint64_t> value;
  } rows[] = {
      {"decimal", "0042", 10, 42},
      {"hex in either case", "aB", 16, 0xAB},
      {"the largest decimal", "18446744073709551615", 10, kMax},
      {"one past it", "18446744073709551616", 10, std::nullopt},
      {"far past it", "99999999999999999999", 10, std::nullopt},
      {"the largest hex", "FFFFFFFFFFFFFFFF", 16, kMax},
      {"seventeen hex digits", "10000000000000000", 16, std::nullopt},
      {"twenty digits, too many for hex", "12345678901234567890", 16, std::nullopt},
      {"the same twenty in decimal", "12345678901234567890", 10, 12345678901234567890ULL},
      {"leading zeros do not overflow", "000000000000000000000001", 10, 1},
      {"a letter in decimal", "12a", 10, std::nullopt},
      {"no hex digit", "12x", 16, std::nullopt},
      {"empty", "", 16, std::nullopt},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(smpp::IdNumber(row.id, row.base), row.value);
    const smpp::IdValues values = smpp::ReadIdValues(row.id);
    // ReadIdValues fills both bases at once, and only the row's own is compared: "0042" is 42 in
    // decimal but also a valid hex number.
    EXPECT_EQ(row.base == 16 ? values.Hex : values.Decimal, row.value);
  }
}

TEST(MessageIds, CanonicalIdsAreUpperCaseWithoutLeadingZeros) {
  EXPECT_EQ(smpp::CanonicalId("00abC9"), "ABC9");
  // Not even one zero is kept, so an id of zeros alone becomes the empty text.
  EXPECT_EQ(smpp::CanonicalId("000"), "");
  EXPECT_EQ(smpp::CanonicalId("x-y_z"), "X-Y_Z");
}

// Which answers a receipt's id names, as given and in the other base, read
// the two ways the code reads it: as texts (the stores) and as numbers (the
// tracker). Both must say the same, either way round.
TEST(MessageIds, AReceiptNamesTheSameAnswersAsTextAndAsNumbers) {
  const struct {
    const char* why;
    const char* receipt;
    const char* answer;
    bool asGiven;
    // True when one id read as decimal equals the other read as hex: "10" and "16" match because
    // hex 10 is 16.
    bool otherBase;
  } rows[] = {
      {"the hex answer's value in decimal", "10", "A", false, true},
      {"the decimal answer's value in hex", "A", "10", false, true},
      {"digits read as hex: a decimal answer", "10", "16", false, true},
      {"the same digits", "10", "10", true, false},
      {"one digit reads alike in both bases", "5", "5", true, true},
      {"case and leading zeros", "0001a", "1A", true, false},
      {"no number", "msg-1", "MSG-1", true, false},
      {"the largest value, too long in decimal to read as hex", "18446744073709551615",
       "FFFFFFFFFFFFFFFF", false, true},
      {"the other way round", "FFFFFFFFFFFFFFFF", "18446744073709551615", false, true},
      {"beyond 64 bits: no other reading", "18446744073709551616", "10000000000000000", false,
       false},
      {"different values", "11", "A", false, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    for (const auto& [id, other] :
         {std::pair{row.receipt, row.answer}, {row.answer, row.receipt}}) {
      SCOPED_TRACE(std::string(id) + " naming " + other);
      for (const ReceiptIds ids : {ReceiptIds::Learn, ReceiptIds::AsGiven, ReceiptIds::OtherBase}) {
        SCOPED_TRACE(static_cast<int>(ids));
        // Learn accepts either relation; AsGiven and OtherBase each leave one out.
        const bool names = (ids != ReceiptIds::OtherBase && row.asGiven) ||
                           (ids != ReceiptIds::AsGiven && row.otherBase);
        const auto readings = smpp::CanonicalReadings(id, ids);
        EXPECT_EQ(std::ranges::count(readings, smpp::CanonicalId(other)) > 0, names);
      }
      const smpp::IdValues swapped = smpp::InOtherBase(smpp::ReadIdValues(id));
      const smpp::IdValues answer = smpp::ReadIdValues(other);
      // Two empty optionals compare equal, so without the check for a value "msg-1" and "MSG-1",
      // which are no numbers, would count as a match in the other base.
      EXPECT_EQ((swapped.Hex && swapped.Hex == answer.Hex) ||
                    (swapped.Decimal && swapped.Decimal == answer.Decimal),
                row.otherBase);
    }
  }
}

TEST(MessageIds, ReadingsComeAsGivenFirstThenInTheOtherBase) {
  // The given text without its zeros comes first, then decimal 10 written in hex, "A", then hex 10
  // written in decimal, "16".
  EXPECT_EQ(smpp::CanonicalReadings("0010"), (std::vector<std::string>{"10", "A", "16"}));
  EXPECT_EQ(smpp::CanonicalReadings("0010", ReceiptIds::AsGiven), std::vector<std::string>{"10"});
  EXPECT_EQ(smpp::CanonicalReadings("0010", ReceiptIds::OtherBase),
            (std::vector<std::string>{"A", "16"}));
  // "1a" is no decimal number, so only its hex value is left to rewrite: 16 + 10 = 26.
  EXPECT_EQ(smpp::CanonicalReadings("1a", ReceiptIds::OtherBase), std::vector<std::string>{"26"});
  EXPECT_TRUE(smpp::CanonicalReadings("msg-1", ReceiptIds::OtherBase).empty())
      << "text has no other base";
}

}  // namespace
