#pragma once

// SMPP sequence numbers of one session: 1..0x7FFFFFFF, then 1 again (0 and
// the values above are not valid request sequence numbers).

#include <cstdint>

namespace smpp {

class SequenceCounter {
 public:
  std::uint32_t Next() {
    m_last = m_last >= kLargest ? 1 : m_last + 1;
    return m_last;
  }
  std::uint32_t Last() const { return m_last; }

 private:
  static constexpr std::uint32_t kLargest = 0x7FFFFFFF;
  std::uint32_t m_last = 0;
};

}  // namespace smpp
