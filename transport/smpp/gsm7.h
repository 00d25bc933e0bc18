#pragma once

// The GSM 03.38 default alphabet with its extension table, one septet per
// octet (unpacked), as SMPP carries it with data_coding 0.

#include <optional>
#include <string>
#include <string_view>

namespace smpp {

inline constexpr char kGsmEscape = 0x1B;

// The septets of text, an extension character as the escape and its code;
// nothing when some character has no GSM code.
std::optional<std::string> EncodeGsm7(std::u16string_view text);

// The septets text takes, an escape and its code counting two; nothing when
// some character has no GSM code. Allocates nothing.
std::optional<std::size_t> Gsm7Length(std::u16string_view text);

// Septets back to text; an escape before a code the extension table lacks
// reads as a space, and a septet above 0x7F as "?".
std::u16string DecodeGsm7(std::string_view septets);

}  // namespace smpp
