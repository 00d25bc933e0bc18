/*
 * Reads message ids as 64-bit numbers and brings them to one comparable spelling.
 * CanonicalReadings passes the id itself and both base conversions through CanonicalId, so the
 * results can be compared as plain strings.
 */
#include "transport/smpp/message_ids.h"

#include <algorithm>
#include <cstdio>

#include "common/ascii.h"
#include "common/digits.h"

namespace smpp {

std::optional<std::uint64_t> IdNumber(std::string_view id, unsigned base) {
  if (id.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : id) {
    const int d = talvo::DigitValue(c, base);
    if (d < 0) return std::nullopt;
    // Overflow checked by the multiply and add themselves: a division a
    // character cost more than the rest of the reading.
    if (__builtin_mul_overflow(value, base, &value) ||
        __builtin_add_overflow(value, static_cast<unsigned>(d), &value)) {
      return std::nullopt;
    }
  }
  return value;
}

std::string CanonicalId(std::string_view id) {
  // An id made only of zeros gives npos, which min turns into the size, so substr returns an empty
  // string instead of throwing.
  const std::size_t first = std::min(id.find_first_not_of('0'), id.size());
  std::string out(id.substr(first));
  std::transform(out.begin(), out.end(), out.begin(), talvo::UpperAscii);
  return out;
}

// "10" gives "10", "A" and "16". A reading that fails is left out, and equal readings are not
// merged.
std::vector<std::string> CanonicalReadings(std::string_view id) {
  std::vector<std::string> out{CanonicalId(id)};
  char text[24];
  if (const auto dec = IdNumber(id, 10)) {
    std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(*dec));
    out.push_back(CanonicalId(text));
  }
  if (const auto hex = IdNumber(id, 16)) {
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(*hex));
    out.push_back(CanonicalId(text));
  }
  return out;
}

}  // namespace smpp
