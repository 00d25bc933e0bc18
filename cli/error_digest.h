#pragma once

// Errors of one kind told once: the first as it comes, with its reason, and
// then, at most once an interval, how many of its kind have come so far, so
// that two thousand refusals read as a few lines rather than bury the live
// figures. A kind is the error's code and words without what varies from one
// message to the next (an SMS id).

#include <chrono>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace talvo::cli {

class ErrorDigest {
 public:
  using Clock = std::chrono::steady_clock;

  explicit ErrorDigest(Clock::duration interval = std::chrono::seconds(1)) : m_interval(interval) {}

  // One error of kind (what the count lines name); the line to print now
  // when it is the first of its kind (line itself), else nothing.
  std::optional<std::string> Add(const std::string& kind, const std::string& line);

  // "KIND: N so far" for each kind grown since it was last told, when an
  // interval has passed since the last such lines.
  std::vector<std::string> Grown(Clock::time_point now);
  // At the end: "KIND: N in all" for each kind grown since it was last told.
  std::vector<std::string> Final();

  // How many of each kind came.
  const std::map<std::string, std::uint64_t>& Counts() const { return m_counts; }

 private:
  std::vector<std::string> grown(const char* suffix);

  const Clock::duration m_interval;
  std::map<std::string, std::uint64_t> m_counts;
  std::map<std::string, std::uint64_t> m_told;  // the count last told, by kind
  std::optional<Clock::time_point> m_lastGrown;
};

// The kind of an error the component told: its code and words, with the
// SMS id of an unknown outcome left out.
std::string ErrorKind(std::int32_t code, const std::string& message);

}  // namespace talvo::cli
