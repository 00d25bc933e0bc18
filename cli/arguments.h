#pragma once

// A sub-command's arguments: positional words and "--name value" options
// (some names are flags without a value). What every sub-command takes:
// --set key=value (any transport option, repeatable), --password-file FILE,
// --help.

#include <chrono>
#include <map>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

namespace talvo::cli {

class EUsage : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Arguments {
  std::vector<std::string> Positional;
  std::map<std::string, std::vector<std::string>> Options;  // flags hold one ""

  bool Has(const std::string& name) const { return Options.count(name) != 0; }
  // The last value given, or fallback.
  std::string Get(const std::string& name, const std::string& fallback = "") const;
};

// Reads argv[first..]; an option not in valued or flags is a usage error,
// and so is a word that begins with '-' (but "-" itself) before a "--",
// after which every word is positional. A command that takes --set or
// --password-file takes --config FILE too.
Arguments ParseArguments(int argc, char** argv, int first, const std::set<std::string>& valued,
                         const std::set<std::string>& flags);

// A message text as given: the word itself, or with "-" standard input
// (its last line breaks taken off). Text that is not UTF-8 is refused, as
// it would go out with U+FFFD in its place.
std::string ReadText(const std::string& word);

// "250ms", "30s", "2m", "1h"; a bare number is seconds.
// zeroAllowed: "0s" means none (a wait that may be skipped).
std::chrono::milliseconds ParseDuration(const std::string& option, const std::string& text,
                                        bool zeroAllowed = false);
// A whole number from min to max.
long long ParseNumber(const std::string& option, const std::string& text, long long min,
                      long long max);

// Hands the common options to the component and the library before it is
// made: --set options are added to TALVO_SMPP_OPTIONS (after what it holds,
// so they win), --password-file's first line (standard input's for "-")
// becomes TALVO_USER_PASSWORD, and --config FILE becomes TALVO_CONFIG.
// Throws EUsage on a malformed --set or an unreadable file.
void ApplyCommonOptions(const Arguments& args);

}  // namespace talvo::cli
