#pragma once

// How fast submit_sm PDUs may go: a token bucket at the pace the session
// keeps, with a burst of at most one second's worth. The pace is the
// account's cap (max_rate; none when 0) until the SMSC throttles: then it
// falls to what the SMSC has been accepting, less a share, and climbs back a
// step each second without throttling (additive increase, multiplicative
// decrease), never above the cap. Without a cap, pacing ends once the pace
// has climbed well past where throttling left it.
//
// The clock is passed in; nothing here reads the time.

#include <array>
#include <cstdint>
#include <optional>

#include "transport/smpp/session_settings.h"

namespace smpp {

class Pacer {
 public:
  explicit Pacer(std::uint32_t maxRate);

  // A new connection: a full bucket at the cap, what was learnt forgotten.
  void Restart(Clock::time_point now);
  // Takes a token for one PDU; false when none is left now.
  bool Take(Clock::time_point now);
  // When the next token is due; nothing while unpaced.
  std::optional<Clock::time_point> NextToken(Clock::time_point now) const;

  void Accepted(Clock::time_point now);
  void Throttled(Clock::time_point now);

  // PDUs a second; 0 while unpaced.
  double Pace() const { return m_pace; }

 private:
  void refill(Clock::time_point now);
  void climb(Clock::time_point now);
  // Accepted PDUs in the last second, counted in tenths of a second.
  std::uint32_t acceptedLastSecond(Clock::time_point now);

  const double m_cap;  // 0: none
  double m_pace;       // 0: unpaced
  double m_tokens = 0;
  Clock::time_point m_refilled{};
  std::optional<Clock::time_point> m_lastClimb;  // set while climbing back after throttling
  std::optional<Clock::time_point> m_lastDecrease;
  double m_step = 0;
  double m_throttledAt = 0;  // the pace throttling left

  static constexpr int kSlots = 10;
  std::array<std::uint32_t, kSlots> m_accepted{};
  std::int64_t m_slot = 0;  // the tenth of a second the newest slot counts
};

}  // namespace smpp
