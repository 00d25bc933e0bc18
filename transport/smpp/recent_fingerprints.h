#pragma once

// The last N 64-bit fingerprints seen, for "have we had this one lately?".
// Its memory is taken once (by Reserve, or by the first insert) and never
// again: an insert on a busy path costs no allocation and no rehash. A
// ring keeps the order (the oldest goes when a new one comes to a full
// ring); an open-addressing table with linear probing, at most half full,
// answers lookups.

#include <cstddef>
#include <cstdint>
#include <vector>

namespace smpp {

class RecentFingerprints {
 public:
  explicit RecentFingerprints(std::size_t capacity) : m_capacity(capacity) {}

  // Takes (and touches) all the memory it will ever use.
  void Reserve();
  // Remembers print; the oldest is forgotten when capacity are held.
  void Insert(std::uint64_t print);
  bool Contains(std::uint64_t print) const;
  std::size_t Size() const { return m_size; }

 private:
  std::size_t slotOf(std::uint64_t print) const {
    return static_cast<std::size_t>(print) & (m_table.size() - 1);
  }
  void erase(std::uint64_t print);

  std::size_t m_capacity;
  std::vector<std::uint64_t> m_ring;   // in arrival order from m_oldest
  std::vector<std::uint64_t> m_table;  // 0: an empty slot; zero itself is m_zeroHeld
  bool m_zeroHeld = false;
  std::size_t m_oldest = 0;
  std::size_t m_size = 0;
};

}  // namespace smpp
