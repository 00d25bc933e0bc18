#pragma once

// Text of 21 bytes, aligned as a char, that keeps up to 20 characters in
// itself and longer text in one allocation of its own: for the ids of a
// million messages awaiting receipts, most of which are short (a 7-digit
// SMS id and a 9-digit message id, each ended by a zero, take 18). A
// std::string keeps 15, and then takes 32 bytes of its own and a heap chunk
// of 32 or 48 beside them.

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace smpp {

class PackedText {
 public:
  PackedText() = default;
  ~PackedText() { Clear(); }
  PackedText(const PackedText&) = delete;
  PackedText& operator=(const PackedText&) = delete;

  std::string_view View() const;
  std::size_t Size() const { return View().size(); }
  // The characters, to change in place (not to grow).
  char* Data();

  void Append(std::string_view text);
  void Append(char c) { Append(std::string_view(&c, 1)); }
  // Empty, and the allocation (if any) given back.
  void Clear();

 private:
  static constexpr std::size_t kInline = 20;
  static constexpr std::uint8_t kOnHeap = 0xFF;
  struct Heap {
    char* Data;
    std::uint32_t Size;
    std::uint32_t Capacity;
  };
  Heap heap() const;
  void setHeap(const Heap& h);

  // Inline: the characters, and their count in the last byte. On the heap:
  // a Heap at the start, and kOnHeap in the last byte.
  char m_bytes[kInline + 1] = {};
};

static_assert(sizeof(PackedText) == 21 && alignof(PackedText) == 1);

}  // namespace smpp
