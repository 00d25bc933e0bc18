#pragma once

// A plain story line may carry what an engine or a phone wrote: its
// control characters are shown escaped, so that an SMS cannot move the
// cursor, recolour or clear the operator's terminal, or fake a line.

#include <string>
#include <string_view>

namespace talvo::cli {

// C0 controls, DEL and C1 controls escaped: "\n", "\r", "\t", "\x1b",
// "\x7f", "\u009b"; everything else as it is.
std::u16string EscapeControls(std::u16string_view text);

}  // namespace talvo::cli
