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

// The form every id shares: "UUIDs", "decimal", "hex, upper case, padded
// with zeros, 8 characters"...
std::string formOf(const std::vector<std::string>& ids) {
  static const std::regex uuid(
      "[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}");
  bool allUuid = true, allDigits = true, upper = false, lower = false, padded = false;
  std::size_t shortest = SIZE_MAX, longest = 0;
  for (const auto& id : ids) {
    allUuid = allUuid && std::regex_match(id, uuid);
    allDigits =
        allDigits && std::all_of(id.begin(), id.end(), [](char c) { return c >= '0' && c <= '9'; });
    upper = upper || std::any_of(id.begin(), id.end(), [](char c) { return c >= 'A' && c <= 'F'; });
    lower = lower || std::any_of(id.begin(), id.end(), [](char c) { return c >= 'a' && c <= 'f'; });
    padded = padded || (id.size() > 1 && id.front() == '0');
    shortest = std::min(shortest, id.size());
    longest = std::max(longest, id.size());
  }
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

}  // namespace

void LearnIds(const std::vector<SentMessage>& sent, ProbeReport& report) {
  std::vector<std::string> ids;
  std::vector<std::string> evidence;
  std::map<std::string, int> seen;
  std::vector<std::string> repeated;
  for (const auto& s : sent) {
    for (const auto& a : s.Answers) {
      if (a.CommandStatus != smpp::ESME_ROK || a.MessageId.empty()) continue;
      ids.push_back(a.MessageId);
      if (evidence.size() < 2) evidence.push_back(Evidence(a));
      // As receipts are matched: "0a" and "A" are one id.
      if (++seen[smpp::CanonicalId(a.MessageId)] == 2) repeated.push_back(a.MessageId);
    }
  }
  if (ids.empty()) {
    report.NotLearnt("message ids: no message was accepted");
    return;
  }
  report.Learnt("message ids", "answers give " + formOf(ids), evidence);
  if (!repeated.empty()) {
    report.Learnt("message ids",
                  "the engine gives one id to several messages (" + repeated.front() +
                      "): no receipt can tell those messages apart, and the client awaits none for "
                      "them");
  }
}

}  // namespace talvo::cli
