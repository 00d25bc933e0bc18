// Fuzz target for reading trace lines back (talvo-sms replay reads files
// from anywhere): any line is either not a trace line or a PDU's octets.
// Written again, those octets make a line that reads back the same; only a
// bind's masked octets may differ from the first readings.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transport/smpp/smpp_pdu.h"
#include "transport/smpp/trace_line.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

bool isBind(const std::vector<std::uint8_t>& octets) {
  if (octets.size() < 8) return false;
  const std::uint32_t id = std::uint32_t{octets[4]} << 24 | std::uint32_t{octets[5]} << 16 |
                           std::uint32_t{octets[6]} << 8 | octets[7];
  return id == smpp::kBindTransmitter || id == smpp::kBindReceiver || id == smpp::kBindTransceiver;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  const auto read = smpp::ReadTraceLine(text);
  if (!read) return 0;
  const auto when = std::chrono::system_clock::time_point();
  const std::string again = smpp::TraceLine(when, read->Incoming, read->Session, read->Octets);
  const auto reread = smpp::ReadTraceLine(again);
  check(reread.has_value());
  check(reread->Incoming == read->Incoming);
  if (!isBind(read->Octets)) check(reread->Octets == read->Octets);
  // A bind's password is masked (and its length read from what is left):
  // after that, what is written is stable.
  const std::string third =
      smpp::TraceLine(when, reread->Incoming, reread->Session, reread->Octets);
  const auto thirdRead = smpp::ReadTraceLine(third);
  check(thirdRead.has_value());
  check(smpp::TraceLine(when, thirdRead->Incoming, thirdRead->Session, thirdRead->Octets) == third);
  return 0;
}
