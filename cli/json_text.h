#pragma once

// Text as a JSON string literal (UTF-8, quoted and escaped), and as HTML
// text (its markup characters escaped).

#include <string>
#include <string_view>

namespace talvo::cli {

std::string JsonString(std::string_view utf8);
std::string HtmlText(std::string_view text);

}  // namespace talvo::cli
