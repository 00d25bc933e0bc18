/*
 * Turns one option's text into a checked number, a word's index or a setter call, and throws
 * ESettingsError when the text does not fit. ApplyTableOption picks the reader by the kind of rule
 * and passes a number or index on to the rule's setter, while ReadTextOption calls its setter
 * itself. Nothing is kept between calls.
 */
#include "transport/smpp/option_table.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>

namespace smpp {
namespace {

std::string prefix(const std::string& where) {
  return where.empty() ? std::string() : where + ": ";
}

}  // namespace

std::int64_t ReadNumberOption(const std::string& key, const std::string& value,
                              const std::string& where, std::int64_t min, std::int64_t max) {
  char* rest = nullptr;
  const long long number = std::strtoll(value.c_str(), &rest, 10);
  // Empty text needs its own test: strtoll gives 0 for it and leaves rest at the terminator, so it
  // would pass wherever 0 is in range. Text such as "10x" is refused because rest stops at the
  // 'x'.
  if (value.empty() || *rest != '\0' || number < min || number > max) {
    throw ESettingsError(prefix(where) + "transport option " + key +
                         " must be a whole number from " + std::to_string(min) + " to " +
                         std::to_string(max) + ", not " + QuotedSafely(value));
  }
  return number;
}

std::int64_t ReadWordOption(const std::string& key, const std::string& value,
                            const std::string& where, const std::vector<const char*>& words) {
  const auto word =
      std::find_if(words.begin(), words.end(), [&](const char* w) { return value == w; });
  if (word == words.end()) {
    std::string all;
    for (const char* w : words) all += (all.empty() ? "" : ", ") + std::string(w);
    throw ESettingsError(prefix(where) + "transport option " + key + " must be one of " + all +
                         ", not " + QuotedSafely(value));
  }
  // The index is what the setter receives, so the order of words matters: with {"off", "on"}, "on"
  // gives 1.
  return word - words.begin();
}

void ReadTextOption(const std::string& key, const std::string& value, const std::string& where,
                    const std::function<void(const std::string&)>& set) {
  if (value.empty()) throw ESettingsError(prefix(where) + "transport option " + key + " is empty");
  // Only std::invalid_argument is reworded, its text completing "must be"; other exceptions pass
  // through unchanged.
  try {
    set(value);
  } catch (const std::invalid_argument& e) {
    throw ESettingsError(prefix(where) + "transport option " + key + " must be " + e.what() +
                         ", not " + QuotedSafely(value));
  }
}

void ThrowUnknownOption(const std::string& key, const std::string& where) {
  // A key is letters, digits and '_'; anything else is a line that was not
  // meant as an option (a password pasted in the wrong place, say), and none
  // of it is repeated.
  const bool plainKey = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
    // The cast matters because isalnum is undefined for negative values, which a plain char may
    // hold for non-ASCII bytes.
    return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
  });
  throw ESettingsError(prefix(where) + (plainKey
                                            ? "unknown transport option '" + key + "'"
                                            : std::string("a line that is no transport option")));
}

}  // namespace smpp
