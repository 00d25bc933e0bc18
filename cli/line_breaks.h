#pragma once

// Line breaks in a text that goes out as 8-bit are removed, as the window's
// component removes them from such a text; --keep-line-breaks sends it as
// UCS-2 instead, where they stay. send and inspect decide alike, so that
// inspect shows what send sends.

#include <string>
#include <string_view>

namespace talvo::cli {

// What becomes of a text's line breaks.
enum class LineBreaks { None, Removed, KeptAsUcs2, KeptInUcs2 };

LineBreaks LineBreaksOf(std::u16string_view text, bool keep);

// The text as it goes out: without CR and LF when they are removed.
std::u16string AsSent(std::u16string_view text, LineBreaks breaks);

// Said once on standard error when they are removed.
void TellLineBreaksRemoved();
inline constexpr const char* kLineBreaksRemoved =
    "line breaks were removed, as from every text sent in 8 bits (--keep-line-breaks sends it as "
    "UCS-2, where they stay)";

}  // namespace talvo::cli
