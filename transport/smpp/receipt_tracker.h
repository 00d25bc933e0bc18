#pragma once

// Matches delivery receipts to the SMS ids of the messages they report on.
//
// Every part of a submitted message is known by the message id the SMSC gave
// it. A receipt's id is matched exactly (ignoring case and leading zeros),
// or in the other base, since some SMSCs answer submit_sm in hex and write
// receipts in decimal or the other way round. Which of the two an SMSC does
// is learnt from matches that only one reading explains (or set), and then
// kept to, so that a receipt is never credited to a message the SMSC did not
// mean: a receipt two messages fit, or one the other base alone explains
// while its id as given could be another program's message, is held until
// the way is known, and told as unmatched if it is not known by then.
// Outcomes are counted per part, and the ids of messages whose outcome
// was reported are remembered for a while, so a repeated receipt reports
// nothing. A receipt that comes before its submit_sm_resp is held for a
// while and matched when the id arrives. The tracker is bounded in entries,
// in held receipts and in age.

#include <absl/container/flat_hash_map.h>

#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "transport/smpp/clock.h"
#include "transport/smpp/id_index.h"
#include "transport/smpp/message_ids.h"
#include "transport/smpp/packed_text.h"
#include "transport/smpp/receipt.h"
#include "transport/smpp/recent_fingerprints.h"

namespace smpp {

struct TrackerLimits {
  std::size_t Capacity = 2'000'000;                      // messages awaiting receipts
  std::chrono::seconds MaxAge = std::chrono::hours(72);  // how long a receipt may take
  std::chrono::milliseconds EarlyReceiptHold{10'000};    // receipts before their resp
  std::size_t HeldCapacity = 100'000;                    // receipts held at once
  ReceiptIds Ids = ReceiptIds::Learn;
  // The SMSC sends one receipt for a split message (for one of its parts,
  // which one differs): that receipt is the message's outcome.
  bool OneForSplit = false;
};

// What the owner should be told about a message.
struct ReceiptReport {
  std::string SmsId;
  DeliveryOutcome Outcome;
  // When the message was handed over (for how long its receipt took); not
  // part of what the report says.
  Clock::time_point Since{};
  // The receipt's deliver_sm waits for this report to be handled (0: not).
  std::uint64_t AckToken = 0;
  std::uint64_t Record = 0;  // as given to Track
  // A failed message's receipt state and error code ("UNDELIV err:001").
  std::string Reason = {};
  bool operator==(const ReceiptReport& o) const { return SmsId == o.SmsId && Outcome == o.Outcome; }
};

class ReceiptTracker {
 public:
  explicit ReceiptTracker(TrackerLimits limits = {});

  // Takes the memory kept for receipts already reported now, rather than on
  // the way of the first message (the session does this when it connects).
  void Reserve() { m_reported.Reserve(); }

  // A message of parts parts is being submitted (or was, age ago, by an
  // earlier run); returns its handle. record is the owner's name for it,
  // given back in its report.
  std::uint32_t Track(std::string_view smsId, std::size_t parts, Clock::time_point now,
                      std::uint64_t record = 0, Clock::duration age = {});
  // The SMSC accepted a part under messageId. Receipts held for that id are
  // matched now; their reports are appended to reports.
  void PartAccepted(std::uint32_t handle, std::string_view messageId, Clock::time_point now,
                    std::vector<ReceiptReport>& reports);
  // The message will get no receipts (a part was refused, or it failed).
  void Forget(std::uint32_t handle);
  // Stops awaiting every message, reporting nothing: a journal that holds
  // them takes them over. What was reported is still remembered.
  void ForgetAll();
  // The records (given to Track) of messages given up since the last call:
  // evicted for room or too old. Forgotten ones are not among them.
  std::vector<std::uint64_t> TakeGivenUpRecords() { return std::exchange(m_givenUpRecords, {}); }

