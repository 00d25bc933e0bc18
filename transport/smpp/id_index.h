#pragma once

// The messages awaiting receipts by a 64-bit reading of their ids: 13 bytes
// a slot (the reading, the message's slot, the part), where a map of the
// same would take 16, padded to its 8-byte key. At a million ids, in a table
// between half and seven eighths full, that is 6 bytes a message less.

#include <absl/container/flat_hash_set.h>
#include <absl/hash/hash.h>

#include <cstdint>
#include <cstring>
#include <optional>

namespace smpp {

struct IndexedPart {
  std::uint32_t Slot;
  std::uint8_t Part;
  bool operator==(const IndexedPart&) const = default;
};

class IdIndex {
 public:
  void Set(std::uint64_t reading, IndexedPart part) {
    const Packed packed(reading, part);
    const auto [at, added] = m_set.insert(packed);
    if (!added) {  // the reading names another part now
      m_set.erase(at);
      m_set.insert(packed);
    }
  }
  std::optional<IndexedPart> Find(std::uint64_t reading) const {
    const auto at = m_set.find(reading);
    if (at == m_set.end()) return std::nullopt;
    return at->Part();
  }
  void Erase(std::uint64_t reading) { m_set.erase(reading); }
  // Empty, its memory given back.
  void Clear() { m_set = {}; }

 private:
  // Unaligned, so that nothing pads it: read and written by memcpy.
  struct Packed {
    unsigned char Bytes[13];
    Packed(std::uint64_t reading, IndexedPart part) {
      std::memcpy(Bytes, &reading, 8);
      std::memcpy(Bytes + 8, &part.Slot, 4);
      Bytes[12] = part.Part;
    }
    std::uint64_t Reading() const {
      std::uint64_t reading;
      std::memcpy(&reading, Bytes, 8);
      return reading;
    }
    IndexedPart Part() const {
      IndexedPart part{0, Bytes[12]};
      std::memcpy(&part.Slot, Bytes + 8, 4);
      return part;
    }
  };
  static_assert(sizeof(Packed) == 13);
  // Hashed and compared by the reading alone, which a look-up gives bare.
  struct ByReading {
    using is_transparent = void;
    static std::uint64_t of(std::uint64_t reading) { return reading; }
    static std::uint64_t of(const Packed& p) { return p.Reading(); }
    template <class A>
    std::size_t operator()(const A& a) const {
      return absl::Hash<std::uint64_t>{}(of(a));
    }
    template <class A, class B>
    bool operator()(const A& a, const B& b) const {
      return of(a) == of(b);
    }
  };
  absl::flat_hash_set<Packed, ByReading, ByReading> m_set;
};

}  // namespace smpp
