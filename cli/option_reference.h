#pragma once

// Every transport option as a user reads of it: its key, unit, default,
// range and meaning. The range is not written here but asked of the
// library's own reading of the option (the error it gives a value it
// cannot use), so that it cannot drift from what is checked; `talvo-sms
// options` prints this, and talvo.conf(5) holds its --roff form.

#include <iosfwd>
#include <string>
#include <vector>

namespace talvo::cli {

struct OptionDoc {
  const char* Key;
  const char* Unit;          // "ms", "requests"; empty for words and text
  const char* DefaultValue;  // a value of the option; empty when the default is none
  const char* DefaultText;   // the default in words when DefaultValue is empty
  const char* Form;          // what a text option holds, when its reading does not say
  const char* Meaning;
};

// Every option, in the order a reader meets them.
const std::vector<OptionDoc>& OptionDocs();

// The values the library takes for key, in its own words: "1..1000",
// "one of trx, tx, rx, tx+rx", "at most 20 characters", or the option's
// Form.
std::string OptionRange(const OptionDoc& doc);

// The closest key to a mistyped one ("windw": "window"), or empty.
std::string NearestOptionKey(const std::string& key);

// What to add to an error that names an unknown option (its nearest key,
// and where every key is listed); empty for any other error.
std::string UnknownOptionHint(const std::string& error);

// As a table for people, one key a line for scripts, or as man page items.
enum class OptionsForm { Table, Keys, Roff };
void PrintOptions(std::ostream& out, OptionsForm form);

}  // namespace talvo::cli