  // What becomes of a receipt that names no message awaited.
  enum class IfUnmatched {
    Hold,          // held for its answer, which may still come; unmatched if it does not
    HoldThenTell,  // held for a message a journal may still take over; then given back
    Tell,          // nothing to come could be named by it: given back at once
  };
  // A receipt arrived; its report (if any) is appended to reports. False
  // when it named no message and is given back at once (IfUnmatched::Tell).
  bool Receipt(const smpp::Receipt& receipt, Clock::time_point now,
               std::vector<ReceiptReport>& reports, IfUnmatched unmatched);
  void Receipt(std::string_view messageId, std::string_view state, Clock::time_point now,
               std::vector<ReceiptReport>& reports) {
    Receipt(smpp::Receipt{std::string(messageId), std::string(state), {}}, now, reports,
            IfUnmatched::Hold);
  }
  // Receipts given back since the last call, as they came: held with
  // IfUnmatched::HoldThenTell past their time, or dropped for room.
  std::vector<smpp::Receipt> TakeUnawaited() { return std::exchange(m_unawaited, {}); }

  // Drops what is too old: messages past MaxAge and receipts held past
  // EarlyReceiptHold. Returns texts describing what was given up since the
  // last call, messages evicted to make room included.
  std::vector<std::string> Expire(Clock::time_point now);

  // Answers that gave an id another awaited message already held (or one
  // the engine had repeated before), and the latest such id. The messages
  // holding it await no receipt any longer: no receipt could tell them
  // apart. Their records are among TakeGivenUpRecords.
  std::uint64_t RepeatedIds() const { return m_repeats; }
  const std::string& LastRepeatedId() const { return m_lastRepeatedId; }

  // Whether the part accepted under messageId (as given) still awaits its
  // final receipt: what is worth asking the engine after.
  bool AwaitsFinal(std::string_view messageId) const;

  std::size_t Size() const { return m_live; }
  std::size_t Held() const { return m_heldLive; }
  // Receipts that matched no message: given up after waiting, or not held.
  std::uint64_t Unmatched() const { return m_unmatched; }
  const std::string& LastUnmatchedId() const { return m_lastUnmatchedId; }
  // What receipts were found to do, or were set to do.
  ReceiptIds Convention() const { return m_convention; }

 private:
  static constexpr std::uint32_t kNoSlot = 0xFFFFFFFF;
  // 48 bytes a message, in chunks that never move (no doubling to grow).
  struct Entry {
    std::uint64_t Record = 0;
    std::uint32_t Created = 0;  // stamp(): the milliseconds of when it was handed over
    // The expiry order: the messages awaiting receipts, oldest first, as a
    // list through their entries, so that a message leaves it the moment
    // it is told. A queue of them kept every message sent behind one whose
    // receipt never came, until that one's receipt_max_age_s ran out.
    std::uint32_t Older = kNoSlot, Newer = kNoSlot;
    // The SMS id and a zero, then the parts' message ids in the order they
    // were accepted, each ended by a zero while its final receipt is still
    // to come and by kFinalSeen once it came: one allocation at most, none
    // for a message of one part with short ids.
    PackedText Text;
    std::uint8_t Parts = 0;  // a message has at most 255
    std::uint8_t Delivered = 0;
    bool EnrouteReported : 1 = false;
    bool FinalReported : 1 = false;
    bool Live : 1 = false;
  };
  static_assert(sizeof(Entry) == 48);

  void appendToOrder(std::uint32_t slot);
  void removeFromOrder(std::uint32_t slot);

  // A time as 32 bits of milliseconds, which wrap every 49 days: only ever
  // subtracted, for ages below receipt_max_age_s's 30 days at most.
  std::uint32_t stamp(Clock::time_point t) const;
  Clock::duration ageOf(const Entry& e, Clock::time_point now) const;
  // A part of a message: its slot and its index among the message's parts.
  struct PartRef {
    std::uint32_t Slot;
    std::uint32_t Part;
    bool operator==(const PartRef&) const = default;
  };
  static std::optional<PartRef> found(const IdIndex& index, std::uint64_t reading);
  static IndexedPart indexed(PartRef part);
  struct HeldReceipt {
    std::string MessageId;
    std::string State;
    Clock::time_point Deadline;
    bool Live = true;
    bool TellAtDeadline = false;  // IfUnmatched::HoldThenTell: then given back whole
    std::string Error = {}, Done = {};
  };
  // A held receipt that matched nothing in time, or was dropped for room:
  // given back, or counted unmatched.
  void giveUpHeld(const HeldReceipt& held, bool forRoom);

