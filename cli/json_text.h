#pragma once

// Text as a JSON string literal (UTF-8, quoted and escaped).

#include <string>
#include <string_view>

namespace talvo::cli {

std::string JsonString(std::string_view utf8);

}  // namespace talvo::cli
