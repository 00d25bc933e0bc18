// What the receipt tracker holds while messages stream through it: no more
// than the messages awaiting receipts, whatever one of them waits for.
// Counted as the bytes the allocator has handed out and not had back (the
// sanitizer's count under a sanitizer), not as the process's size, which
// keeps what it was once given.

#include <malloc.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "transport/smpp/receipt_tracker.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
// The sanitizer runtime's count, declared as its allocator_interface.h
// does (that header comes with clang, not with every gcc).
extern "C" std::size_t __sanitizer_get_current_allocated_bytes();
#endif

namespace {

using namespace smpp;

long long heapInUse() {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
  return static_cast<long long>(__sanitizer_get_current_allocated_bytes());
#else
  return static_cast<long long>(mallinfo2().uordblks);
#endif
}

std::string hexId(std::uint64_t n) {
  char id[24];
  std::snprintf(id, sizeof id, "%llX", static_cast<unsigned long long>(n));
  return id;
}

// One message whose receipt never comes (before receipt_max_age_s), then a
// steady stream whose receipts each come a window of messages later: once
// the stream is under way, half a million more messages leave the tracker as
// large as it was. Its expiry order kept 8 bytes for every message sent
// behind the one that waits.
TEST(ReceiptTrackerMemory, OneReceiptThatNeverComesKeepsNothingOfTheMessagesAfterIt) {
  ReceiptTracker tracker;
  tracker.Reserve();
  const auto now = Clock::now();
  std::vector<ReceiptReport> reports;
  tracker.PartAccepted(tracker.Track("never", 1, now), "FFFFFFFFF", now, reports);
  constexpr std::uint64_t kFirst = 0x10000000, kWindow = 1000;
  std::uint64_t next = kFirst;
  auto stream = [&](int messages) {
    for (int i = 0; i < messages; ++i) {
      tracker.PartAccepted(tracker.Track("sms", 1, now), hexId(next), now, reports);
      if (next >= kFirst + kWindow) tracker.Receipt(hexId(next - kWindow), "DELIVRD", now, reports);
      ++next;
      reports.clear();
    }
  };
  stream(100'000);  // under way: every table at the size the stream needs
  const long long before = heapInUse();
  stream(500'000);
  const long long grown = heapInUse() - before;
  EXPECT_EQ(tracker.Size(), kWindow + 1);
  EXPECT_LT(grown, 64 * 1024) << "bytes held for half a million messages that were told";
}

}  // namespace
