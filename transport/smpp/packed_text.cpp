/*
 * Keeps a text either inside the object or in a heap block, told apart by the byte at kInline: the
 * inline length, or kOnHeap. Append moves the text to the heap once it outgrows the inline room,
 * and Clear brings it back to empty inline.
 */
#include "transport/smpp/packed_text.h"

#include <algorithm>
#include <cstring>
#include <limits>
#include <new>
#include <stdexcept>

namespace smpp {

// The heap record lies in a plain char array, so it is copied out and back with memcpy rather than
// accessed through a cast pointer.
PackedText::Heap PackedText::heap() const {
  Heap h;
  std::memcpy(&h, m_bytes, sizeof h);
  return h;
}

void PackedText::setHeap(const Heap& h) {
  std::memcpy(m_bytes, &h, sizeof h);
  m_bytes[kInline] = static_cast<char>(kOnHeap);
}

std::string_view PackedText::View() const {
  const auto tag = static_cast<std::uint8_t>(m_bytes[kInline]);
  if (tag != kOnHeap) return {m_bytes, tag};
  const Heap h = heap();
  return {h.Data, h.Size};
}

char* PackedText::Data() {
  if (static_cast<std::uint8_t>(m_bytes[kInline]) != kOnHeap) return m_bytes;
  return heap().Data;
}

void PackedText::Append(std::string_view text) {
  const std::string_view now = View();
  const std::size_t size = now.size() + text.size();
  if (size > std::numeric_limits<std::uint32_t>::max()) throw std::length_error("PackedText");
  const bool onHeap = static_cast<std::uint8_t>(m_bytes[kInline]) == kOnHeap;
  if (!onHeap && size <= kInline) {
    std::memcpy(m_bytes + now.size(), text.data(), text.size());
    m_bytes[kInline] = static_cast<char>(size);
    return;
  }
  Heap h = onHeap ? heap() : Heap{nullptr, 0, 0};
  if (size > h.Capacity) {
    // Ids are added a part at a time: room for a few more without copying.
    const auto capacity =
        static_cast<std::uint32_t>(std::max<std::size_t>(size, now.size() * 3 / 2));
    // now still points into the old storage, so it is copied before that block is freed. A full
    // block of 40 bytes given 10 more grows to 60, not 50.
    char* grown = new char[capacity];
    std::memcpy(grown, now.data(), now.size());
    if (onHeap) delete[] h.Data;
    h = {grown, static_cast<std::uint32_t>(now.size()), capacity};
  }
  std::memcpy(h.Data + h.Size, text.data(), text.size());
  h.Size = static_cast<std::uint32_t>(size);
  setHeap(h);
}

void PackedText::Clear() {
  if (static_cast<std::uint8_t>(m_bytes[kInline]) == kOnHeap) delete[] heap().Data;
  m_bytes[kInline] = 0;
}

}  // namespace smpp
