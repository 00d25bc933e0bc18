#include "cli/probe_pace.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace talvo::cli {

PaceClimb::Group PaceClimb::Next() {
  m_rate = std::min(m_rate * 2, m_maxRate);
  Group group;
  group.Size = m_size;
  group.Rate = m_rate;
  group.Gap = std::chrono::duration_cast<smpp::Clock::duration>(
      std::chrono::duration<double>(1.0 / m_rate));
  m_size *= 2;
  return group;
}

void PaceSeen::Throttled(const smpp::Pdu& answer,
                         const std::vector<smpp::Clock::time_point>& sendTimes,
                         smpp::Clock::time_point now) {
  if (ThrottledAt) return;
  const auto since = now - std::chrono::seconds(1);
  ThrottledAt = static_cast<double>(
      std::count_if(sendTimes.begin(), sendTimes.end(), [&](auto t) { return t >= since; }));
  Evidence = talvo::cli::Evidence(answer);
}

void PaceSeen::GroupSent(double rate, std::size_t messages) {
  // At the cap each group goes at the same rate: the last, largest, counts.
  if (rate < FastestPaced) return;
  FastestPaced = rate;
  FastestGroup = messages;
}

void LearnPace(const PaceSeen& seen, ProbeReport& report) {
  char rate[64];
  if (seen.ThrottledAt) {
    std::snprintf(rate, sizeof rate, "%.0f", *seen.ThrottledAt);
    report.Learnt("pace", std::string("throttling started at about ") + rate + " messages a second",
                  {seen.Evidence});
    // A fifth below, as the client's pacer falls after throttling.
    report.Set("max_rate", std::to_string(std::max(1, static_cast<int>(*seen.ThrottledAt * 0.8))),
               "below where throttling started");
  } else if (seen.FastestPaced > 0) {
    std::snprintf(rate, sizeof rate, "%.0f", seen.FastestPaced);
    report.NotLearnt(std::string("where throttling starts: no throttling answer up to ") + rate +
                     " messages a second (" + std::to_string(seen.FastestGroup) +
                     " messages at that rate; raise --max-rate or --messages to climb further)");
  } else {
    report.NotLearnt("where throttling starts: no message was left for it (--messages)");
  }
}

}  // namespace talvo::cli
