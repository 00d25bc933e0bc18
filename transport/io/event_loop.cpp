#include "transport/io/event_loop.h"

#include <sched.h>

#include "transport/io/spin_before_sleep.h"

namespace smpp {
namespace {

// Never where the thread has one CPU to run on: looking, it would keep
// that CPU from the owner and the engine it waits for.
bool aloneOnItsCpu() {
  cpu_set_t cpus;
  return sched_getaffinity(0, sizeof cpus, &cpus) != 0 || CPU_COUNT(&cpus) < 2;
}

}  // namespace

void RunEventLoop(asio::io_context& io, std::chrono::microseconds limit) {
  if (limit.count() == 0 || aloneOnItsCpu()) {
    io.run();
    return;
  }
  SpinBeforeSleep spin(limit);
  while (!io.stopped()) {
    if (io.poll() > 0) continue;
    // Each look is the reactor's poll without a timeout, a system call.
    if (spin.Spin([&] { return io.poll() > 0; })) continue;
    if (io.run_one() == 0) break;
    spin.Woke();
  }
}

}  // namespace smpp
