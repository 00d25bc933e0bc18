// Programs of the previous layout (a hash a message, a member each of the
// waiting sorted set) sharing an account's Redis with this one: they read
// only that layout, so while one is alive this program writes it, and turns
// the runs it finds into it. Both layouts are read, matched, settled, taken
// over and given up by this version whichever is written.

#include <hiredis/hiredis.h>

#include "transport/stores/redis_receipt_store.h"
#include "transport/stores/redis_store_parts.h"

namespace smpp {
using redis_store::kPreviousAliveMark;
using redis_store::readWhole;
using redis_store::text;

// A program takes a number from the instances counter before it marks
// itself alive, so only numbers past those asked about are new: those
// already found of the previous layout are asked again, the others once.
void RedisReceiptStore::findPreviousLayout() {
  std::uint64_t instances = 0;
  readWhole(text(command({"GET", key("instances")}).get()), instances);
  if (instances < m_scannedTo) {  // the counter started again: all are asked
    m_scannedTo = 0;
    m_previousPrograms.clear();
  }
  std::vector<std::uint64_t> asked(m_previousPrograms.begin(), m_previousPrograms.end());
  for (std::uint64_t n = m_scannedTo + 1; n <= instances; ++n) asked.push_back(n);
  m_previousPrograms.clear();
  constexpr std::size_t kAtOnce = 1000;
  for (std::size_t from = 0; from < asked.size(); from += kAtOnce) {
    std::vector<std::string> marks{"MGET"};
    const std::size_t to = std::min(asked.size(), from + kAtOnce);
    for (std::size_t i = from; i < to; ++i) {
      marks.push_back(key("alive:" + std::to_string(asked[i])));
    }
    const Reply found = command(marks);
    for (std::size_t i = from; found->type == REDIS_REPLY_ARRAY && i < to; ++i) {
      if (text(found->element[i - from]) == kPreviousAliveMark) m_previousPrograms.insert(asked[i]);
    }
  }
  m_scannedTo = instances;
  const bool was = std::exchange(m_previousAlive, !m_previousPrograms.empty());
  if (m_previousAlive != was) {
    m_report(false, m_previousAlive
                        ? "A program of the previous version uses the receipt store " +
                              m_storeName +
                              " for this account too: messages are kept as it keeps them (a "
                              "hash each) while it runs"
                        : "No program of the previous version uses the receipt store " +
                              m_storeName + " any longer: messages are kept in runs again");
  }
  if (m_previousAlive) toHashes();
}

// Runs written before this program saw the other, or by programs that have
// not seen it yet: a hundred a call, each group till none is left.
void RedisReceiptStore::toHashes() {
  for (std::size_t g = 0; g < m_groups->Count(); ++g) {
    const std::string& prefix = m_groups->Prefix(g);
    for (int call = 0; call < 10'000; ++call) {
      const Reply went = command({"EVALSHA", m_toHashes, "1", prefix, prefix});
      if (went->type != REDIS_REPLY_INTEGER || went->integer == 0) break;
    }
  }
}

}  // namespace smpp
