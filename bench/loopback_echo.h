#pragma once

// What this machine itself gives an open-loop round trip over loopback: a
// bare echo process, sent to at a fixed rate by one thread and read by
// another, with no SMPP and no message queue. The latencies beside ours
// tell the machine's own stalls from our costs.

#include <cstddef>
#include <vector>

namespace bench {

// Microseconds from send to echo, one a message.
std::vector<double> LoopbackEchoLatencies(std::size_t rate, double seconds);

}  // namespace bench
