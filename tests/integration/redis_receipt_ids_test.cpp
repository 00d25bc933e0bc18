// receipt_ids with the shared store: the Redis store counts the readings of
// a receipt's id that the setting counts, and learns the engine's way as
// the memory tracker does. Each row is played on the tracker and on the
// store (opened from the settings, on a redis-server of the test's own),
// and both must tell the same: ids such as "A" and "10" read in both bases
// name two messages, and a receipt goes to the one the setting says.

#include <gtest/gtest.h>

#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tests/integration/redis_server.h"
#include "transport/smpp/receipt_tracker.h"
#include "transport/stores/receipt_store.h"

namespace {

using smpp::ReceiptIds;

// What happens, in order: a message "m<id>" accepted under id, or a
// receipt naming id; and the SMS ids told so far once it has.
struct Step {
  enum Kind { Accept, Receipt } What;
  const char* Id;
  std::vector<std::string> Told;
};

struct Row {
  const char* why;
  ReceiptIds ids;
  std::vector<Step> steps;
};

// How the store is handed a row's receipts: each in a write of its own, all
// that come together in one write (one script call), or in one write each
// after a settlement of some other message (one call each, in one write).
enum class Writes { EachAlone, Together, TogetherInCalls };

std::vector<std::string> onTracker(const Row& row, std::size_t upTo) {
  smpp::TrackerLimits limits;
  limits.Ids = row.ids;
  smpp::ReceiptTracker tracker(limits);
  const auto now = smpp::Clock::now();
  std::vector<smpp::ReceiptReport> reports;
  for (std::size_t i = 0; i < upTo; ++i) {
    const Step& step = row.steps[i];
    if (step.What == Step::Accept) {
      tracker.PartAccepted(tracker.Track(std::string("m") + step.Id, 1, now), step.Id, now,
                           reports);
    } else {
      tracker.Receipt(step.Id, "DELIVRD", now, reports);
    }
  }
  std::vector<std::string> told;
  for (const auto& r : reports) told.push_back(r.SmsId);
  return told;
}

// A store of one account on the test's Redis, and what it told.
class Store {
 public:
  Store(int port, const std::string& account, ReceiptIds ids) {
    smpp::ReceiptStoreSettings settings;
    settings.Redis = smpp::RedisLocation{"127.0.0.1", port, 0};
    smpp::TrackerLimits receipts;
    receipts.Ids = ids;
    // Long enough that a receipt before its answer is still tried again
    // when the answer comes, however slow the machine.
    receipts.EarlyReceiptHold = std::chrono::seconds(60);
    smpp::ReceiptStoreCallbacks callbacks;
    callbacks.Report = [this](bool error, std::string text) {
      const std::lock_guard lock(m_mutex);
      if (error) m_errors.push_back(std::move(text));
    };
    callbacks.Resolved = [this](smpp::ResolvedReceipt r) {
      const std::lock_guard lock(m_mutex);
      if (r.Report) m_told.push_back(r.Report->SmsId);
    };
    callbacks.Orphans = [](std::vector<smpp::StoredMessage>) {};
    m_store = smpp::OpenReceiptStore(settings, receipts, account, std::move(callbacks));
  }

  smpp::BatchedJournal& operator*() { return *m_store; }
  smpp::BatchedJournal* operator->() { return m_store.get(); }

  // What was told, once at least count were (a receipt tried again after
  // its answer came is told a little later).
  std::vector<std::string> Told(std::size_t count) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      {
        const std::lock_guard lock(m_mutex);
        if (m_told.size() >= count || std::chrono::steady_clock::now() > until) return m_told;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
  }
  std::vector<std::string> Errors() {
    const std::lock_guard lock(m_mutex);
    return m_errors;
  }

