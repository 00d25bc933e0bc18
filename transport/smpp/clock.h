#pragma once

// The one clock the protocol core runs on. Nothing here reads it: the
// caller passes the time into every call, so tests move it by hand.

#include <chrono>

namespace smpp {

using Clock = std::chrono::steady_clock;

}  // namespace smpp
