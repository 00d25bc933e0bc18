#pragma once

// Messages of ours by their SMS id, in flat slots. The component's ids are
// decimal numbers of at most seven digits: each packs, with its length,
// into one 64-bit key, so a message costs one slot (no node, no string of
// its own) and a look-up a probe or two, however many are waiting. An id
// too long to pack (none of the component's) is kept by its text beside.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace talvo::cli {

template <class V>
class SmsIdMap {
 public:
  // False, and nothing changed, when id is there already.
  bool Insert(std::string_view id, V value) {
    const std::uint64_t key = pack(id);
    if (key == kUnpacked) return m_long.emplace(std::string(id), std::move(value)).second;
    if (slotOf(key) != kNone) return false;
    if ((m_size + 1) * 4 > m_slots.size() * 3) grow();  // at most three quarters full
    place(Slot{key, std::move(value)});
    ++m_size;
    return true;
  }

  V* Find(std::string_view id) {
    const std::uint64_t key = pack(id);
    if (key == kUnpacked) {
      const auto it = m_long.find(std::string(id));
      return it == m_long.end() ? nullptr : &it->second;
    }
    const std::size_t at = slotOf(key);
    return at == kNone ? nullptr : &m_slots[at].Value;
  }
  const V* Find(std::string_view id) const { return const_cast<SmsIdMap*>(this)->Find(id); }
  bool Contains(std::string_view id) const { return Find(id) != nullptr; }

  // False when id was not there.
  bool Erase(std::string_view id) {
    const std::uint64_t key = pack(id);
    if (key == kUnpacked) return m_long.erase(std::string(id)) > 0;
    const std::size_t at = slotOf(key);
    if (at == kNone) return false;
    shiftBack(at);
    --m_size;
    return true;
  }

  std::size_t Size() const { return m_size + m_long.size(); }

 private:
  struct Slot {
    std::uint64_t Key = kEmpty;
    V Value{};
  };
  static constexpr std::uint64_t kEmpty = 0;
  static constexpr std::uint64_t kUnpacked = ~std::uint64_t{0};
  static constexpr std::size_t kNone = ~std::size_t{0};
  static constexpr std::size_t kPackedChars = 7;

  // The octets, and the length plus one in the top octet: never 0 (empty)
  // and never two ids alike ("012" is not "12").
  static std::uint64_t pack(std::string_view id) {
    if (id.size() > kPackedChars) return kUnpacked;
    std::uint64_t key = std::uint64_t{id.size() + 1} << 56;
    for (std::size_t i = 0; i < id.size(); ++i) {
      key |= std::uint64_t{static_cast<unsigned char>(id[i])} << (8 * i);
    }
    return key;
  }

  // Fibonacci hashing: the digits' octets spread over the table's bits.
  std::size_t home(std::uint64_t key) const {
    return static_cast<std::size_t>((key * 0x9E3779B97F4A7C15ull) >> m_shift);
  }
  std::size_t mask() const { return m_slots.size() - 1; }

  std::size_t slotOf(std::uint64_t key) const {
    if (m_slots.empty()) return kNone;
    for (std::size_t at = home(key);; at = (at + 1) & mask()) {
      if (m_slots[at].Key == key) return at;
      if (m_slots[at].Key == kEmpty) return kNone;
    }
  }

  void place(Slot slot) {
    std::size_t at = home(slot.Key);
    while (m_slots[at].Key != kEmpty) at = (at + 1) & mask();
    m_slots[at] = std::move(slot);
  }

  void grow() {
    const std::size_t size = m_slots.empty() ? 16 : m_slots.size() * 2;
    std::vector<Slot> old = std::exchange(m_slots, std::vector<Slot>(size));
    m_shift = 64 - static_cast<unsigned>(__builtin_ctzll(size));
    for (Slot& slot : old) {
      if (slot.Key != kEmpty) place(std::move(slot));
    }
  }

  // Linear probing without tombstones: each later slot of the run that may
  // live at the hole moves into it, so that every look-up still ends at
  // the first empty slot.
  void shiftBack(std::size_t hole) {
    for (std::size_t at = (hole + 1) & mask(); m_slots[at].Key != kEmpty; at = (at + 1) & mask()) {
      const std::size_t want = home(m_slots[at].Key);
      const bool staysPut = hole <= at ? (hole < want && want <= at) : (hole < want || want <= at);
      if (staysPut) continue;
      m_slots[hole] = std::move(m_slots[at]);
      hole = at;
    }
    m_slots[hole] = Slot{};
  }

  std::vector<Slot> m_slots;  // a power of two of them, or none
  unsigned m_shift = 64;
  std::size_t m_size = 0;  // of m_slots in use
  std::unordered_map<std::string, V> m_long;
};

}  // namespace talvo::cli
