#pragma once

// When what the session reported goes to the owner. Waking an owner that
// sleeps in its message loop costs both threads more CPU than handling a
// few messages; while messages wait for room in the window, the owner
// hearing of an answer a little later delays nothing on the wire. So what
// is reported then is gathered for a short while, or up to a count, and
// otherwise handed over at the end of the event that made it. The I/O
// thread hands over whatever is gathered before it sleeps, so nothing
// waits for an event that may not come.

#include <chrono>
#include <cstddef>

namespace smpp {

class OwnerHandOver {
 public:
  using Clock = std::chrono::steady_clock;

  static constexpr Clock::duration kLongest = std::chrono::microseconds(200);
  static constexpr std::size_t kMost = 1024;  // notifications

  // At the end of an event, with gathered notifications not handed over
  // yet: true when they go now. backlog: messages wait for room in a
  // window of a link that is up.
  bool Now(std::size_t gathered, bool backlog, Clock::time_point now) {
    if (gathered == 0) return false;
    if (!backlog || gathered >= kMost) return handed();
    if (!m_gathering) {
      m_gathering = true;
      m_since = now;
      return false;
    }
    return now - m_since >= kLongest ? handed() : false;
  }

  // Told when the thread hands over for its own reason (before sleeping).
  void HandedOver() { m_gathering = false; }

 private:
  bool handed() {
    m_gathering = false;
    return true;
  }

  bool m_gathering = false;
  Clock::time_point m_since{};
};

}  // namespace smpp
