/*
 * Turns a text list of cores into a kernel affinity mask and applies it to a thread, a process or
 * a command line. The text is the form passed around, and CpuSet makes the mask from it when one
 * is needed. An empty text means no restriction throughout.
 */
#include "bench/pinning.h"

#include <stdexcept>

namespace bench {

cpu_set_t CpuSet(const CpuList& cpus) {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (cpus.Any()) {
    sched_getaffinity(0, sizeof set, &set);
    return set;
  }
  std::size_t at = 0;
  const std::string& t = cpus.Text;
  while (at < t.size()) {
    // For "0-1,4" the first pass reads 0, sees the dash, reads 1 and steps over the comma; the
    // second reads 4 alone. Numbers from CPU_SETSIZE up are dropped, since the mask has no bit for
    // them.
    std::size_t used = 0;
    const int first = std::stoi(t.substr(at), &used);
    at += used;
    int last = first;
    if (at < t.size() && t[at] == '-') {
      last = std::stoi(t.substr(at + 1), &used);
      at += used + 1;
    }
    for (int cpu = first; cpu <= last && cpu < CPU_SETSIZE; ++cpu) CPU_SET(cpu, &set);
    if (at < t.size() && t[at] == ',') ++at;
  }
  return set;
}

CpuList ParseCpuList(const std::string& text) {
  const CpuList list{text};
  if (text.empty()) return list;
  if (text.find_first_not_of("0123456789,-") != std::string::npos) {
    throw std::runtime_error("not a list of cores: " + text);
  }
  // One permitted core in the list is enough: the others are not reported.
  cpu_set_t wanted = CpuSet(list), allowed;
  sched_getaffinity(0, sizeof allowed, &allowed);
  CPU_AND(&wanted, &wanted, &allowed);
  if (CPU_COUNT(&wanted) == 0) throw std::runtime_error("no core of this machine in " + text);
  return list;
}

CpuList FirstCores(unsigned count, unsigned skip) {
  cpu_set_t allowed;
  sched_getaffinity(0, sizeof allowed, &allowed);
  std::string text;
  unsigned seen = 0, taken = 0;
  for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
    // seen counts permitted cores only: with 2, 3, 6 and 7 permitted, a count of 2 and a skip of 2
    // give "6,7".
    if (!CPU_ISSET(cpu, &allowed) || seen++ < skip) continue;
    text += (text.empty() ? "" : ",") + std::to_string(cpu);
    ++taken;
  }
  return {text};
}

std::vector<std::string> PinnedCommand(const CpuList& cpus, std::vector<std::string> argv) {
  if (cpus.Any()) return argv;
  argv.insert(argv.begin(), {"taskset", "-c", cpus.Text});
  return argv;
}

PinnedThread::PinnedThread(const CpuList& cpus) {
  if (cpus.Any()) return;
  // Saved before the change, for the destructor to put back.
  sched_getaffinity(0, sizeof m_before, &m_before);
  const cpu_set_t set = CpuSet(cpus);
  m_pinned = sched_setaffinity(0, sizeof set, &set) == 0;
  if (!m_pinned) throw std::runtime_error("cannot pin to cores " + cpus.Text);
}

PinnedThread::~PinnedThread() {
  if (m_pinned) sched_setaffinity(0, sizeof m_before, &m_before);
}

bool PinProcess(const cpu_set_t& cpus) { return sched_setaffinity(0, sizeof cpus, &cpus) == 0; }

}  // namespace bench
