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

void RunEventLoop(asio::io_context& io, std::chrono::microseconds limit,
                  const std::function<void()>& beforeSleep) {
  const bool looks = limit.count() > 0 && !aloneOnItsCpu();
  SpinBeforeSleep spin(looks ? limit : std::chrono::microseconds(0));
  while (!io.stopped()) {
    if (io.poll() > 0) continue;
    // Each look is the reactor's poll without a timeout, a system call.
    if (looks && spin.Spin([&] { return io.poll() > 0; })) continue;
    beforeSleep();
    if (io.run_one() == 0) break;
    if (looks) spin.Woke();
  }
}

}  // namespace smpp
