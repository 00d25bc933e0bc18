#pragma once

// Changing the case of ASCII letters, for protocol texts that are ASCII
// (receipt texts, message ids): inline, where std::toupper and
// std::tolower are a call a character into the locale. Header-only.

namespace talvo {

constexpr char LowerAscii(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

constexpr char UpperAscii(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

}  // namespace talvo
