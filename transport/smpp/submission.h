#pragma once

// Turning a text message into the submit_sm PDUs that carry it. Done before
// the message reaches the session (on the caller's thread, in the library),
// so that what cannot be sent is refused at once with its reason and the
// session queues ready-made PDUs.

#include <array>
#include <atomic>
#include <cstdint>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "transport/smpp/session_settings.h"

namespace smpp {

// A text message as its sender asks for it.
struct TextMessage {
  std::string SmsId;
  std::string Originator;  // empty: the SMSC's default
  std::string Recipient;
  std::u16string Text;
  // UCS-2 asked for, whatever the characters (a probe of the SMSC, the
  // simulator's incoming messages); otherwise GSM 7-bit when every character
  // has a GSM code, else Latin-1, else UCS-2.
  bool Ucs2 = false;
  // Marked UCS-2 by its envelope: EncodeMarkedUcs2Text says how it goes.
  bool MarkedUcs2 = false;
};

// A message ready for submission: its SMS id and one encoded submit_sm per
// part. The session writes its own sequence number into each when it sends
// it; encoded parts are a fraction of the size of PDU records while they
// wait for the window.
struct OutgoingMessage {
  std::string SmsId;
  std::vector<std::string> Parts;
};

// Concatenation references, counted up for each destination from a random
// start taken once a process: a phone given long messages by two programs,
// or by one before and after a restart, must not join parts that do not
// belong together. Destinations are hashed into a fixed table of counters,
// so that taking one allocates nothing and locks nothing; two destinations
// of one slot skip references of each other's, and never repeat one sooner.
class ConcatReferences {
 public:
  explicit ConcatReferences(std::uint16_t start) : m_start(start) {}
  ConcatReferences(const ConcatReferences&) = delete;
  ConcatReferences& operator=(const ConcatReferences&) = delete;

  // From any thread.
  std::uint16_t Next(std::string_view destination);

 private:
  static constexpr std::size_t kSlots = 4096;
  const std::uint16_t m_start;
  std::array<std::atomic<std::uint16_t>, kSlots> m_taken{};
};

// The message's submit_sm PDUs, addressed and coded as the settings say and
// asking for the receipts they name, or why it cannot be sent. A split
// takes its reference from references (given: reference).
std::variant<OutgoingMessage, std::string> PrepareSubmission(const TextMessage& message,
                                                             ConcatReferences& references,
                                                             const SubmitSettings& settings);
std::variant<OutgoingMessage, std::string> PrepareSubmission(const TextMessage& message,
                                                             std::uint16_t reference,
                                                             const SubmitSettings& settings);

}  // namespace smpp
