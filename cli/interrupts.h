#pragma once

// Ctrl-C (SIGINT) and SIGTERM, turned into something a message loop sees:
// a watcher thread waits for them and wakes the thread that made the
// watcher. Make it first, before any other thread exists, so that every
// thread leaves these signals to it.

#include <pthread.h>

#include <atomic>
#include <thread>

#include "platform/winapi/winapi.h"

namespace talvo::cli {

class InterruptWatcher {
 public:
  InterruptWatcher();
  ~InterruptWatcher();
  InterruptWatcher(const InterruptWatcher&) = delete;
  InterruptWatcher& operator=(const InterruptWatcher&) = delete;

  bool Interrupted() const { return m_interrupted.load(); }

 private:
  std::atomic<bool> m_interrupted{false};
  winapi::ThreadQueue m_owner;
  std::thread m_thread;
};

}  // namespace talvo::cli
