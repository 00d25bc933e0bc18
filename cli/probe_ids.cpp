/*
 * Describes the message ids in the answers to the probe's messages and finds ids given more than
 * once. LearnIds walks the accepted answers once, sorting their ids into numbers (hex, decimal or
 * UUID) and other text while counting each in its canonical form. formOf then words one
 * description for all the numbers together, and repeats are reported whichever kind they are.
 */
#include "cli/probe_ids.h"

#include <algorithm>
#include <cstdint>
#include <map>
#include <regex>
#include <string>

#include "transport/smpp/message_ids.h"
#include "transport/smpp/smpp_status.h"

namespace talvo::cli {
namespace {

bool isUuid(const std::string& id) {
  static const std::regex uuid(
      "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
  return std::regex_match(id, uuid);
}

// The form every id shares: "UUIDs", "decimal", "hex, upper case, padded
// with zeros, 8 characters"...
std::string formOf(const std::vector<std::string>& ids) {
  // The flags gather over the whole list, so one id can change the form of all. The list must not
  // be empty, or shortest would keep its starting value.
  bool allUuid = true, allDigits = true, upper = false, lower = false, padded = false;
  std::size_t shortest = SIZE_MAX, longest = 0;
  for (const auto& id : ids) {
    allUuid = allUuid && isUuid(id);
    allDigits =
        allDigits && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
    upper = upper || std::any_of(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'F'; });
    lower = lower || std::any_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'f'; });
    // A lone "0" is a number and not padding.
    padded = padded || (id.size() > 1 && id.front() == '0');
    shortest = std::min(shortest, id.size());
    longest = std::max(longest, id.size());
  }
  // The order matters: a UUID holds hex letters too, so it is tried first, and a single letter in
  // one id makes the whole list hex. "0A1F" and "0B20" give "hex, upper case, padded with zeros, 4
  // characters".
  std::string form = allUuid          ? "UUIDs"
                     : allDigits      ? "decimal"
                     : upper && lower ? "hex, mixed case"
                     : upper          ? "hex, upper case"
                                      : "hex, lower case";
  if (!allUuid && padded) form += ", padded with zeros";
  form += shortest == longest
              ? ", " + std::to_string(longest) + " characters"
              : ", " + std::to_string(shortest) + " to " + std::to_string(longest) + " characters";
  return form;
}

// Digits of either base, or a UUID.
bool isNumber(const std::string& id) {
  // all_of is true of an empty string, hence the check for one.
  const bool digits = !id.empty() && std::all_of(id.begin(), id.end(), [](char c) {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
  });
  return digits || isUuid(id);
}

}  // namespace

void LearnIds(const std::vector<SentMessage>& sent, ProbeReport& report) {
  std::vector<std::string> ids;
  std::vector<std::string> evidence;
  std::map<std::string, int> seen;
  // An id enters when its count reaches 2, so one given five times is listed once.
  std::vector<std::string> repeated;
  std::vector<std::string> noNumber;
  for (const auto& s : sent) {
    for (const auto& a : s.Answers) {
      // Refused answers and those without an id count for nothing here, not even as repeats.
      if (a.CommandStatus != smpp::ESME_ROK || a.MessageId.empty()) continue;
      if (evidence.size() < 2) evidence.push_back(Evidence(a));
      // As receipts are matched: "0a" and "A" are one id.
      if (++seen[smpp::CanonicalId(a.MessageId)] == 2) repeated.push_back(a.MessageId);
      // Text in place of an id ("msg_id_not_implemented") has no form.
      if (isNumber(a.MessageId)) {
        ids.push_back(a.MessageId);
      } else {
        noNumber.push_back(a.MessageId);
      }
    }
  }
  if (ids.empty() && noNumber.empty()) {
    report.NotLearnt("message ids: no message was accepted");
    return;
  }
  if (!ids.empty()) report.Learnt("message ids", "answers give " + formOf(ids), evidence);
  if (!noNumber.empty()) {
    // With both kinds present the text gives the share: 7 numbers and 3 others read "3 of 10
    // answers give".
    const std::string which = ids.empty() ? "answers give"
                                          : std::to_string(noNumber.size()) + " of " +
                                                std::to_string(ids.size() + noNumber.size()) +
                                                " answers give";
    report.Learnt("message ids",
                  which + " text that is no number in hex or decimal ('" + noNumber.front() +
                      "'): no id a receipt could name",
                  ids.empty() ? evidence : std::vector<std::string>{});
  }
  // Text ids were counted as well, so an engine that answers every message with the same words is
  // reported here too.
  if (!repeated.empty()) {
    report.Learnt("message ids",
                  "the engine gives one id to several messages (" + repeated.front() +
                      "): no receipt can tell those messages apart, and the client awaits none for "
                      "them");
  }
}

}  // namespace talvo::cli
