/*
 * Provides window handles, posted messages and message loops on top of one queue per thread.
 * Posting looks up the target, appends an entry under that queue's mutex and wakes the loop or the
 * hook; the owning thread later takes entries out and runs the handlers or tasks itself. A message
 * that was queued but can no longer be delivered goes to its window's discard callback. The system
 * mutex and a queue mutex are never held together, and handlers, tasks and discard callbacks run
 * with none of these locks held.
 */
#include "platform/winapi/winapi.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>
#include <utility>

namespace winapi {
namespace {

struct Queue;

struct Window {
  TWndMethod handler;
  TDiscardMethod discard;
  // Keeps the queue object in existence after its thread has ended; closed then makes further
  // posts fail.
  std::shared_ptr<Queue> queue;
  bool alive = true;  // guarded by queue->mutex
};

// One queued entry: a window message, or a task posted to the thread.
struct Item {
  std::shared_ptr<Window> window;
  TMessage message{};
  std::function<void()> task;
};

struct Queue {
  std::mutex mutex;
  std::condition_variable ready;
  std::deque<Item> items;
  // Loops now blocked on ready, changed under mutex, so that enqueue can skip the notification
  // when nobody waits.
  int waiters = 0;
  bool closed = false;
  bool quit = false;
  std::uint64_t id = 0;

  std::mutex hookMutex;
  std::function<void()> hook;  // guarded by hookMutex
  std::atomic<bool> hasHook{false};
};

// The process-wide tables of windows and thread queues.
struct System {
  std::shared_mutex mutex;
  std::unordered_map<std::uintptr_t, std::shared_ptr<Window>> windows;
  // Weak, so the table does not keep a finished thread's queue alive.
  std::unordered_map<std::uint64_t, std::weak_ptr<Queue>> queues;
  std::uintptr_t nextWindow = 1;
  std::uint64_t nextQueue = 1;
};

System& sys() {
  static System instance;
  return instance;
}

void discardItem(Item& item) {
  if (item.window && item.window->discard) item.window->discard(item.message);
}

// Owns the calling thread's queue; when the thread ends, the queue closes and
// whatever is still in it is discarded.
class ThreadQueueHolder {
 public:
  ThreadQueueHolder() = default;
  ThreadQueueHolder(const ThreadQueueHolder&) = delete;
  ThreadQueueHolder& operator=(const ThreadQueueHolder&) = delete;

  ~ThreadQueueHolder() {
    if (!m_queue) return;
    // Entries are moved out under the lock but discarded after it is released, so a discard
    // callback can use the queue functions without deadlocking on this mutex.
    std::deque<Item> left;
    {
      std::lock_guard lock(m_queue->mutex);
      m_queue->closed = true;
      left.swap(m_queue->items);
    }
    {
      std::unique_lock lock(sys().mutex);
      sys().queues.erase(m_queue->id);
    }
    for (auto& item : left) discardItem(item);
  }

  const std::shared_ptr<Queue>& get() {
    if (!m_queue) {
      auto queue = std::make_shared<Queue>();
      std::unique_lock lock(sys().mutex);
      queue->id = sys().nextQueue++;
      sys().queues.emplace(queue->id, queue);
      m_queue = std::move(queue);
    }
    return m_queue;
  }

