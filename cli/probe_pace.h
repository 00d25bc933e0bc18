#pragma once

// Where throttling starts: the probe climbs gently, in groups of 1, 2, 4...
// messages, each twice as fast as the one before (from 2 a second) and never
// past the cap, until the engine throttles or the messages run out. The
// client's own pacer starts at the cap and bursts a second's worth: that
// would say where throttling starts no better than the cap does.

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

#include "cli/probe_report.h"
#include "transport/smpp/clock.h"
#include "transport/smpp/smpp_pdu.h"

namespace talvo::cli {

class PaceClimb {
 public:
  explicit PaceClimb(double maxRate) : m_maxRate(maxRate) {}

  struct Group {
    int Size = 0;
    double Rate = 0;              // messages a second
    smpp::Clock::duration Gap{};  // between two messages of the group
  };
  Group Next();

 private:
  const double m_maxRate;
  double m_rate = 1;
  int m_size = 1;
};

// What the climb, and the script's messages before it, showed.
struct PaceSeen {
  std::optional<double> ThrottledAt;  // messages a second
  std::string Evidence;
  double FastestPaced = 0;       // messages a second, in the fastest group sent
  std::size_t FastestGroup = 0;  // and how many messages went at that rate

  // A throttling answer heard at `now`; the first one is kept, with the
  // rate over the second before it. sendTimes: when each submit_sm went.
  void Throttled(const smpp::Pdu& answer, const std::vector<smpp::Clock::time_point>& sendTimes,
                 smpp::Clock::time_point now);
  void GroupSent(double rate, std::size_t messages);
};

// Where throttling started and the max_rate that fits, or how far the climb
// went without it.
void LearnPace(const PaceSeen& seen, ProbeReport& report);

}  // namespace talvo::cli
