#pragma once

// What the user must act on that may happen at every message: ids the
// engine repeats, receipts that match nothing, answers read leniently.
// Each is told at most once a minute, with how often it happened since,
// and whatever is untold at a disconnect.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "transport/smpp/clock.h"
#include "transport/smpp/receipt_tracker.h"

namespace smpp {

class Digests {
 public:
  // An answer that breaks the protocol but says OK, taken as OK.
  void LenientRead(const std::string& oddity);
  // A receipt the shared journal found no message for.
  void UnmatchedShared(const std::string& messageId);
  std::uint64_t LenientReads() const { return m_lenientReads; }

  // The texts due at now; closing: everything still untold. The tracker
  // counts the repeated ids and unmatched receipts of its own.
  std::vector<std::string> Due(const ReceiptTracker& receipts, Clock::time_point now, bool closing);

 private:
  struct Digest {
    std::uint64_t Told = 0;
    std::optional<Clock::time_point> At;
    // How many happened since the last telling, when it is time to tell
    // (now is then the telling); nothing otherwise.
    std::optional<std::uint64_t> Due(std::uint64_t happened, Clock::time_point now, bool closing);
  };

  Digest m_repeatedIds;
  Digest m_unmatched;
  std::uint64_t m_unmatchedShared = 0;
  std::string m_lastUnmatchedShared;
  Digest m_lenient;
  std::uint64_t m_lenientReads = 0;  // ever
  std::string m_lastLenient;
};

}  // namespace smpp
