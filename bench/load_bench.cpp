// What talvo-sms load keeps of each message beside the library (its
// tally's send time by SMS id; the console client keeps nothing for it), with a
// backlog of messages awaiting their receipts (receipts late by seconds
// leave hundreds of thousands waiting). Each round sends one message, has
// it accepted, and settles the oldest waiting one: the cost a message, and
// the bytes a waiting message, should not grow with the backlog.

#include <malloc.h>

#include <benchmark/benchmark.h>

#include <map>
#include <memory>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "cli/load_tally.h"
#include "cli/outcome.h"

namespace {

using talvo::cli::LoadTally;
using talvo::cli::Outcome;
using Clock = LoadTally::Clock;

// Ids as the component draws them: distinct, uniform over 0 .. 9,999,998.
std::vector<std::string> smsIds(std::size_t count) {
  std::mt19937 random(44);
  std::uniform_int_distribution<int> idOf(0, 9'999'998);
  std::unordered_map<int, bool> seen;
  std::vector<std::string> ids;
  ids.reserve(count);
  while (ids.size() < count) {
    const int id = idOf(random);
    if (seen.emplace(id, true).second) ids.push_back(std::to_string(id));
  }
  return ids;
}

// Small blocks and those mapped on their own (a large table).
std::size_t heapInUse() {
  const auto info = mallinfo2();
  return info.uordblks + info.hblkhd;
}

// The load run's bookkeeping as it is: one flat map by SMS id.
struct Flat {
  LoadTally Tally;
  void Sent(const std::string& id, Clock::time_point at) { Tally.Sent(id, at); }
  void Told(const std::string& id, Outcome o, Clock::time_point at) { Tally.Told(id, o, at); }
};

// As it was, for the ratio: the console client's outcomes in an ordered
// map of strings beside the tally's node map of strings.
struct StringKeyed {
  struct Pending {
    Clock::time_point SentAt;
    bool Accepted = false;
  };
  std::map<std::string, Outcome> Outcomes;
  std::unordered_map<std::string, Pending> Pendings;
  void Sent(const std::string& id, Clock::time_point at) {
    Outcomes.emplace(id, Outcome::Created);
    Pendings.emplace(id, Pending{at});
  }
  void Told(const std::string& id, Outcome o, Clock::time_point) {
    if (auto it = Outcomes.find(id); it != Outcomes.end()) it->second = o;
    const auto it = Pendings.find(id);
    if (it == Pendings.end()) return;
    if (o == Outcome::Accepted) {
      it->second.Accepted = true;
      return;
    }
    Pendings.erase(it);
    Outcomes.erase(id);
  }
};

template <class Books>
void BM_LoadBookkeeping(benchmark::State& state) {
  const auto waiting = static_cast<std::size_t>(state.range(0));
  constexpr std::size_t kRounds = 1 << 16;  // ids beyond the backlog, reused in turn
  const auto ids = smsIds(waiting + kRounds);
  const auto t0 = Clock::now();
  const std::size_t before = heapInUse();
  auto books = std::make_unique<Books>();
  for (std::size_t i = 0; i < waiting; ++i) {
    books->Sent(ids[i], t0);
    books->Told(ids[i], Outcome::Accepted, t0);
  }
  const double bytes = double(heapInUse() - before) / double(std::max<std::size_t>(1, waiting));
  // A ring: the oldest waiting message settles as each new one is accepted.
  std::size_t oldest = 0, next = waiting;
  const std::size_t ring = ids.size();
  for (auto _ : state) {
    const std::string& id = ids[next];
    books->Sent(id, t0);
    books->Told(id, Outcome::Accepted, t0);
    books->Told(ids[oldest], Outcome::Delivered, t0);
    next = (next + 1) % ring;
    oldest = (oldest + 1) % ring;
  }
  state.SetItemsProcessed(state.iterations());
  state.counters["bytes_per_waiting"] = bytes;
}
BENCHMARK_TEMPLATE(BM_LoadBookkeeping, Flat)->Arg(1'000)->Arg(100'000)->Arg(1'000'000);
BENCHMARK_TEMPLATE(BM_LoadBookkeeping, StringKeyed)->Arg(1'000)->Arg(100'000)->Arg(1'000'000);

}  // namespace
