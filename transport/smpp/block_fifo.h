#pragma once

// A first-in, first-out queue kept in blocks of many elements, for queues a
// million long: one allocation per block, so its memory neither doubles to
// grow nor lies in small chunks between other allocations.

#include <cstddef>
#include <deque>
#include <memory>
#include <utility>

namespace smpp {

template <class T, std::size_t PerBlock = 8192>
class BlockFifo {
 public:
  bool empty() const { return m_size == 0; }
  std::size_t size() const { return m_size; }

  template <class... Args>
  void emplace_back(Args&&... args) {
    if (m_blocks.empty() || m_tail == PerBlock) {
      m_blocks.push_back(std::make_unique<T[]>(PerBlock));
      m_tail = 0;
    }
    m_blocks.back()[m_tail++] = T(std::forward<Args>(args)...);
    ++m_size;
  }

  const T& front() const { return m_blocks.front()[m_head]; }

  void pop_front() {
    --m_size;
    if (++m_head == PerBlock || m_size == 0) {
      m_blocks.pop_front();
      m_head = 0;
      if (m_blocks.empty()) m_tail = 0;
    }
  }

  void clear() {
    m_blocks.clear();
    m_head = m_tail = m_size = 0;
  }

 private:
  std::deque<std::unique_ptr<T[]>> m_blocks;
  std::size_t m_head = 0;  // in the first block
  std::size_t m_tail = 0;  // used of the last block
  std::size_t m_size = 0;
};

}  // namespace smpp
