// Receipt matching on the hot path: each message tracked, accepted under
// the engine's next id, and its receipt matched a window's worth of
// messages later, as a steady stream at 100k+ a second does it. Messages a
// second, with the engine's ids as given, in the other base, and while the
// way is learnt from the first receipts.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <deque>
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

void matched(benchmark::State& state, ReceiptIds setting, bool otherBase) {
  constexpr std::uint64_t kFirst = 100'000'000;
  const auto window = static_cast<std::uint64_t>(state.range(0));
  smpp::TrackerLimits limits;
  limits.Ids = setting;
  smpp::ReceiptTracker tracker(limits);
  tracker.Reserve();
  const auto now = smpp::Clock::now();
  std::vector<smpp::ReceiptReport> reports;
  std::uint64_t next = kFirst;
  std::deque<std::string> awaiting;
  const std::string smsId = "sms";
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
}

void BM_ReceiptsAsGiven(benchmark::State& state) { matched(state, ReceiptIds::AsGiven, false); }
void BM_ReceiptsInTheOtherBase(benchmark::State& state) {
  matched(state, ReceiptIds::OtherBase, true);
}
void BM_ReceiptsLearntAsGiven(benchmark::State& state) { matched(state, ReceiptIds::Learn, false); }
void BM_ReceiptsLearntInTheOtherBase(benchmark::State& state) {
  matched(state, ReceiptIds::Learn, true);
}

BENCHMARK(BM_ReceiptsAsGiven)->Arg(10'000);
BENCHMARK(BM_ReceiptsInTheOtherBase)->Arg(10'000);
BENCHMARK(BM_ReceiptsLearntAsGiven)->Arg(10'000);
BENCHMARK(BM_ReceiptsLearntInTheOtherBase)->Arg(10'000);

}  // namespace
