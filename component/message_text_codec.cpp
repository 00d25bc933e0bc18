/*
 * Converts message text between UTF-16 and the 8-bit strings that carry it, keeping no state. For
 * sending, NeedsUCS2 tells whether hex is required and EncodeUCS2Hex writes the digits without a
 * marker, which the caller must add. For receiving, DecodeMessageText uses the marker to choose
 * between DecodeUCS2Hex and plain widening.
 */
#include "component/message_text_codec.h"

#include "common/digits.h"
#include "platform/winapi/winapi.h"

namespace talvo {

std::string PadLeftZeros(const std::string& S, std::int32_t Width) {
  // Width is tested first because a negative one would become huge in the cast.
  if (Width <= 0 || S.size() >= static_cast<std::size_t>(Width)) return S;
  return std::string(static_cast<std::size_t>(Width) - S.size(), '0') + S;
}

char HexDigit(std::int32_t V) { return static_cast<char>(V < 10 ? 48 + V : 65 + V - 10); }

std::string IntToHexStr(std::int32_t V) {
  if (V < 0) return {};
  if (V == 0) return "0";
  std::string digits;
  // Remainders come lowest digit first, hence the insertion at the front: 300 gives C, 2, 1 and so
  // "12C".
  for (; V > 0; V /= 16) digits.insert(digits.begin(), HexDigit(V % 16));
  return digits;
}

std::int32_t HexDigitValue(char C) { return DigitValue(C); }

bool NeedsUCS2(std::u16string_view W) {
  for (const char16_t unit : W) {
    if (unit > 0xFF) return true;
  }
  return false;
}

std::string EncodeUCS2Hex(std::u16string_view W) {
  // Fixed width keeps leading zeros: "A" becomes "0041".
  std::string hex(W.size() * 4, '0');
  for (std::size_t i = 0; i < W.size(); ++i) {
    const unsigned unit = W[i];
    hex[4 * i] = HexDigit(static_cast<std::int32_t>(unit >> 12));
    hex[4 * i + 1] = HexDigit(static_cast<std::int32_t>((unit >> 8) & 0xF));
    hex[4 * i + 2] = HexDigit(static_cast<std::int32_t>((unit >> 4) & 0xF));
    hex[4 * i + 3] = HexDigit(static_cast<std::int32_t>(unit & 0xF));
  }
  return hex;
}

std::u16string DecodeUCS2Hex(std::string_view S) {
  std::u16string text;
  text.reserve(S.size() / 4);
  for (std::size_t i = 0; i + 4 <= S.size(); i += 4) {
    unsigned unit = 0;
    bool valid = true;
    for (std::size_t k = 0; k < 4; ++k) {
      const std::int32_t digit = HexDigitValue(S[i + k]);
      valid = valid && digit >= 0;
      unit = unit * 16 + static_cast<unsigned>(digit & 0xF);
    }
    // A bad group still yields one unit, so those after it keep their positions.
    text.push_back(valid ? static_cast<char16_t>(unit) : u'\uFFFD');
  }
  return text;
}

bool HasUCS2Marker(std::string_view S) {
  return S.starts_with(kUCS2Marker) || S.starts_with(kUCS2AltMarker);
}

std::u16string DecodeMessageText(const std::string& S) {
  const std::string_view text(S);
  if (HasUCS2Marker(text)) {
    // Both markers are six bytes long, so one size serves either.
    return DecodeUCS2Hex(text.substr(kUCS2Marker.size()));
  }
  return winapi::WidenAnsi(text);
}

}  // namespace talvo
