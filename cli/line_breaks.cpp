#include "cli/line_breaks.h"

#include <algorithm>
#include <iostream>

namespace talvo::cli {

LineBreaks LineBreaksOf(std::u16string_view text, bool keep) {
  const bool breaks =
      std::any_of(text.begin(), text.end(), [](char16_t c) { return c == u'\r' || c == u'\n'; });
  if (!breaks) return LineBreaks::None;
  // Beyond Latin-1, the text goes as UCS-2 anyway, line breaks and all.
  if (std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; })) {
    // The keep flag is not consulted: the breaks survive with or without it.
    return LineBreaks::KeptInUcs2;
  }
  return keep ? LineBreaks::KeptAsUcs2 : LineBreaks::Removed;
}

// Nothing takes the place of a removed break: "a\r\nb" becomes "ab".
std::u16string AsSent(std::u16string_view text, LineBreaks breaks) {
  std::u16string out(text);
  if (breaks == LineBreaks::Removed) {
    std::erase_if(out, [](char16_t c) { return c == u'\r' || c == u'\n'; });
  }
  return out;
}

void TellLineBreaksRemoved() { std::cerr << "talvo-sms: " << kLineBreaksRemoved << "\n"; }

}  // namespace talvo::cli
