/*
 * Rewrites text one UTF-16 unit at a time, each control character becoming a printable ASCII
 * escape.
 */
#include "cli/visible_text.h"

#include <algorithm>
#include <cstdio>

namespace talvo::cli {
namespace {

// Surrogates lie far above 0x9F, so testing single units never splits a pair.
bool isControl(char16_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

}  // namespace

std::u16string EscapeControls(std::u16string_view text) {
  if (std::none_of(text.begin(), text.end(), isControl)) return std::u16string(text);
  std::u16string out;
  out.reserve(text.size() + 8);
  for (const char16_t c : text) {
    if (!isControl(c)) {
      out += c;
      continue;
    }
    char escaped[8];
    switch (c) {
      case u'\n':
        std::snprintf(escaped, sizeof escaped, "\\n");
        break;
      case u'\r':
        std::snprintf(escaped, sizeof escaped, "\\r");
        break;
      case u'\t':
        std::snprintf(escaped, sizeof escaped, "\\t");
        break;
      default:
        std::snprintf(escaped, sizeof escaped, c < 0x80 ? "\\x%02x" : "\\u%04x",
                      static_cast<unsigned>(c));
        break;
    }
    for (const char* p = escaped; *p; ++p) out += static_cast<char16_t>(*p);
  }
  return out;
}

}  // namespace talvo::cli
