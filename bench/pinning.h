#pragma once

// Which cores the benchmark's processes run on. The client (this process's
// threads) and the engine side (the simulator, the node client, the echo)
// can each be held to a set of cores, so that runs on a shared machine
// compare like with like, and a figure that depends on free cores (a
// store's writer thread beside the client's) is measured as a user's
// deployment would run it.

#include <sched.h>

#include <string>
#include <vector>

namespace bench {

// A set of cores as taskset writes it ("0-1,4"); empty: any core.
struct CpuList {
  std::string Text;
  bool Any() const { return Text.empty(); }
};

// Throws on a list that names no core of this machine.
CpuList ParseCpuList(const std::string& text);

// The first count cores this process may run on, and the next count after
// them: two disjoint sets (fewer when the machine has fewer).
CpuList FirstCores(unsigned count, unsigned skip = 0);

// argv run under taskset on cpus (as it is with any core).
std::vector<std::string> PinnedCommand(const CpuList& cpus, std::vector<std::string> argv);

// Pins the calling thread (and the threads and processes it starts from now
// on) to cpus, until it goes; with any core, changes nothing.
class PinnedThread {
 public:
  explicit PinnedThread(const CpuList& cpus);
  ~PinnedThread();
  PinnedThread(const PinnedThread&) = delete;
  PinnedThread& operator=(const PinnedThread&) = delete;

 private:
  cpu_set_t m_before{};
  bool m_pinned = false;
};

// For a forked child, which may only make system calls: pins the calling
// process to cpus. False when it could not.
bool PinProcess(const cpu_set_t& cpus);
cpu_set_t CpuSet(const CpuList& cpus);

}  // namespace bench
