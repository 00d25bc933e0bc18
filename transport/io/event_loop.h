#pragma once

// The I/O thread's loop: runs the io_context until it is stopped, looking
// again for a while before it sleeps (spin_before_sleep.h), so that the
// engine's answer, and the owner's next message posted a moment after it
// heard of the last, find the thread awake rather than waking it.

#include <asio.hpp>

#include <chrono>

namespace smpp {

// spin: the longest look again (the idle_spin_us option).
void RunEventLoop(asio::io_context& io, std::chrono::microseconds spin);

}  // namespace smpp
