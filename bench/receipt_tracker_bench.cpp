// Receipt matching on the hot path: each message tracked, accepted under
// the engine's next id, and its receipt matched a window's worth of
// messages later, as a steady stream at 100k+ a second does it. Messages a
// second, with the engine's ids as given, in the other base, and while the
// way is learnt from the first receipts; a window of ten thousand, and of a
// million (what does not fit in a cache). And the same stream behind one
// message whose receipt never comes: what the heap grew by, a message, and
// the process's resident size at the end.

#include <benchmark/benchmark.h>
#include <malloc.h>

#include <cstdio>
#include <deque>
#include <fstream>
#include <string>
#include <vector>

#include "transport/smpp/receipt_tracker.h"

namespace {

using smpp::ReceiptIds;

// Ids as an engine counting from 100,000,000 writes them: hex in its
// answers, and in its receipts as given or in decimal.
std::string answerId(std::uint64_t n) {
  char text[24];
  std::snprintf(text, sizeof text, "%llX", static_cast<unsigned long long>(n));
  return text;
}
std::string receiptId(std::uint64_t n, bool otherBase) {
  if (!otherBase) return answerId(n);
  char text[24];
  std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(n));
  return text;
}

// The process's resident size, from /proc.
double residentBytes() {
  std::ifstream statm("/proc/self/statm");
  double pages = 0, resident = 0;
  statm >> pages >> resident;
  return resident * 4096;
}

// What the heap has handed out and not had back: unlike the resident size,
// it falls again when an earlier run of the benchmark frees its tracker.
double heapInUse() {
  const auto info = mallinfo2();
  return static_cast<double>(info.uordblks + info.hblkhd);
}

void matched(benchmark::State& state, ReceiptIds setting, bool otherBase, bool oneWaits = false) {
  constexpr std::uint64_t kFirst = 100'000'000;
  const auto window = static_cast<std::uint64_t>(state.range(0));
  smpp::TrackerLimits limits;
  limits.Ids = setting;
  smpp::ReceiptTracker tracker(limits);
  tracker.Reserve();
  const auto now = smpp::Clock::now();
  std::vector<smpp::ReceiptReport> reports;
  if (oneWaits) tracker.PartAccepted(tracker.Track("never", 1, now), "FFFFFFFFF", now, reports);
  std::uint64_t next = kFirst;
  std::deque<std::string> awaiting;
  const std::string smsId = "sms";
  const double before = heapInUse();
  for (auto _ : state) {
    const auto handle = tracker.Track(smsId, 1, now, next);
    tracker.PartAccepted(handle, answerId(next), now, reports);
    awaiting.push_back(receiptId(next, otherBase));
    ++next;
    if (awaiting.size() > window) {
      tracker.Receipt(awaiting.front(), "DELIVRD", now, reports);
      awaiting.pop_front();
    }
    if (reports.size() > 1024) reports.clear();
  }
  benchmark::DoNotOptimize(reports.data());
  state.SetItemsProcessed(state.iterations());
  if (oneWaits) {
    state.counters["heap_grown_bytes_a_message"] =
        (heapInUse() - before) / static_cast<double>(state.iterations());
    state.counters["resident_MiB"] = residentBytes() / (1 << 20);
  }
}

void BM_ReceiptsAsGiven(benchmark::State& state) { matched(state, ReceiptIds::AsGiven, false); }
void BM_ReceiptsInTheOtherBase(benchmark::State& state) {
  matched(state, ReceiptIds::OtherBase, true);
}
void BM_ReceiptsLearntAsGiven(benchmark::State& state) { matched(state, ReceiptIds::Learn, false); }
void BM_ReceiptsLearntInTheOtherBase(benchmark::State& state) {
  matched(state, ReceiptIds::Learn, true);
}
void BM_ReceiptsBehindOneThatNeverComes(benchmark::State& state) {
  matched(state, ReceiptIds::AsGiven, false, true);
}

BENCHMARK(BM_ReceiptsAsGiven)->Arg(10'000)->Arg(1'000'000);
BENCHMARK(BM_ReceiptsInTheOtherBase)->Arg(10'000)->Arg(1'000'000);
BENCHMARK(BM_ReceiptsLearntAsGiven)->Arg(10'000);
BENCHMARK(BM_ReceiptsLearntInTheOtherBase)->Arg(10'000);
// Long enough a run (a few million messages) that the window's own memory
// is a small part of what it grew by.
BENCHMARK(BM_ReceiptsBehindOneThatNeverComes)->Arg(10'000)->MinTime(2);

}  // namespace
