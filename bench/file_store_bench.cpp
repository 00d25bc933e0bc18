// The file store's write latency at a steady rate: a message handed over
// every 1/RATE s (and its id accepted, and the one handed over a second
// before settled, as receipts come), each hand-over's time from its Commit
// to its record being written (the Durable call). Prints the percentiles:
// what a submit_sm waits for before it may leave.
//
//   file_store_bench [--rate N] [--seconds S] [--dir FOLDER]

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transport/stores/sqlite_receipt_store.h"

namespace {

using Clock = std::chrono::steady_clock;

struct Options {
  int Rate = 1000;
  int Seconds = 20;
  std::filesystem::path Dir = std::filesystem::temp_directory_path();
};

// Options are read in pairs, so a last word with no value after it is ignored, and so is a pair
// with an unknown name. atoi gives 0 for a word that is no number, and max lifts that to 1: Rate
// is a divisor below and must not be zero.
Options parse(int argc, char** argv) {
  Options o;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--rate") == 0) o.Rate = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--seconds") == 0) o.Seconds = std::max(1, std::atoi(argv[i + 1]));
    if (std::strcmp(argv[i], "--dir") == 0) o.Dir = argv[i + 1];
  }
  return o;
}

// Takes the rank rounded down: for 2000 samples, p99 is index 1979 (0.99 * 1999 = 1979.01), and
// p100 is the last index, the maximum. nth_element reorders the caller's vector, which is why it
// is not const.
double percentile(std::vector<double>& ms, double p) {
  if (ms.empty()) return 0;
  const auto at = static_cast<std::size_t>(p / 100 * static_cast<double>(ms.size() - 1));
  std::nth_element(ms.begin(), ms.begin() + static_cast<std::ptrdiff_t>(at), ms.end());
  return ms[at];
}

}  // namespace

int main(int argc, char** argv) {
  const Options o = parse(argc, argv);
  const auto folder = o.Dir / ("talvo-file-store-bench-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  const std::string path = (folder / "receipts.db").string();
  std::vector<double> waited;
  std::uintmax_t largestLog = 0;
  {
    smpp::SqliteReceiptStore store(path, "bench:2775/user", [](bool error, std::string text) {
      if (error) std::fprintf(stderr, "store: %s\n", text.c_str());
    });
    std::mutex mutex;
    std::deque<std::pair<std::uint64_t, Clock::time_point>> committed;  // guarded by mutex
    // One call settles each queued hand-over up to record: with 5, 6 and 7 queued, a call with 6
    // takes off 5 and 6, both timed to the same moment. This relies on record numbers that rise in
    // the order of queueing. The time is read before the lock, so that waiting for the mutex is
    // not counted.
    store.SetDurable([&](std::uint64_t record) {
      const auto now = Clock::now();
      const std::lock_guard lock(mutex);
      while (!committed.empty() && committed.front().first <= record) {
        waited.push_back(
            std::chrono::duration<double, std::milli>(now - committed.front().second).count());
        committed.pop_front();
      }
    });
    const auto every = std::chrono::nanoseconds(1'000'000'000 / o.Rate);
    const long total = static_cast<long>(o.Rate) * o.Seconds;
    std::deque<std::uint64_t> awaiting;
    auto next = Clock::now();
    for (long n = 0; n < total; ++n) {
      // The schedule is absolute: after a slow round the next ones start at once until they have
      // caught up, so a stall does not lower the rate asked for.
      std::this_thread::sleep_until(next);
      next += every;
      const std::uint64_t record = store.Handed("bench-" + std::to_string(n), 1);
      {
        const std::lock_guard lock(mutex);
        // Queued before Commit, so that a Durable call for this record finds its start time
        // however soon it comes.
        committed.emplace_back(record, Clock::now());
      }
      store.Commit();
      store.Accepted(record, std::to_string(100000000 + n));
      awaiting.push_back(record);
      // At 1000 a second, the 1001st waiting record settles the first, handed over one second
      // earlier.
      if (static_cast<long>(awaiting.size()) > o.Rate) {
        store.Settled(awaiting.front());
        awaiting.pop_front();
      }
      if (n % 100 == 0) {
        std::error_code missing;
        // Sampled every 100 hand-overs, so a short peak between two samples can be missed. The
        // error_code form keeps an absent log from throwing.
        const auto size = std::filesystem::file_size(path + "-wal", missing);
        if (!missing) largestLog = std::max(largestLog, size);
      }
    }
    store.Flush();
  }
  std::filesystem::remove_all(folder);
  // The count to compare with Rate * Seconds, 20,000 by default: a lower one means that no Durable
  // call covered some of the hand-overs.
  std::printf("file store, %d hand-overs/s for %d s: %zu written\n", o.Rate, o.Seconds,
              waited.size());
  std::printf("commit to written (ms): p50 %.3f  p99 %.3f  p99.9 %.3f  max %.3f\n",
              percentile(waited, 50), percentile(waited, 99), percentile(waited, 99.9),
              percentile(waited, 100));
  std::printf("largest write-ahead log seen: %.1f MB\n",
              static_cast<double>(largestLog) / (1024.0 * 1024.0));
  return 0;
}
