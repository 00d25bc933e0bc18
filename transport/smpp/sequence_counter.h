#pragma once

// SMPP sequence numbers of one session: 1..0x7FFFFFFF, then 1 again (0 and
// the values above are not valid request sequence numbers).

#include <cstdint>

namespace smpp {

class SequenceCounter {
 public:
  // last: the number handed out before the first Next().
  explicit SequenceCounter(std::uint32_t last = 0) : m_last(last) {}

  std::uint32_t Next() {
    m_last = m_last >= kLargest ? 1 : m_last + 1;
    return m_last;
  }
  std::uint32_t Last() const { return m_last; }

 private:
  static constexpr std::uint32_t kLargest = 0x7FFFFFFF;
  std::uint32_t m_last;
};

}  // namespace smpp
