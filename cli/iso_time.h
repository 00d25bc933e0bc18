#pragma once

// Wall-clock times as people and programs read them: ISO 8601, in UTC.

#include <chrono>
#include <string>

namespace talvo::cli {

// "2026-12-16T03:43:12.345Z": to the millisecond.
std::string IsoTimeMs(std::chrono::system_clock::time_point at = std::chrono::system_clock::now());

}  // namespace talvo::cli
