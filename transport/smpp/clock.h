#pragma once

// The one clock the protocol core runs on. Nothing here reads it: the
// caller passes the time into every call, so tests move it by hand.

#include <chrono>
#include <string>

namespace smpp {

using Clock = std::chrono::steady_clock;

// A setting's time as the user wrote it: "30 s", or "250 ms" when it is not
// whole seconds.
inline std::string DurationText(std::chrono::milliseconds d) {
  const auto ms = d.count();
  if (ms % 1000 == 0) return std::to_string(ms / 1000) + " s";
  return std::to_string(ms) + " ms";
}

}  // namespace smpp
