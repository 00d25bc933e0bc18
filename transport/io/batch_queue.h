#pragma once

// Hands items from any thread to one consumer in batches. Push says when
// the consumer must be woken: on the first item since its last Take, so
// that one wake-up carries everything gathered in the meantime.
//
// The consumer gives each batch back when done with it, and the next Push
// destroys it on the producing side. So what a producer allocates is freed
// by the thread that allocated it: freeing another thread's memory takes
// the allocator's lock on that thread's heap, which both threads then
// contend for at every message.

#include <cstddef>
#include <mutex>
#include <utility>
#include <vector>

namespace smpp {

template <class T>
class BatchQueue {
 public:
  // True when the caller must schedule a Take.
  [[nodiscard]] bool Push(T item) {
    std::vector<std::vector<T>> spent;  // destroyed here, after the lock
    std::lock_guard lock(m_mutex);
    m_items.push_back(std::move(item));
    spent.swap(m_spent);
    return !std::exchange(m_scheduled, true);
  }

  // Several at once, under one lock; items is left empty, with the room of
  // a batch given back when there is one (of at most kKeptRoom items), so
  // that a producer gathering its next batch there does not grow it again
  // from nothing.
  [[nodiscard]] bool PushAll(std::vector<T>& items) {
    std::vector<std::vector<T>> spent;
    bool wake = false;
    {
      std::lock_guard lock(m_mutex);
      if (m_items.empty()) {
        m_items.swap(items);
      } else {
        for (auto& item : items) m_items.push_back(std::move(item));
      }
      items.clear();
      spent.swap(m_spent);
      wake = !std::exchange(m_scheduled, true);
    }
    // Up to a size: the room of a burst's batch goes back to the heap.
    if (!spent.empty() && spent.back().capacity() > items.capacity() &&
        spent.back().capacity() <= kKeptRoom) {
      spent.back().clear();
      items.swap(spent.back());
    }
    return wake;
  }

  // Everything pushed since the last Take, in order.
  std::vector<T> Take() {
    std::vector<T> batch;
    std::lock_guard lock(m_mutex);
    batch.swap(m_items);
    m_scheduled = false;
    return batch;
  }

  // A batch Take returned, once its items are no longer needed.
  void GiveBack(std::vector<T> batch) {
    if (batch.empty()) return;
    std::lock_guard lock(m_mutex);
    m_spent.push_back(std::move(batch));
  }

 private:
  static constexpr std::size_t kKeptRoom = 4096;  // items

  std::mutex m_mutex;
  std::vector<T> m_items;               // guarded by m_mutex
  std::vector<std::vector<T>> m_spent;  // guarded by m_mutex
  bool m_scheduled = false;             // guarded by m_mutex
};

}  // namespace smpp
