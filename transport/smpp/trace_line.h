#pragma once

// One PDU as a trace line: when, which way, which session, the decoded
// fields and the octets in hex. A password is written as *** in both, so a
// trace can go to a provider's support desk as it is.

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace smpp {

std::string TraceLine(std::chrono::system_clock::time_point when, bool incoming,
                      const std::string& session, std::span<const std::uint8_t> octets);

// A trace line read back: which way, which session, and the PDU's octets.
// A bind's masked password comes back empty (its length fixed to match).
struct TracedPdu {
  bool Incoming = false;
  std::string Session;
  std::vector<std::uint8_t> Octets;
};

// Nothing when the line is not a trace line (a blank line, another text).
std::optional<TracedPdu> ReadTraceLine(std::string_view line);

}  // namespace smpp