  void expire(Clock::time_point now);
  // The part a receipt's id names, given what it names as given; learns
  // the engine's way while that is still to learn. Nothing when no part,
  // or more than one, fits.
  std::optional<PartRef> find(std::string_view id, std::optional<PartRef> exact,
                              const IdValues& values);
  std::optional<PartRef> exactly(std::string_view id, const IdValues& values) const;
  // What the id names in the other base: a part, and whether its two
  // readings there name two.
  struct OtherBase {
    std::optional<PartRef> Part;
    bool TwoParts = false;
  };
  OtherBase inOtherBase(const IdValues& values) const;
  void learn(ReceiptIds convention);
  void matchHeldFor(PartRef ref, std::string_view messageId, const IdValues& values,
                    Clock::time_point now, std::vector<ReceiptReport>& reports);
  // Once the way is known, held receipts that fit only then are matched.
  void matchHeldOnceLearnt(Clock::time_point now, std::vector<ReceiptReport>& reports);
  void index(PartRef part, std::string_view messageId, const IdValues& values);
  void unindex(std::string_view messageId, const IdValues& values);
  void release(std::uint32_t slot);
  void apply(PartRef part, std::string_view state, Clock::time_point now,
             std::vector<ReceiptReport>& reports);
  void remember(std::string_view messageId, const IdValues& values);
  bool reportedBefore(std::string_view messageId, const IdValues& values) const;
  void hold(const smpp::Receipt& receipt, const IdValues& values, bool tellAtDeadline,
            Clock::time_point now);
  void dropHeld(std::uint64_t number);

  TrackerLimits m_limits;
  ReceiptIds m_convention;
  bool m_learntNow = false;  // the way was learnt in this call
  AnswerForms m_answerForms;
  const Clock::time_point m_epoch = Clock::now();  // of stamp()
  // Entries in blocks of 4096 (256 KiB) that never move: a million
  // messages take 245 of them, rather than small chunks strewn between the
  // short-lived allocations of the messages passing through, which would
  // keep those pages from going back to the system.
  class EntryBlocks {
   public:
    Entry& operator[](std::size_t i) { return m_blocks[i / kPerBlock][i % kPerBlock]; }
    const Entry& operator[](std::size_t i) const { return m_blocks[i / kPerBlock][i % kPerBlock]; }
    std::size_t size() const { return m_size; }
    void emplace_back() {
      if (m_size == m_blocks.size() * kPerBlock) {
        m_blocks.push_back(std::make_unique<Entry[]>(kPerBlock));
      }
      ++m_size;
    }

   private:
    static constexpr std::size_t kPerBlock = 4096;
    std::vector<std::unique_ptr<Entry[]>> m_blocks;
    std::size_t m_size = 0;
  };

  static std::string_view smsIdOf(const Entry& e);
  static std::size_t partIdsAt(const Entry& e);

  EntryBlocks m_entries;
  std::vector<std::uint32_t> m_free;
  std::uint32_t m_oldest = kNoSlot, m_newest = kNoSlot;  // the ends of the expiry order
  std::size_t m_live = 0;
  IdIndex m_byHex;                                    // ids read as hex
  IdIndex m_byDecimal;                                // all-digit ids too long for hex
  std::unordered_map<std::string, PartRef> m_byText;  // other ids, canonical

  // Readings of ids of messages whose outcome was reported (fingerprints),
  // oldest first.
  RecentFingerprints m_reported;

  // Receipts waiting for their submit_sm_resp, numbered from m_heldBase in
  // arrival (and so deadline) order, indexed by every reading of their id.
  std::deque<HeldReceipt> m_held;
  std::uint64_t m_heldBase = 0;
  std::size_t m_heldLive = 0;
  std::unordered_multimap<std::uint64_t, std::uint64_t> m_heldByKey;  // reading -> number
  bool m_heldFullTold = false;
  std::uint64_t m_unmatched = 0;
  std::string m_lastUnmatchedId;
  std::vector<smpp::Receipt> m_unawaited;  // given back, for TakeUnawaited

  std::vector<std::string> m_givenUp;  // evicted for room, told at the next Expire
  std::vector<std::uint64_t> m_givenUpRecords;

  // Ids the engine gave to more than one message (canonical), bounded.
  std::unordered_set<std::string> m_repeatedIds;
  std::uint64_t m_repeats = 0;   // answers that repeated an id, ever
  std::string m_lastRepeatedId;  // the latest of them
};

}  // namespace smpp
