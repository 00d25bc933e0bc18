#pragma once

// A table of transport options, each key with its range, its words or its
// text rule. The core's options and the library's own (transport/io) are two
// such tables read by these same rules, so that every option is refused in
// the same words wherever it is defined.

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "transport/smpp/session_settings.h"

namespace smpp {

// Built by constructors, not as an aggregate: GCC 12 fails on a class
// template aggregate with member initializers in a list like the tables.
template <class Settings>
struct OptionRule {
  using NumberSetter = std::function<void(Settings&, std::int64_t)>;
  // Throws std::invalid_argument saying what the value must be when it is
  // not that.
  using TextSetter = std::function<void(Settings&, const std::string&)>;

  // A whole number from min to max or, with words, one of them, passed on
  // as its index.
  OptionRule(const char* key, std::int64_t min, std::int64_t max, NumberSetter set,
             std::vector<const char*> words = {})
      : Key(key), Min(min), Max(max), Set(std::move(set)), Words(std::move(words)) {}
  // Text (a path, a name), not empty.
  OptionRule(const char* key, TextSetter setText) : Key(key), SetText(std::move(setText)) {}

  const char* Key;
  std::int64_t Min = 0;
  std::int64_t Max = 0;
  NumberSetter Set;
  std::vector<const char*> Words;
  TextSetter SetText;
};

// Each reads one value as its rule says, or throws ESettingsError naming
// where it came from (may be empty), the key and what the value must be.
std::int64_t ReadNumberOption(const std::string& key, const std::string& value,
                              const std::string& where, std::int64_t min, std::int64_t max);
std::int64_t ReadWordOption(const std::string& key, const std::string& value,
                            const std::string& where, const std::vector<const char*>& words);
void ReadTextOption(const std::string& key, const std::string& value, const std::string& where,
                    const std::function<void(const std::string&)>& set);
// A key no table knows. None of a key that is not one word is repeated: it
// may be a password pasted in the wrong place.
[[noreturn]] void ThrowUnknownOption(const std::string& key, const std::string& where);

// False when the table has no such key.
template <class Settings>
bool ApplyTableOption(const std::vector<OptionRule<Settings>>& table, Settings& settings,
                      const std::string& key, const std::string& value, const std::string& where) {
  for (const auto& rule : table) {
    if (key != rule.Key) continue;
    if (rule.SetText) {
      ReadTextOption(key, value, where, [&](const std::string& v) { rule.SetText(settings, v); });
    } else if (!rule.Words.empty()) {
      rule.Set(settings, ReadWordOption(key, value, where, rule.Words));
    } else {
      rule.Set(settings, ReadNumberOption(key, value, where, rule.Min, rule.Max));
    }
    return true;
  }
  return false;
}

}  // namespace smpp