 private:
  std::mutex m_mutex;
  std::vector<std::string> m_told;    // guarded by m_mutex
  std::vector<std::string> m_errors;  // guarded by m_mutex
  std::unique_ptr<smpp::BatchedJournal> m_store;
};

TEST(SharedReceiptIds, TheStoreCountsTheReadingsTheSettingCountsAsTheTrackerDoes) {
  constexpr auto A = Step::Accept;
  constexpr auto R = Step::Receipt;
  // clang-format off
  const Row rows[] = {
      {"as given, a receipt before its answer: not the other reading's message", ReceiptIds::AsGiven,
       {{A, "A", {}}, {R, "10", {}}, {A, "10", {"m10"}}}},
      {"as given, both awaited", ReceiptIds::AsGiven,
       {{A, "A", {}}, {A, "10", {}}, {R, "10", {"m10"}}, {R, "16", {"m10"}}, {R, "a", {"m10", "mA"}}}},
      {"the other base, both awaited", ReceiptIds::OtherBase,
       {{A, "A", {}}, {A, "10", {}}, {R, "10", {"mA"}}, {R, "16", {"mA", "m10"}}}},
      {"the other base: the id as given does not count", ReceiptIds::OtherBase,
       {{A, "10", {}}, {R, "10", {}}, {R, "A", {"m10"}}}},
      {"the other base, its two values naming two messages: neither", ReceiptIds::OtherBase,
       {{A, "10", {}}, {A, "22", {}}, {R, "16", {}}}},
      {"learning, ids of digits alone both awaited: neither is credited until the way is learnt",
       ReceiptIds::Learn,
       {{A, "10", {}}, {A, "16", {}}, {R, "10", {}}, {R, "16", {}}, {A, "1B", {}},
        {R, "1B", {"m1B", "m10", "m16"}}}},
      {"learning, hex letters two messages fit: the answer named as given has them too, so "
       "both are hex: learnt as given",
       ReceiptIds::Learn,
       {{A, "A", {}}, {A, "10", {}}, {R, "10", {}}, {R, "A", {"mA", "m10"}}, {R, "16", {"mA", "m10"}}}},
      {"learning: a receipt of an answer's length only the other base explains may be another "
       "program's, and teaches nothing", ReceiptIds::Learn,
       {{A, "16", {}}, {R, "22", {}}, {R, "16", {"m16"}}}},
      {"learning: a receipt a character shorter than every answer may be another program's "
       "that got the counter's shorter ids, and teaches nothing", ReceiptIds::Learn,
       {{A, "11", {}}, {A, "1B", {}}, {R, "B", {}}, {R, "11", {"m11"}}}},
      {"learnt as given: the other base no longer counts", ReceiptIds::Learn,
       {{A, "1A", {}}, {A, "10", {}}, {A, "20", {}}, {R, "1A", {"m1A"}}, {R, "16", {"m1A"}},
        {R, "20", {"m1A", "m20"}}}},
      {"learnt in the other base from a receipt longer than any answer: the id as given no "
       "longer counts", ReceiptIds::Learn,
       {{A, "5F5E100", {}}, {A, "20", {}}, {A, "30", {}}, {R, "100000000", {"m5F5E100"}},
        {R, "20", {"m5F5E100"}}, {R, "48", {"m5F5E100", "m30"}}}},
  };
  // clang-format on
  peer::RedisServer redis;
  int account = 0;
  for (const Writes writes : {Writes::EachAlone, Writes::Together, Writes::TogetherInCalls}) {
    SCOPED_TRACE(writes == Writes::EachAlone  ? "each receipt written alone"
                 : writes == Writes::Together ? "receipts together in one call"
                                              : "receipts together, a call each");
    for (const Row& row : rows) {
      SCOPED_TRACE(row.why);
      Store store(redis.Port(), "smsc:2775/row" + std::to_string(++account), row.ids);
      for (std::size_t i = 0; i < row.steps.size(); ++i) {
        const Step& step = row.steps[i];
        SCOPED_TRACE(std::string(step.What == A ? "accepted " : "receipt ") + step.Id);
        if (step.What == A) {
          store->Accepted(store->Handed(std::string("m") + step.Id, 1), step.Id);
        } else {
          // A record no program has: settling it changes nothing but the
          // calls the receipts go in.
          if (writes == Writes::TogetherInCalls) store->Settled(1);
          store->Resolve(step.Id, smpp::DeliveryOutcome::Delivered, "", i + 1);
        }
        const bool last = i + 1 == row.steps.size();
        if (writes != Writes::EachAlone && step.What == R && !last && row.steps[i + 1].What == R) {
          continue;  // written with the next
        }
        store->Flush();
        EXPECT_EQ(onTracker(row, i + 1), step.Told) << "the tracker";
        EXPECT_EQ(store.Told(step.Told.size()), step.Told) << "the store";
      }
      EXPECT_TRUE(store.Errors().empty()) << store.Errors().front();
    }
  }
}

// Another program of the account told a message whose id is a reading of
// this receipt's id in the other base ("A" is 10). While this program still
// learns the engine's way that is no repeat of the told one's receipt: the
// receipt, which came before its own message's id was written, is told once
// that id is.
TEST(SharedReceiptIds, AReceiptBeforeItsIdIsNoRepeatOfAMessageAnotherProgramTold) {
  peer::RedisServer redis;
  const std::string account = "smsc:2775/race";
  Store first(redis.Port(), account, ReceiptIds::Learn);
  Store second(redis.Port(), account, ReceiptIds::Learn);
  first->Accepted(first->Handed("mA", 1), "A");
  first->Resolve("A", smpp::DeliveryOutcome::Delivered, "", 1);
  first->Flush();
  ASSERT_EQ(first.Told(1), std::vector<std::string>{"mA"});
  second->Resolve("10", smpp::DeliveryOutcome::Delivered, "", 1);
  second->Flush();
  first->Accepted(first->Handed("m10", 1), "10");
  first->Flush();
  EXPECT_EQ(second.Told(1), std::vector<std::string>{"m10"});
  EXPECT_EQ(first.Told(1), std::vector<std::string>{"mA"}) << "told by whoever got it";
}

}  // namespace
