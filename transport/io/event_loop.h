#pragma once

// The I/O thread's loop: runs the io_context until it is stopped, looking
// again for a while before it sleeps (spin_before_sleep.h), so that the
// engine's answer, and the owner's next message posted a moment after it
// heard of the last, find the thread awake rather than waking it.

#include <asio.hpp>

#include <chrono>
#include <functional>

namespace smpp {

// spin: the longest look again (the idle_spin_us option). beforeSleep runs
// each time nothing is left to do and the thread is about to sleep.
void RunEventLoop(asio::io_context& io, std::chrono::microseconds spin,
                  const std::function<void()>& beforeSleep);

}  // namespace smpp
