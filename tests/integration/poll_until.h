#pragma once

// Waits for a condition nothing announces (a file's content, a process's
// state, a count kept by another program) by looking at it every little
// while, until it holds or a generous bound passes.

#include <chrono>
#include <functional>
#include <thread>

namespace peer {

// Returns done(): true once it held, false when the timeout passed first.
inline bool PollUntil(const std::function<bool()>& done,
                      std::chrono::milliseconds timeout = std::chrono::seconds(30),
                      std::chrono::milliseconds every = std::chrono::milliseconds(10)) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return done();
    std::this_thread::sleep_for(every);
  }
  return true;
}

}  // namespace peer
