#pragma once

// Reading the SMSC's message ids, which SMSCs write in hex or in decimal,
// in either case and with or without leading zeros: wherever receipts are
// matched to messages.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace smpp {

// The value of id read in base (16 or 10), ignoring case and leading zeros;
// nothing when it is not such a number or does not fit 64 bits.
std::optional<std::uint64_t> IdNumber(std::string_view id, unsigned base);

// The id as compared: upper case, without leading zeros.
std::string CanonicalId(std::string_view id);

// The canonical forms a message id may take in a receipt: as given, then
// the hex form of its decimal value and the decimal form of its hex value
// (receipts of some SMSCs write the answer's id in the other base).
std::vector<std::string> CanonicalReadings(std::string_view id);

}  // namespace smpp