 private:
  std::shared_ptr<Queue> m_queue;
};

const std::shared_ptr<Queue>& currentQueue() {
  // Created on a thread's first use of its queue and destroyed when that thread ends.
  thread_local ThreadQueueHolder holder;
  return holder.get();
}

std::uintptr_t key(HWND window) { return reinterpret_cast<std::uintptr_t>(window); }

std::shared_ptr<Window> findWindow(HWND window) {
  std::shared_lock lock(sys().mutex);
  auto it = sys().windows.find(key(window));
  return it == sys().windows.end() ? nullptr : it->second;
}

// Queues item unless the queue is closed (or its window released). Wakes a
// waiting loop, and the GUI hook on the empty-to-non-empty edge. The caller
// holds the queue alive.
bool enqueue(Queue& queue, Item item) {
  bool wasEmpty = false;
  bool waiting = false;
  {
    std::lock_guard lock(queue.mutex);
    // The window may have been released since the caller looked it up. DeallocateHWnd clears alive
    // and removes queued entries under this same mutex, so nothing can slip in behind it. On false
    // nothing was queued and discard is not called.
    if (queue.closed || (item.window && !item.window->alive)) return false;
    wasEmpty = queue.items.empty();
    queue.items.push_back(std::move(item));
    waiting = queue.waiters > 0;
  }
  // Woken once the lock is free: woken under it, the loop would wake only
  // to wait for the lock, a second sleep and a second wake-up.
  if (waiting) queue.ready.notify_one();
  // Three posts to an empty queue call the hook once, so whoever is woken must drain the queue
  // fully. The hook runs with hookMutex held and therefore must not call SetWakeHook for the same
  // queue.
  if (wasEmpty && queue.hasHook.load(std::memory_order_acquire)) {
    std::lock_guard lock(queue.hookMutex);
    if (queue.hook) queue.hook();
  }
  return true;
}

void dispatch(Item& item) {
  if (item.task) {
    item.task();
    return;
  }
  bool alive;
  {
    std::lock_guard lock(item.window->queue->mutex);
    // Needed because ProcessMessages has already taken this entry out of the queue, where
    // DeallocateHWnd cannot find it. The entry's shared pointer keeps the Window in existence even
    // if the handler releases its own handle.
    alive = item.window->alive;
  }
  if (alive) {
    item.window->handler(item.message);
  } else {
    discardItem(item);
  }
}

}  // namespace

HWND AllocateHWnd(TWndMethod handler, TDiscardMethod discard) {
  auto window = std::make_shared<Window>();
  window->handler = std::move(handler);
  window->discard = std::move(discard);
  // Must come before the system lock: a thread's first call creates its queue and takes that same
  // non-recursive mutex.
  window->queue = currentQueue();
  std::unique_lock lock(sys().mutex);
  // Numbering starts at 1 and only goes up, so a valid handle is not null and a stale one does not
  // come to mean a newer window.
  const std::uintptr_t id = sys().nextWindow++;
  sys().windows.emplace(id, std::move(window));
  return reinterpret_cast<HWND>(id);
}

void DeallocateHWnd(HWND handle) {
  std::shared_ptr<Window> window;
  {
    std::unique_lock lock(sys().mutex);
    auto it = sys().windows.find(key(handle));
    // An unknown or already released handle is ignored.
    if (it == sys().windows.end()) return;
    window = std::move(it->second);
    sys().windows.erase(it);
  }
  std::deque<Item> dropped;
  {
    Queue& queue = *window->queue;
    std::lock_guard lock(queue.mutex);
    window->alive = false;
    for (auto it = queue.items.begin(); it != queue.items.end();) {
      // Tasks have no window, so they never match and stay queued in order.
      if (it->window == window) {
        dropped.push_back(std::move(*it));
        it = queue.items.erase(it);
      } else {
        ++it;
      }
    }
  }
  for (auto& item : dropped) discardItem(item);
}

bool PostMessage(HWND handle, UINT msg, WPARAM wparam, LPARAM lparam) {
  auto window = findWindow(handle);
  if (!window) return false;
  const std::shared_ptr<Queue> queue = window->queue;  // beyond the item's handling
  Item item;
  item.window = std::move(window);
  item.message = TMessage{msg, wparam, lparam, 0};
  return enqueue(*queue, std::move(item));
}

LRESULT DefWindowProc(HWND, UINT, WPARAM, LPARAM) { return 0; }

void ProcessMessages() {
  Queue& queue = *currentQueue();
  for (;;) {
    std::deque<Item> batch;
    {
      std::lock_guard lock(queue.mutex);
      if (queue.items.empty()) return;
      // Takes the whole queue at once, so handlers run unlocked and can post. What they post is
      // handled in a further round before this returns; a nested call sees only those new entries,
      // not the rest of this batch.
      batch.swap(queue.items);
    }
    while (!batch.empty()) {
      Item item = std::move(batch.front());
      batch.pop_front();
      try {
        dispatch(item);
      } catch (...) {
        // Keep what was not dispatched yet, ahead of anything posted since.
        std::lock_guard lock(queue.mutex);
        // The entry that threw is already out of the batch and is not retried. Going backwards
        // with push_front keeps the order: with B, C left and D posted since, the queue becomes B,
        // C, D.
        for (auto it = batch.rbegin(); it != batch.rend(); ++it) {
          queue.items.push_front(std::move(*it));
        }
        throw;
      }
    }
  }
}

bool ProcessMessagesUntil(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
  return ProcessMessagesUntil(done, std::chrono::steady_clock::now() + timeout);
}

bool ProcessMessagesUntil(const std::function<bool()>& done,
                          std::chrono::steady_clock::time_point deadline) {
  Queue& queue = *currentQueue();
  for (;;) {
    ProcessMessages();
    // The condition is tested only after a drain or at the deadline, so another thread that makes
    // it true should also post something to have it noticed early.
    if (done()) return true;
    std::unique_lock lock(queue.mutex);
    // An entry may have arrived between the drain and taking the lock.
    if (!queue.items.empty()) continue;
    // Past the deadline there is nothing to wait for (and waiting would
    // still cost a system call).
    if (std::chrono::steady_clock::now() >= deadline) return done();
    ++queue.waiters;
    const bool woke = queue.ready.wait_until(lock, deadline, [&] { return !queue.items.empty(); });
    --queue.waiters;
    if (!woke) {
      lock.unlock();
      return done();
    }
  }
}

void RunMessageLoop() {
  Queue& queue = *currentQueue();
  for (;;) {
    ProcessMessages();
    std::unique_lock lock(queue.mutex);
    // Seen only after a drain, so messages already queued when quit is requested still run.
    // Clearing the flag lets the loop be started again on this thread.
    if (queue.quit) {
      queue.quit = false;
      return;
    }
    ++queue.waiters;
    queue.ready.wait(lock, [&] { return !queue.items.empty() || queue.quit; });
    --queue.waiters;
  }
}

void QuitMessageLoop() {
  // Acts on the calling thread's own loop, so it is called from a handler or task there. Called
  // before the loop starts, it makes that loop return after its first drain.
  Queue& queue = *currentQueue();
  std::lock_guard lock(queue.mutex);
  queue.quit = true;
  queue.ready.notify_all();
}

void SetWakeHook(std::function<void()> hook) {
  Queue& queue = *currentQueue();
  // Waits for a hook call in progress on another thread, so once this returns the previous hook is
  // no longer running there.
  std::lock_guard hookLock(queue.hookMutex);
  queue.hook = std::move(hook);
  queue.hasHook.store(static_cast<bool>(queue.hook), std::memory_order_release);
  if (!queue.hook) return;
  bool waiting;
  {
    std::lock_guard lock(queue.mutex);
    // Covers entries queued before the hook was set, whose empty-to-non-empty edge has passed.
    // hasHook is stored first, so a post that comes after this check sees it and calls the hook
    // itself.
    waiting = !queue.items.empty();
  }
  if (waiting) queue.hook();
}

ThreadQueue CurrentThreadQueue() { return static_cast<ThreadQueue>(currentQueue()->id); }

bool PostToThread(ThreadQueue handle, std::function<void()> task) {
  std::shared_ptr<Queue> queue;
  {
    std::shared_lock lock(sys().mutex);
    auto it = sys().queues.find(static_cast<std::uint64_t>(handle));
    // The shared pointer keeps the queue alive through enqueue, even if its thread ends meanwhile.
    if (it != sys().queues.end()) queue = it->second.lock();
  }
  // An empty task must be refused: dispatch would take the entry for a window message and follow
  // its null window.
  if (!queue || !task) return false;
  Item item;
  item.task = std::move(task);
  return enqueue(*queue, std::move(item));
}

std::u16string WidenAnsi(std::string_view narrow) {
  std::u16string wide(narrow.size(), u'\0');
  for (std::size_t i = 0; i < narrow.size(); ++i) {
    // Without the unsigned cast, byte 0xE9 would become 0xFFE9 where char is signed.
    wide[i] = static_cast<char16_t>(static_cast<unsigned char>(narrow[i]));
  }
  return wide;
}

std::string NarrowAnsi(std::u16string_view wide) {
  std::string narrow(wide.size(), '\0');
  for (std::size_t i = 0; i < wide.size(); ++i) {
    // Units up to 0xFF keep their value and all others become '?', one for each unit, so a
    // surrogate pair gives two.
    narrow[i] = wide[i] <= 0xFF ? static_cast<char>(wide[i]) : '?';
  }
  return narrow;
}

}  // namespace winapi
