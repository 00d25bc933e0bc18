#include "transport/smpp/recent_fingerprints.h"

namespace smpp {

void RecentFingerprints::Reserve() {
  if (!m_table.empty() || m_capacity == 0) return;
  std::size_t size = 16;
  while (size < 2 * m_capacity) size *= 2;
  m_table.assign(size, 0);
  m_ring.assign(m_capacity, 0);
}

void RecentFingerprints::Insert(std::uint64_t print) {
  if (m_capacity == 0) return;
  Reserve();
  if (Contains(print)) return;
  if (m_size == m_capacity) {
    erase(m_ring[m_oldest]);
    m_oldest = (m_oldest + 1) % m_capacity;
    --m_size;
  }
  m_ring[(m_oldest + m_size) % m_capacity] = print;
  ++m_size;
  if (print == 0) {
    m_zeroHeld = true;
    return;
  }
  std::size_t slot = slotOf(print);
  while (m_table[slot] != 0) slot = (slot + 1) & (m_table.size() - 1);
  m_table[slot] = print;
}

bool RecentFingerprints::Contains(std::uint64_t print) const {
  if (m_table.empty()) return false;
  if (print == 0) return m_zeroHeld;
  for (std::size_t slot = slotOf(print); m_table[slot] != 0;
       slot = (slot + 1) & (m_table.size() - 1)) {
    if (m_table[slot] == print) return true;
  }
  return false;
}

// Linear probing's deletion: entries after the hole that belong at or
// before it move back into it, so that every lookup still finds them.
void RecentFingerprints::erase(std::uint64_t print) {
  if (print == 0) {
    m_zeroHeld = false;
    return;
  }
  const std::size_t mask = m_table.size() - 1;
  std::size_t hole = slotOf(print);
  while (m_table[hole] != print) {
    if (m_table[hole] == 0) return;
    hole = (hole + 1) & mask;
  }
  for (std::size_t next = (hole + 1) & mask; m_table[next] != 0; next = (next + 1) & mask) {
    const std::size_t home = slotOf(m_table[next]);
    // Does next's home lie cyclically outside (hole, next]? Then it may move.
    const bool movable =
        hole <= next ? (home <= hole || home > next) : (home <= hole && home > next);
    if (movable) {
      m_table[hole] = m_table[next];
      hole = next;
    }
  }
  m_table[hole] = 0;
}

}  // namespace smpp
