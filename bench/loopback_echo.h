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

// The closed-loop floor: messages a second through a bare echo process with
// window messages of size octets in flight, each answered one sent, as our
// client keeps its window full. What the machine's own round trip allows.
double LoopbackEchoRate(std::size_t window, std::size_t size, std::size_t messages);

}  // namespace bench
