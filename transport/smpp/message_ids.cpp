/*
 * Reads message ids as numbers and rewrites them in the forms under which receipts and answers are
 * compared. ReadIdValues gives an id's hex and decimal values, InOtherBase swaps them, and
 * CanonicalReadings prints the swapped values, so both sides meet as equal texts.
 */
#include "transport/smpp/message_ids.h"

#include <algorithm>
#include <cstdio>

#include "common/ascii.h"
#include "common/digits.h"

namespace smpp {
namespace {

// value * base + digit; false when it does not fit. Overflow is checked by
// the multiply and add themselves: a division a character cost more than
// the rest of the reading.
bool appendDigit(std::uint64_t& value, unsigned base, int digit) {
  return !__builtin_mul_overflow(value, base, &value) &&
         !__builtin_add_overflow(value, static_cast<unsigned>(digit), &value);
}

}  // namespace

std::optional<std::uint64_t> IdNumber(std::string_view id, unsigned base) {
  if (id.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : id) {
    const int d = talvo::DigitValue(c, base);
    if (d < 0 || !appendDigit(value, base, d)) return std::nullopt;
  }
  return value;
}

IdValues ReadIdValues(std::string_view id) {
  if (id.empty()) return {};
  std::uint64_t hex = 0, decimal = 0;
  bool hexFits = true, decimalFits = true;
  for (const char c : id) {
    const int d = talvo::DigitValue(c, 16);
    if (d < 0) return {};  // decimal digits are hex digits too
    // Once a base has overflowed its flag stays false and its value is no longer used; the other
    // base goes on alone.
    hexFits = hexFits && appendDigit(hex, 16, d);
    decimalFits = decimalFits && d < 10 && appendDigit(decimal, 10, d);
  }
  IdValues values;
  if (hexFits) values.Hex = hex;
  if (decimalFits) values.Decimal = decimal;
  return values;
}

std::string CanonicalId(std::string_view id) {
  // An id of zeros alone finds no other character, so min turns npos into the size and the result
  // is empty.
  const std::size_t first = std::min(id.find_first_not_of('0'), id.size());
  std::string out(id.substr(first));
  std::transform(out.begin(), out.end(), out.begin(), talvo::UpperAscii);
  return out;
}

std::vector<std::string> CanonicalReadings(std::string_view id, ReceiptIds ids) {
  std::vector<std::string> out;
  if (ids != ReceiptIds::OtherBase) out.push_back(CanonicalId(id));
  if (ids == ReceiptIds::AsGiven) return out;
  // "26" is 38 as hex and 26 as decimal, so its readings are "26", "1A" and "38". "1A" has no
  // decimal value and gives only "1A" and "26".
  const IdValues other = InOtherBase(ReadIdValues(id));
  char text[24];
  if (other.Hex) {
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(*other.Hex));
    out.push_back(CanonicalId(text));
  }
  if (other.Decimal) {
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(*other.Decimal));
    out.push_back(CanonicalId(text));
  }
  return out;
}

}  // namespace smpp
