#pragma once

// Matches delivery receipts to the SMS ids of the messages they report on.
//
// Every part of a submitted message is known by the message id the SMSC gave
// it. A receipt's id is matched exactly (ignoring case and leading zeros),
// then in the other base, since some SMSCs answer submit_sm in hex and
// write receipts in decimal or the other way round. A receipt that comes
// before its submit_sm_resp is held for a while and matched when the id
// arrives. The tracker is bounded in entries and in age.

#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "transport/receipt.h"

namespace smpp {

using Clock = std::chrono::steady_clock;

struct TrackerLimits {
  std::size_t Capacity = 2'000'000;                      // messages awaiting receipts
  std::chrono::seconds MaxAge = std::chrono::hours(72);  // how long a receipt may take
  std::chrono::milliseconds EarlyReceiptHold{10'000};    // receipts before their resp
};

// What the owner should be told about a message.
struct ReceiptReport {
  std::string SmsId;
  DeliveryOutcome Outcome;
  bool operator==(const ReceiptReport&) const = default;
};

class ReceiptTracker {
 public:
  explicit ReceiptTracker(TrackerLimits limits = {}) : m_limits(limits) {}

  // A message of parts parts is being submitted; returns its handle.
  std::uint32_t Track(std::string smsId, std::size_t parts, Clock::time_point now);
  // The SMSC accepted a part under messageId. Receipts held for that id are
  // matched now; their reports are appended to reports.
  void PartAccepted(std::uint32_t handle, std::string_view messageId, Clock::time_point now,
                    std::vector<ReceiptReport>& reports);
  // The message will get no receipts (a part was refused, or it failed).
  void Forget(std::uint32_t handle);

  // A receipt arrived; its report (if any) is appended to reports.
  void Receipt(std::string_view messageId, std::string_view state, Clock::time_point now,
               std::vector<ReceiptReport>& reports);

  // Drops what is too old: messages past MaxAge and receipts held past
  // EarlyReceiptHold. Returns texts describing what was given up since the
  // last call, messages evicted to make room included.
  std::vector<std::string> Expire(Clock::time_point now);

  std::size_t Size() const { return m_live; }
  std::size_t Held() const { return m_held.size(); }

 private:
  struct Entry {
    std::string SmsId;
    std::string PartIds;  // the parts' message ids, each ended by a zero
    std::uint16_t Parts = 0;
    std::uint16_t Delivered = 0;
    std::uint16_t Receipted = 0;
    bool EnrouteReported = false;
    bool FinalReported = false;
    bool Live = false;
    std::uint32_t Generation = 0;
    Clock::time_point Created;
  };
  struct HeldReceipt {
    std::string MessageId;
    std::string State;
    Clock::time_point Deadline;
  };

  std::optional<std::uint32_t> find(std::string_view messageId) const;
  void index(std::uint32_t slot, std::string_view messageId);
  void unindex(std::string_view messageId);
  void release(std::uint32_t slot);
  void apply(std::uint32_t slot, std::string_view state, std::vector<ReceiptReport>& reports);

  TrackerLimits m_limits;
  std::vector<Entry> m_entries;
  std::vector<std::uint32_t> m_free;
  std::deque<std::pair<std::uint32_t, std::uint32_t>> m_order;  // slot, generation
  std::size_t m_live = 0;
  std::unordered_map<std::uint64_t, std::uint32_t> m_byHex;      // ids read as hex
  std::unordered_map<std::uint64_t, std::uint32_t> m_byDecimal;  // all-digit ids
  std::unordered_map<std::string, std::uint32_t> m_byText;       // other ids, canonical
  std::deque<HeldReceipt> m_held;
  std::vector<std::string> m_givenUp;  // evicted for room, told at the next Expire
};

}  // namespace smpp
