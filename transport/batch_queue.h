#pragma once

// Hands items from any thread to one consumer in batches. Push says when
// the consumer must be woken: on the first item since its last Take, so
// that one wake-up carries everything gathered in the meantime.

#include <mutex>
#include <utility>
#include <vector>

namespace smpp {

template <class T>
class BatchQueue {
 public:
  // True when the caller must schedule a Take.
  [[nodiscard]] bool Push(T item) {
    std::lock_guard lock(m_mutex);
    m_items.push_back(std::move(item));
    return !std::exchange(m_scheduled, true);
  }

  // Everything pushed since the last Take, in order.
  std::vector<T> Take() {
    std::vector<T> batch;
    std::lock_guard lock(m_mutex);
    batch.swap(m_items);
    m_scheduled = false;
    return batch;
  }

 private:
  std::mutex m_mutex;
  std::vector<T> m_items;    // guarded by m_mutex
  bool m_scheduled = false;  // guarded by m_mutex
};

}  // namespace smpp
