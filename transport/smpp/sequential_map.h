#pragma once

// Values keyed by numbers handed out in increasing order and retired in
// about that order, such as the messages a session has in hand. They lie in
// blocks by key: an insert neither hashes nor allocates a node, a burst that
// grows the map moves nothing, and a lookup is an index. A value retired
// early leaves its slot empty until every older one has gone too.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <utility>

namespace smpp {

template <class T, std::size_t PerBlock = 256>
class SequentialMap {
 public:
  bool empty() const { return m_size == 0; }
  std::size_t size() const { return m_size; }

  // key must be above every key inserted before; keys skipped stay empty.
  T& emplace(std::uint64_t key, T value) {
    if (m_size == 0) restartAt(key);
    while (key >= m_end) grow();
    auto& slot = at(key);
    slot.emplace(std::move(value));
    ++m_size;
    return *slot;
  }

  T* find(std::uint64_t key) {
    if (key < m_first || key >= m_end) return nullptr;
    auto& slot = at(key);
    return slot ? &*slot : nullptr;
  }

  void erase(std::uint64_t key) {
    if (key < m_first || key >= m_end) return;
    auto& slot = at(key);
    if (!slot) return;
    slot.reset();
    --m_size;
    // The oldest went: move on past every empty slot, and the blocks left.
    while (m_size > 0 && !at(m_first)) {
      if (++m_first - m_blockBase == PerBlock) dropFrontBlock();
    }
  }

  void clear() {
    for (auto& block : m_blocks) {
      for (std::size_t i = 0; i < PerBlock; ++i) block[i].reset();
    }
    while (!m_blocks.empty()) dropFrontBlock();
    m_size = 0;
    m_first = m_end = m_blockBase;
  }

  // The keys held, oldest first.
  template <class F>
  void forEachKey(F&& f) const {
    for (std::uint64_t key = m_first; key < m_end; ++key) {
      if (at(key)) f(key);
    }
  }

 private:
  using Block = std::unique_ptr<std::optional<T>[]>;

  std::optional<T>& at(std::uint64_t key) const {
    const std::uint64_t offset = key - m_blockBase;
    return m_blocks[offset / PerBlock][offset % PerBlock];
  }

  // An empty map starts its blocks at key, keeping a block it already has.
  void restartAt(std::uint64_t key) {
    while (m_blocks.size() > 1) dropFrontBlock();
    m_blockBase = m_first = key;
    m_end = m_blocks.empty() ? key : key + PerBlock;
  }

  void grow() {
    if (m_spare) {
      m_blocks.push_back(std::move(m_spare));
    } else {
      m_blocks.push_back(std::make_unique<std::optional<T>[]>(PerBlock));
    }
    m_end = m_blockBase + m_blocks.size() * PerBlock;
  }

  // Its slots are all empty; one such block is kept for the next to grow.
  void dropFrontBlock() {
    if (!m_spare) m_spare = std::move(m_blocks.front());
    m_blocks.pop_front();
    m_blockBase += PerBlock;
  }

  std::deque<Block> m_blocks;
  Block m_spare;
  std::uint64_t m_blockBase = 0;  // the key of the first block's first slot
  std::uint64_t m_first = 0;      // no value below it
  std::uint64_t m_end = 0;        // the slots end here
  std::size_t m_size = 0;
};

}  // namespace smpp
