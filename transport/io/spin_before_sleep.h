#pragma once

// A thread about to sleep looks again for a while first. Where an idle CPU
// halts (a virtual one above all), waking a sleeping thread costs tens of
// microseconds of latency and of CPU, more than a round trip of one message
// to an engine on the same machine. The while is learnt from the waits
// before, as a hypervisor polls before halting: as long as the last short
// wait with a margin, up to a bound; halved after each wait longer than the
// bound, so that a thread idle between rare events spends at most the bound
// each time, and soon nothing. A thread that loses its CPU while it looks
// (the CPUs are all taken, and a wake-up is cheap) stops looking for a
// number of waits: it would only keep the CPU from the work it waits for.

#include <algorithm>
#include <chrono>

namespace smpp {

class SpinBeforeSleep {
 public:
  using Clock = std::chrono::steady_clock;
  using Nanoseconds = std::chrono::nanoseconds;

  // limit 0: never looks again. looksPerClockRead: how many looks between
  // two readings of the clock (few when a look is itself a system call).
  explicit SpinBeforeSleep(Nanoseconds limit, int looksPerClockRead = 1)
      : m_limit(limit), m_looks(std::max(1, looksPerClockRead)) {}

  // Looks with ready() until it holds (true), or until the learnt while has
  // passed (false: sleep now, then tell Woke).
  template <class Ready>
  bool Spin(Ready&& ready) {
    m_started = Clock::now();
    if (m_budget.count() == 0) return false;
    if (m_restingWaits > 0) {
      --m_restingWaits;
      return false;
    }
    const Clock::time_point until = m_started + m_budget;
    Clock::time_point last = m_started;
    for (;;) {
      for (int i = 0; i < m_looks; ++i) {
        if (ready()) return true;
      }
      const Clock::time_point now = Clock::now();
      if (now - last > kLostCpu) {
        m_restingWaits = kRestingWaits;
        return false;
      }
      if (now >= until) return false;
      last = now;
    }
  }

  // The wait that began with the last Spin has ended.
  void Woke() { Learn(Clock::now() - m_started); }

  // A whole wait of this long, looked through and slept.
  void Learn(Nanoseconds waited) {
    if (waited <= m_limit) {
      m_budget = std::min(m_limit, std::max(m_budget, waited + waited / 4 + kMargin));
    } else {
      m_budget /= 2;
      if (m_budget < kMargin) m_budget = Nanoseconds::zero();
    }
  }

  Nanoseconds Budget() const { return m_budget; }
  bool Resting() const { return m_restingWaits > 0; }

  static constexpr Nanoseconds kMargin{2'000};
  // Longer between two looks than any look takes on a CPU of its own.
  static constexpr Nanoseconds kLostCpu{50'000};
  static constexpr int kRestingWaits = 256;

 private:
  const Nanoseconds m_limit;
  const int m_looks;
  Nanoseconds m_budget{0};
  int m_restingWaits = 0;
  Clock::time_point m_started{};
};

}  // namespace smpp
