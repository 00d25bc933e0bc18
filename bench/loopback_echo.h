#pragma once

// What this machine itself gives an open-loop round trip over loopback: a
// bare echo process, sent to at a fixed rate by one thread and read by
// another, with no SMPP and no message queue. The latencies beside ours
// tell the machine's own stalls from our costs.

#include <cstddef>
#include <vector>

#include "bench/pinning.h"

namespace bench {

// The echo process runs on the engine's cores; the sending thread where its
// caller put it.

// Microseconds from send to echo, one a message.
std::vector<double> LoopbackEchoLatencies(std::size_t rate, double seconds, const CpuList& engine);

// The closed-loop floor: messages a second through a bare echo process with
// window messages of size octets in flight, as our client keeps its window
// full: the echoes of each read let as many go, in one write. What the
// machine's own round trip allows.
double LoopbackEchoRate(std::size_t window, std::size_t size, std::size_t messages,
                        const CpuList& engine);

// One message at a time, on the calling thread: microseconds from each
// send to its whole echo, the floor under a window of one.
std::vector<double> LoopbackEchoRoundTrips(std::size_t size, std::size_t messages,
                                           const CpuList& engine);

// What waking a sleeping thread costs here: two threads of this process
// wake each other in turn through a futex, count times; microseconds of
// each one-way wake-up (half a round trip). A message of ours crosses
// threads where the floor's does not: this prices each crossing.
std::vector<double> ThreadWakeUps(std::size_t count);

}  // namespace bench
