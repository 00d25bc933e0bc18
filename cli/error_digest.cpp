#include "cli/error_digest.h"

#include "common/unknown_outcome.h"

namespace talvo::cli {

std::optional<std::string> ErrorDigest::Add(const std::string& kind, const std::string& line) {
  if (m_counts[kind]++ > 0) return std::nullopt;
  m_told[kind] = 1;
  return line;
}

std::vector<std::string> ErrorDigest::grown(const char* suffix) {
  std::vector<std::string> lines;
  for (const auto& [kind, count] : m_counts) {
    std::uint64_t& told = m_told[kind];
    if (count == told) continue;
    told = count;
    lines.push_back(kind + ": " + std::to_string(count) + suffix);
  }
  return lines;
}

std::vector<std::string> ErrorDigest::Grown(Clock::time_point now) {
  // The first interval runs from the first look, which comes as the first
  // errors are told.
  if (!m_lastGrown) m_lastGrown = now;
  if (now - *m_lastGrown < m_interval) return {};
  std::vector<std::string> lines = grown(" so far");
  // From the last lines told, so that a kind that grows again at once is
  // told again only an interval later.
  if (!lines.empty()) m_lastGrown = now;
  return lines;
}

std::vector<std::string> ErrorDigest::Final() { return grown(" in all"); }

std::string ErrorKind(std::int32_t code, const std::string& message) {
  const std::string head = "Error " + std::to_string(code) + " (";
  if (const std::string_view id = UnknownOutcomeSmsId(message); !id.empty()) {
    // "The outcome of SMS ID 42 is unknown: why": the why is the same for
    // every message the link's end left unanswered.
    const std::size_t why = message.find(kUnknownOutcomeTail) + kUnknownOutcomeTail.size();
    return head + "outcome unknown: " + message.substr(why) + ")";
  }
  return head + message + ")";
}

}  // namespace talvo::cli
