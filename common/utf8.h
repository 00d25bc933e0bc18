#pragma once

// Text between UTF-8 (consoles, files, arguments) and UTF-16 (the
// component's wide text). Malformed UTF-8 reads as U+FFFD; unpaired
// surrogates write as U+FFFD.

#include <optional>
#include <string>
#include <string_view>

namespace talvo {

namespace utf8_detail {

constexpr char32_t kReplacement = 0xFFFD;

inline void appendUtf16(std::u16string& out, char32_t c) {
  if (c < 0x10000) {
    out += static_cast<char16_t>(c);
  } else {
    c -= 0x10000;
    out += static_cast<char16_t>(0xD800 + (c >> 10));
    out += static_cast<char16_t>(0xDC00 + (c & 0x3FF));
  }
}

}  // namespace utf8_detail

namespace utf8_detail {

// The character that starts at text[i] and how many bytes it takes, or
// nothing when the bytes there are no UTF-8 character.
struct Decoded {
  char32_t Char;
  std::size_t Length;
};
inline std::optional<Decoded> decodeAt(std::string_view text, std::size_t i) {
  const auto lead = static_cast<unsigned char>(text[i]);
  const int length = lead < 0x80           ? 1
                     : (lead >> 5) == 0x6  ? 2
                     : (lead >> 4) == 0xE  ? 3
                     : (lead >> 3) == 0x1E ? 4
                                           : 0;
  if (length == 0 || i + length > text.size()) return std::nullopt;
  char32_t c = length == 1 ? lead : lead & (0x7F >> length);
  for (int k = 1; k < length; ++k) {
    const auto next = static_cast<unsigned char>(text[i + k]);
    if ((next & 0xC0) != 0x80) return std::nullopt;
    c = (c << 6) | (next & 0x3F);
  }
  static constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
  if (c < kLeast[length] || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return std::nullopt;
  return Decoded{c, static_cast<std::size_t>(length)};
}

}  // namespace utf8_detail

// Where text stops being UTF-8 (the offset of the first byte that is no
// part of a character), or npos when all of it is.
inline std::size_t Utf8ErrorAt(std::string_view text) {
  for (std::size_t i = 0; i < text.size();) {
    const auto decoded = utf8_detail::decodeAt(text, i);
    if (!decoded) return i;
    i += decoded->Length;
  }
  return std::string_view::npos;
}

inline std::u16string FromUtf8(std::string_view text) {
  std::u16string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size();) {
    if (const auto decoded = utf8_detail::decodeAt(text, i)) {
      utf8_detail::appendUtf16(out, decoded->Char);
      i += decoded->Length;
    } else {
      out += static_cast<char16_t>(utf8_detail::kReplacement);
      ++i;
    }
  }
  return out;
}

inline std::string ToUtf8(std::u16string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size() && text[i + 1] >= 0xDC00 &&
        text[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      c = utf8_detail::kReplacement;
    }
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else if (c < 0x800) {
      out += static_cast<char>(0xC0 | (c >> 6));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
      out += static_cast<char>(0xE0 | (c >> 12));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (c >> 18));
      out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

}  // namespace talvo
