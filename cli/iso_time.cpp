/*
 * Formats a time in UTC by splitting it into whole seconds for the calendar fields and a remainder
 * for the milliseconds.
 */
#include "cli/iso_time.h"

#include <cstdio>
#include <ctime>

namespace talvo::cli {

std::string IsoTimeMs(std::chrono::system_clock::time_point at) {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(at.time_since_epoch());
  // 12345 ms gives 12 s here and ".345" below.
  const std::time_t seconds = static_cast<std::time_t>(ms.count() / 1000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
  char text[48];
  std::snprintf(text, sizeof text, "%s.%03dZ", date, static_cast<int>(ms.count() % 1000));
  return text;
}

}  // namespace talvo::cli
