/*
 * Converts between UTF-16 text and GSM septets held one to a char, and counts the septets a text
 * needs. Decoding indexes the default alphabet directly; encoding and counting use a reverse table
 * derived from it, then search the short extension list. A character in neither table makes
 * encoding and counting give up, while decoding substitutes and carries on. Length and encoding
 * must accept the same characters, or a computed length would not match the encoded text.
 */
#include "transport/smpp/gsm7.h"

#include <array>

namespace smpp {
namespace {

// GSM 03.38, 6.2.1: the default alphabet; 0x1B is the escape to the
// extension table.
constexpr char16_t kDefault[128] = {
    u'@',      u'\u00A3', u'$',      u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC',
    u'\u00F2', u'\u00C7', u'\n',     u'\u00D8', u'\u00F8', u'\r',     u'\u00C5', u'\u00E5',
    u'\u0394', u'_',      u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',
    u'\u03A3', u'\u0398', u'\u039E', u'\x1B',   u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9',
    u' ',      u'!',      u'"',      u'#',      u'\u00A4', u'%',      u'&',      u'\'',
    u'(',      u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',
    u'0',      u'1',      u'2',      u'3',      u'4',      u'5',      u'6',      u'7',
    u'8',      u'9',      u':',      u';',      u'<',      u'=',      u'>',      u'?',
    u'\u00A1', u'A',      u'B',      u'C',      u'D',      u'E',      u'F',      u'G',
    u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',
    u'P',      u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',
    u'X',      u'Y',      u'Z',      u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7',
    u'\u00BF', u'a',      u'b',      u'c',      u'd',      u'e',      u'f',      u'g',
    u'h',      u'i',      u'j',      u'k',      u'l',      u'm',      u'n',      u'o',
    u'p',      u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w',
    u'x',      u'y',      u'z',      u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0',
};

struct Extension {
  char code;
  char16_t character;
};

// GSM 03.38, 6.2.1.1: the extension table.
constexpr Extension kExtension[] = {
    {0x0A, u'\f'}, {0x14, u'^'}, {0x28, u'{'}, {0x29, u'}'}, {0x2F, u'\\'},
    {0x3C, u'['},  {0x3D, u'~'}, {0x3E, u']'}, {0x40, u'|'}, {0x65, u'\u20AC'},
};

// Septet + 1 for each character that has a default-alphabet code (0: none).
struct ReverseTable {
  // One entry for each char16_t value, so a look-up needs no range check. Surrogates have no
  // entry, so a character beyond U+FFFF cannot be encoded.
  std::array<unsigned char, 0x10000> septet{};
  constexpr ReverseTable() {
    for (int i = 0; i < 128; ++i) {
      // Stored plus one because septet 0 is a real code: '@' is kept as 1. The escape is left out,
      // so U+001B in a text is refused instead of starting an extension pair.
      if (i != 0x1B) septet[kDefault[i]] = static_cast<unsigned char>(i + 1);
    }
  }
};

const ReverseTable& reverse() {
  static const ReverseTable table;
  return table;
}

bool inExtension(char16_t c) {
  for (const auto& e : kExtension) {
    if (e.character == c) return true;
  }
  return false;
}

}  // namespace

std::optional<std::size_t> Gsm7Length(std::u16string_view text) {
  const ReverseTable& table = reverse();
  std::size_t septets = 0;
  for (const char16_t c : text) {
    if (table.septet[c]) {
      ++septets;
    } else if (inExtension(c)) {
      // The escape and its code: "a" with a euro sign takes 1 + 2 = 3.
      septets += 2;
    } else {
      return std::nullopt;
    }
  }
  return septets;
}

std::optional<std::string> EncodeGsm7(std::u16string_view text) {
  const ReverseTable& table = reverse();
  std::string septets;
  septets.reserve(text.size());
  for (const char16_t c : text) {
    if (const unsigned char s = table.septet[c]) {
      septets += static_cast<char>(s - 1);
      continue;
    }
    bool found = false;
    for (const auto& e : kExtension) {
      if (e.character == c) {
        // The euro sign goes out as 0x1B 0x65.
        septets += kGsmEscape;
        septets += e.code;
        found = true;
        break;
      }
    }
    if (!found) return std::nullopt;
  }
  return septets;
}

std::u16string DecodeGsm7(std::string_view septets) {
  std::u16string text;
  text.reserve(septets.size());
  for (std::size_t i = 0; i < septets.size(); ++i) {
    const auto s = static_cast<unsigned char>(septets[i]);
    // Tested first because kDefault has only 128 entries; the unsigned cast above keeps a high
    // octet from becoming a negative index.
    if (s > 0x7F) {
      text += u'?';
    } else if (s == 0x1B) {
      if (i + 1 == septets.size()) break;  // a dangling escape at the end
      // Stepping over the code here keeps it from being read again as a default character: 0x1B
      // 0x65 gives the euro sign alone, without an "e" after it.
      const char code = septets[++i];
      char16_t c = u' ';
      for (const auto& e : kExtension) {
        if (e.code == code) c = e.character;
      }
      text += c;
    } else {
      text += kDefault[s];
    }
  }
  return text;
}

}  // namespace smpp
