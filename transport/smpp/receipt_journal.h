#pragma once

// Where the session writes down every message it is responsible for, so
// that another run can take over: from the moment it is handed over, the
// SMSC's ids of its parts as they are accepted, until its outcome has been
// reported. The session calls it on its own thread; an implementation must
// not make it wait for a disk or a network.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/unknown_outcome.h"
#include "transport/smpp/receipt.h"
#include "transport/smpp/receipt_tracker.h"

namespace smpp {

// A message an earlier run handed over and had not settled.
struct StoredMessage {
  std::uint64_t Record = 0;
  std::string SmsId;
  std::size_t Parts = 0;
  std::vector<std::string> PartIds;  // the SMSC's ids of the parts accepted, in answer order
  std::chrono::system_clock::time_point HandedOver{};
};

// What a shared journal found for a receipt.
struct ResolvedReceipt {
  std::uint64_t Token = 0;              // as given to Resolve
  std::optional<ReceiptReport> Report;  // the outcome to tell, once among all programs
  std::string UnknownId;                // set when no message has the receipt's id
  std::uint64_t Serial = 0;             // as Resolve returned, naming the receipt asked of
};

// The parts' ids as the stores keep them: each ended by a newline.
inline std::vector<std::string> PartIdsFromText(std::string_view text) {
  std::vector<std::string> ids;
  for (std::size_t at = 0; at < text.size();) {
    const std::size_t end = std::min(text.find('\n', at), text.size());
    ids.emplace_back(text.substr(at, end - at));
    at = end + 1;
  }
  return ids;
}

class ReceiptJournal {
 public:
  // A message of parts parts was handed over; returns its record.
  virtual std::uint64_t Handed(std::string_view smsId, std::size_t parts) = 0;
  // A part was accepted under messageId.
  virtual void Accepted(std::uint64_t record, std::string_view messageId) = 0;
  // Its outcome has been reported (or it was given up): the record goes.
  virtual void Settled(std::uint64_t record) = 0;

  // A journal that writes ahead keeps a message's record before its
  // submit_sm may leave, so that a program killed at any moment leaves a
  // record of every message the engine may have accepted. The session then
  // holds each message it hands over until the host tells it, through
  // Session::Durable, that its record is written.
  virtual bool WritesAhead() const { return false; }
  // The end of an event in which messages were handed over: their records
  // are written now, together.
  virtual void Commit() {}

  // A journal shared by several programs of one account matches receipts
  // itself, whichever program sent the message, and decides which one
  // reports its outcome: the session hands it every receipt and reports
  // what comes back (ResolvedReceipt, on the session's thread).
  virtual bool Shared() const { return false; }
  // reason: what a failed message's receipt says of why (ReceiptReason).
  // Returns what the answer's Serial will be.
  virtual std::uint64_t Resolve(std::string_view messageId, DeliveryOutcome outcome,
                                std::string_view reason, std::uint64_t token) {
    (void)messageId, (void)outcome, (void)reason, (void)token;
    return 0;
  }

 protected:
  ~ReceiptJournal() = default;
};

// What a message restored from an earlier run is reported as when that run
// ended before the SMSC answered it: it is never sent again on a guess, as
// a resend could reach the handset twice.
// It is told as an error the user must act on, not as a refusal: the engine
// may well have delivered it, and a user who took it for refused would send
// it again.
inline std::string OutcomeUnknown(std::string_view smsId) {
  return talvo::UnknownOutcomeText(smsId,
                                   "the program stopped before the engine answered; it was not "
                                   "sent again, and may have been delivered");
}

}  // namespace smpp
