#pragma once

// Console text is UTF-8; the component speaks UTF-16.

#include <string>
#include <string_view>

namespace talvo::cli {

// Malformed sequences read as U+FFFD.
std::u16string FromUtf8(std::string_view text);
// Unpaired surrogates write as U+FFFD.
std::string ToUtf8(std::u16string_view text);

}  // namespace talvo::cli
