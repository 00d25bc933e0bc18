#pragma once

// Where throttling starts. The probe climbs in steps of 2, 4, 8... messages
// a second, never past the cap, and holds each for a second: an engine
// counts a rate over a second, and one whose allowance holds a second's
// worth lets a short burst far above its rate through, so a burst says
// nothing. A step where throttling starts goes on for a second more, and
// what the engine took meanwhile is the rate it sustains. The client's own
// pacer starts at the cap and bursts a second's worth: that would say where
// throttling starts no better than the cap does.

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

  struct Step {
    double Rate = 0;              // messages a second
    int Size = 0;                 // a second's worth
    smpp::Clock::duration Gap{};  // between two messages of the step
  };
  // The next step, or nothing once the cap has been climbed to.
  std::optional<Step> Next();

 private:
  const double m_maxRate;
  double m_rate = 1;
  bool m_atCap = false;
};

// One message of a step: when it went, and its answer once it came.
struct PaceSend {
  smpp::Clock::time_point At;
  std::optional<smpp::Pdu> Answer;
};

// A step as it went.
struct PaceStep {
  double Rate = 0;  // asked for
  std::size_t Sent = 0;
  smpp::Clock::duration Span{};  // from its first message to its last
  std::size_t Throttled = 0;     // throttling answers
  std::size_t SentBeforeThrottled = 0;
  std::string Evidence;  // the first throttling answer
  // From the first throttled message on: how many the engine took, and over
  // how long they went.
  std::size_t TakenSinceThrottled = 0;
  smpp::Clock::duration SinceThrottled{};

  // A second's worth went.
  bool Held() const;
  // The rate it went at: the one asked for, or less when the messages could
  // not keep up with it.
  double HeldRate() const;
  // What the engine took once throttling had started, when that went on
  // long enough to tell.
  std::optional<double> Sustained() const;
};

// What the messages of one step showed, in the order sent.
PaceStep TallyStep(double rate, const std::vector<PaceSend>& sends);

// What the climb, and the script's messages before it, showed.
struct PaceSeen {
  // The script's messages go as fast as they are answered: throttling there
  // shows no rate held, only that the engine throttles.
  std::optional<double> ScriptThrottledAt;  // messages in the second before it
  std::string ScriptEvidence;
  std::vector<PaceStep> Steps;
  // The step the messages ran out before: its rate, what it needed and what
  // was left.
  std::optional<double> ShortRate;
  int ShortNeeded = 0, ShortLeft = 0;
  double Cap = 0;  // --max-rate

  // A throttling answer to the script heard at `now`; the first is kept,
  // with the messages sent in the second before it. sendTimes: when each
  // submit_sm went.
  void ScriptThrottled(const smpp::Pdu& answer,
                       const std::vector<smpp::Clock::time_point>& sendTimes,
                       smpp::Clock::time_point now);
};

// Where throttling started and the max_rate that fits, or the highest rate
// held without it and why the climb went no further.
void LearnPace(const PaceSeen& seen, ProbeReport& report);

}  // namespace talvo::cli
