#pragma once

// A message whose fate nobody here can know (the engine may have taken it,
// or not) is told as an error naming it, never as a refusal: a user who
// read "rejected" would send it again. The text is made and read here, so
// that whoever tells it and whoever counts it agree.

#include <string>
#include <string_view>

namespace talvo {

inline constexpr std::string_view kUnknownOutcomeHead = "The outcome of SMS ID ";
inline constexpr std::string_view kUnknownOutcomeTail = " is unknown: ";

// "The outcome of SMS ID 42 is unknown: why".
inline std::string UnknownOutcomeText(std::string_view smsId, std::string_view why) {
  std::string text(kUnknownOutcomeHead);
  text.append(smsId).append(kUnknownOutcomeTail).append(why);
  return text;
}

// The SMS id such a text names; empty for any other text.
inline std::string_view UnknownOutcomeSmsId(std::string_view text) {
  if (!text.starts_with(kUnknownOutcomeHead)) return {};
  const auto end = text.find(kUnknownOutcomeTail, kUnknownOutcomeHead.size());
  if (end == std::string_view::npos) return {};
  return text.substr(kUnknownOutcomeHead.size(), end - kUnknownOutcomeHead.size());
}

}  // namespace talvo
