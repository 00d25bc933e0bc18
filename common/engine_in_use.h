#pragma once

// Which message engine a session uses, when the settings name several: told
// as a note before each attempt, so that whoever tells the connection's
// story names the engine it is on. The texts are made and read here, so that
// whoever tells them and whoever reads them agree.

#include <cstddef>
#include <string>
#include <string_view>

namespace talvo {

inline constexpr std::string_view kEngineInUse = "Message engine in use: ";

// "Message engine in use: 127.0.0.1:2776 (2 of 3)".
inline std::string EngineInUseText(std::string_view address, std::size_t number,
                                   std::size_t count) {
  return std::string(kEngineInUse)
      .append(address)
      .append(" (")
      .append(std::to_string(number))
      .append(" of ")
      .append(std::to_string(count))
      .append(")");
}

// The address such a text names; empty for any other text.
inline std::string_view EngineInUseAddress(std::string_view text) {
  if (!text.starts_with(kEngineInUse)) return {};
  const auto end = text.find(" (", kEngineInUse.size());
  if (end == std::string_view::npos) return {};
  return text.substr(kEngineInUse.size(), end - kEngineInUse.size());
}

}  // namespace talvo
