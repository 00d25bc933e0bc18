/*
 * Turns text such as "window=10; tls=1" into a SessionSettings. ApplyOptions cuts the text into
 * items and hands each to ApplyOption, which finds the key in one static table and lets that row
 * check and store the value. Settings travel by value from step to step, so an exception leaves
 * the caller's own object as it was. Rules that span two options are checked by CheckOptions once
 * a whole text is applied, so the order of items within a text does not matter to them.
 * LoadSettings runs the environment's text first and the caller's second.
 */
#include "transport/session_settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <vector>

namespace smpp {
namespace {

// Strips spaces and tabs only; a string of nothing else gives an empty view. For " window " first
// is 1 and the last kept position 6, so 6 - 1 + 1 = 6 characters remain. The result points into s
// and owns nothing.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// A row takes one of three forms, and ApplyOption tests them in this order: SetText for text,
// Words for a choice, otherwise a number held to Min and Max. Text rows leave Set empty, and
// calling an empty std::function throws, so SetText has to be tested first.
struct Option {
  const char* Key;
  std::int64_t Min;
  std::int64_t Max;
  std::function<void(SessionSettings&, std::int64_t)> Set;
  // When set, the value is one of these words, passed on as its index.
  std::vector<const char*> Words = {};
  // When set, the value is text (a path, a name), not a number.
  std::function<void(SessionSettings&, const std::string&)> SetText = {};
};

// Makes a setter from a pointer to member. It captures which field to write, not an object, so one
// setter serves whatever settings it is later given.
std::function<void(SessionSettings&, std::int64_t)> ms(
    std::chrono::milliseconds SessionSettings::*m) {
  return [m](SessionSettings& s, std::int64_t v) { s.*m = std::chrono::milliseconds(v); };
}

const std::vector<Option>& options() {
  // Built on the first call and kept until the program ends, so pointers to its rows stay valid.
  // Where a row has Words, their order must follow the values of the enum that Set casts to: "rx"
  // in bind is passed on as 2.
  static const std::vector<Option> table = {
      {"window", 1, 1000,
       [](SessionSettings& s, std::int64_t v) { s.Window = static_cast<std::size_t>(v); }},
      {"connect_timeout_ms", 100, 600'000, ms(&SessionSettings::ConnectTimeout)},
      {"enquire_link_ms", 0, 3'600'000, ms(&SessionSettings::EnquireLinkInterval)},
      {"enquire_link_timeout_ms", 100, 600'000, ms(&SessionSettings::EnquireLinkTimeout)},
      {"response_timeout_ms", 100, 3'600'000, ms(&SessionSettings::ResponseTimeout)},
      {"unbind_timeout_ms", 0, 60'000, ms(&SessionSettings::UnbindTimeout)},
      {"reconnect_min_ms", 10, 3'600'000, ms(&SessionSettings::ReconnectMin)},
      {"reconnect_max_ms", 10, 3'600'000, ms(&SessionSettings::ReconnectMax)},
      {"max_rate", 0, 1'000'000,
       [](SessionSettings& s, std::int64_t v) { s.MaxRate = static_cast<std::uint32_t>(v); }},
      {"throttle_pause_ms", 1, 60'000, ms(&SessionSettings::ThrottlePause)},
      {"throttle_pause_max_ms", 1, 600'000, ms(&SessionSettings::ThrottlePauseMax)},
      {"receipt_capacity", 1, 100'000'000,
       [](SessionSettings& s, std::int64_t v) {
         // Min is 1 in this row, so v is positive here and the cast to an unsigned type cannot
         // wrap.
         s.Receipts.Capacity = static_cast<std::size_t>(v);
       }},
      {"receipt_max_age_s", 1, 2'592'000,
       [](SessionSettings& s, std::int64_t v) { s.Receipts.MaxAge = std::chrono::seconds(v); }},
      {"early_receipt_hold_ms", 0, 600'000,
       [](SessionSettings& s, std::int64_t v) {
         s.Receipts.EarlyReceiptHold = std::chrono::milliseconds(v);
       }},
      {"incomplete_parts_ms", 1000, 86'400'000,
       [](SessionSettings& s, std::int64_t v) {
         s.IncomingParts.Timeout = std::chrono::milliseconds(v);
       }},
      {"incomplete_parts_max", 1, 1'000'000,
       [](SessionSettings& s, std::int64_t v) {
         s.IncomingParts.MaxMessages = static_cast<std::size_t>(v);
       }},
      {"incomplete_parts_bytes", 65'536, 1'073'741'824,
       [](SessionSettings& s, std::int64_t v) {
         s.IncomingParts.MaxBytes = static_cast<std::size_t>(v);
       }},
      {"early_receipt_capacity", 1, 10'000'000,
       [](SessionSettings& s, std::int64_t v) {
         s.Receipts.HeldCapacity = static_cast<std::size_t>(v);
       }},
      {"receipt_ids",
       0,
       2,
       [](SessionSettings& s, std::int64_t v) { s.Receipts.Ids = static_cast<ReceiptIds>(v); },
       {"learn", "as_given", "other_base"}},
      {"output_limit_bytes", 65'536, 1'073'741'824,
       [](SessionSettings& s, std::int64_t v) { s.OutputLimit = static_cast<std::size_t>(v); }},
      {"pdu_timeout_ms", 100, 600'000, ms(&SessionSettings::PduTimeout)},
      {"reconnect_stable_ms", 0, 3'600'000, ms(&SessionSettings::ReconnectStable)},
      {"bind",
       0,
       3,
       [](SessionSettings& s, std::int64_t v) { s.Bind = static_cast<BindMode>(v); },
       {"trx", "tx", "rx", "tx+rx"}},
      {"tls", 0, 1, [](SessionSettings& s, std::int64_t v) { s.Tls.Enabled = v != 0; }},
      {"tls_verify", 0, 1, [](SessionSettings& s, std::int64_t v) { s.Tls.Verify = v != 0; }},
      {"tls_ca_file",
       0,
       0,
       {},
       {},
       [](SessionSettings& s, const std::string& v) { s.Tls.CaFile = v; }},
      {"tls_server_name",
       0,
       0,
       {},
       {},
       [](SessionSettings& s, const std::string& v) { s.Tls.ServerName = v; }},
      {"tls_cert_file",
       0,
       0,
       {},
       {},
       [](SessionSettings& s, const std::string& v) { s.Tls.CertFile = v; }},
      {"tls_key_file",
       0,
       0,
       {},
       {},
       [](SessionSettings& s, const std::string& v) { s.Tls.KeyFile = v; }},
      {"intermediate_receipts", 0, 1,
       [](SessionSettings& s, std::int64_t v) { s.IntermediateReceipts = v != 0; }},
  };
  return table;
}

}  // namespace

SessionSettings ApplyOption(SessionSettings settings, const std::string& key,
                            const std::string& value, const std::string& where) {
  // Names the source of the text in every error thrown below; an empty where adds nothing, not
  // even the colon.
  const std::string prefix = where.empty() ? std::string() : where + ": ";
  const Option* option = nullptr;
  // Keys must match exactly, case included. The scan does not stop at a hit, so if two rows shared
  // a key the later one would win.
  for (const auto& o : options()) {
    if (key == o.Key) option = &o;
  }
  if (!option) throw ESettingsError(prefix + "unknown transport option '" + key + "'");
  if (option->SetText) {
    // Text cannot be set to empty, so a later item can replace an earlier path or name but not
    // clear it.
    if (value.empty()) throw ESettingsError(prefix + "transport option " + key + " is empty");
    option->SetText(settings, value);
    return settings;
  }
  if (!option->Words.empty()) {
    const auto word = std::find_if(option->Words.begin(), option->Words.end(),
                                   [&](const char* w) { return value == w; });
    if (word == option->Words.end()) {
      std::string words;
      for (const char* w : option->Words) words += (words.empty() ? "" : ", ") + std::string(w);
      throw ESettingsError(prefix + "transport option " + key + " must be one of " + words +
                           ", not '" + value + "'");
    }
    // The word's position becomes the value; Min and Max are not consulted on this path.
    option->Set(settings, word - option->Words.begin());
    return settings;
  }
  char* rest = nullptr;
  // Base 10 throughout, so "010" is ten. rest ends at the first character not read: "12ms" leaves
  // "ms" and is refused below. A number too large for long long comes back as the type's limit,
  // which lies outside every range in the table.
  const long long number = std::strtoll(value.c_str(), &rest, 10);
  // An empty value needs its own test: strtoll reads it as 0 with nothing left over, which would
  // pass wherever Min is 0.
  if (value.empty() || *rest != '\0' || number < option->Min || number > option->Max) {
    throw ESettingsError(prefix + "transport option " + key + " must be a whole number from " +
                         std::to_string(option->Min) + " to " + std::to_string(option->Max) +
                         ", not '" + value + "'");
  }
  option->Set(settings, number);
  return settings;
}

// Holds the settings to rules no single row can check. Equal minimum and maximum values pass.
void CheckOptions(const SessionSettings& settings) {
  // Compares two booleans, so it is true when exactly one of the two files is given; both or
  // neither is accepted.
  if (settings.Tls.CertFile.empty() != settings.Tls.KeyFile.empty()) {
    throw ESettingsError("transport options tls_cert_file and tls_key_file go together");
  }
  if (settings.ReconnectMax < settings.ReconnectMin) {
    throw ESettingsError("transport option reconnect_max_ms must not be below reconnect_min_ms");
  }
  if (settings.ThrottlePauseMax < settings.ThrottlePause) {
    throw ESettingsError(
        "transport option throttle_pause_max_ms must not be below throttle_pause_ms");
  }
}

SessionSettings ApplyOptions(SessionSettings settings, std::string_view text,
                             const std::string& where) {
  while (!text.empty()) {
    const auto end = text.find(';');
    // Without a semicolon end is npos, and substr then takes all that is left.
    const std::string_view item = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    // Lets a trailing or doubled semicolon pass, as in "tls=1;;window=5;".
    if (item.empty()) continue;
    // Splits at the first equals sign, so a value may contain more of them: "tls_ca_file=/a=b"
    // sets "/a=b". A semicolon always ends the item and cannot be part of a value.
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      throw ESettingsError((where.empty() ? std::string() : where + ": ") + "transport option '" +
                           std::string(item) + "' is not key=value");
    }
    // Each item works on the result of the one before, so of a repeated key the last value stays.
    settings = ApplyOption(settings, std::string(trim(item.substr(0, eq))),
                           std::string(trim(item.substr(eq + 1))), where);
  }
  // Runs for an empty text too, so the settings passed in are checked even when nothing changes
  // them.
  CheckOptions(settings);
  return settings;
}

SessionSettings LoadSettings(std::string_view textA, SessionSettings settings) {
  if (const char* env = std::getenv("TALVO_SMPP_OPTIONS")) {
    // This text has to satisfy CheckOptions by itself: a tls_cert_file here whose tls_key_file
    // comes only in textA is refused before textA is read.
    settings = ApplyOptions(settings, env, "TALVO_SMPP_OPTIONS");
  }
  // Applied last, so it overrides the environment key by key; its errors carry no source name.
  return ApplyOptions(settings, textA);
}

}  // namespace smpp
