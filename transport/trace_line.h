#pragma once

// One PDU as a trace line: when, which way, which session, the decoded
// fields and the octets in hex. A password is written as *** in both, so a
// trace can go to a provider's support desk as it is.

#include <chrono>
#include <cstdint>
#include <span>
#include <string>

namespace smpp {

std::string TraceLine(std::chrono::system_clock::time_point when, bool incoming,
                      const std::string& session, std::span<const std::uint8_t> octets);

}  // namespace smpp
