/*
 * Compares the results of two pure conversions of message ids with fixed expectations. IdNumber
 * reads digits in the given base and yields nullopt for text that is empty, holds a foreign
 * character or exceeds 64 bits.
 */
#include "transport/smpp/message_ids.h"

#include <gtest/gtest.h>

#include <limits>

namespace {

// 2^64 - 1, or 18446744073709551615; the next number up must give nullopt, not wrap round to 0.
constexpr auto kMax = std::numeric_limits<std::uint64_t>::max();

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
      {"leading zeros do not overflow", "000000000000000000000001", 10, 1},
      {"a letter in decimal", "12a", 10, std::nullopt},
      {"empty", "", 16, std::nullopt},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(smpp::IdNumber(row.id, row.base), row.value) << row.why;
  }
}

TEST(MessageIds, CanonicalIdsAreUpperCaseWithoutLeadingZeros) {
  EXPECT_EQ(smpp::CanonicalId("00abC9"), "ABC9");
  // An id of zeros alone is stripped to nothing; no last zero is kept.
  EXPECT_EQ(smpp::CanonicalId("000"), "");
  EXPECT_EQ(smpp::CanonicalId("x-y_z"), "X-Y_Z");
}

}  // namespace
