#pragma once

// The message text codec: a body that needs characters beyond the 8-bit
// range travels as the marker "_UCS2_" followed by four hexadecimal digits
// per UTF-16 code unit. The receiving side also accepts the marker "§UCS2§"
// (bytes A7 "UCS2" A7).

#include <cstdint>
#include <string>
#include <string_view>

namespace talvo {

inline constexpr std::string_view kUCS2Marker = "_UCS2_";
inline constexpr std::string_view kUCS2AltMarker = "\xA7UCS2\xA7";

// Prepends "0" until S is Width long; a longer S is returned unchanged.
std::string PadLeftZeros(const std::string& S, std::int32_t Width);
// "0".."9", "A".."F" for 0..15.
char HexDigit(std::int32_t V);
// Upper-case hex without leading zeros; "0" for 0; empty for a negative V.
std::string IntToHexStr(std::int32_t V);
// 0..15 for "0".."9", "A".."F" and "a".."f"; -1 for any other character.
std::int32_t HexDigitValue(char C);
// True when some UTF-16 code unit of W is above 0xFF.
bool NeedsUCS2(std::u16string_view W);
// Four upper-case hex digits per UTF-16 code unit.
std::string EncodeUCS2Hex(std::u16string_view W);
// One code unit per complete group of four characters; one to three trailing
// characters give nothing. A group with a character that is not a hex digit
// gives U+FFFD.
std::u16string DecodeUCS2Hex(std::string_view S);
// True when S begins with either marker.
bool HasUCS2Marker(std::string_view S);
// A text that begins with either marker is decoded as UCS-2 hex; any other
// text is widened unchanged.
std::u16string DecodeMessageText(const std::string& S);

}  // namespace talvo
