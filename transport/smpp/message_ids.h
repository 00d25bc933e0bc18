#pragma once

// Reading the SMSC's message ids, which SMSCs write in hex or in decimal,
// in either case and with or without leading zeros: wherever receipts are
// matched to messages. Some SMSCs answer submit_sm in one base and write
// receipts in the other; what "the other base" means is said here once, for
// the tracker's numbers and the stores' texts alike.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace smpp {

// How receipts write the SMSC's message ids.
enum class ReceiptIds {
  Learn,      // find out from the first match only one reading explains
  AsGiven,    // as in submit_sm_resp
  OtherBase,  // the answer's hex id in decimal, or its decimal id in hex
};

// The value of id read in base (16 or 10), ignoring case and leading zeros;
// nothing when it is not such a number or does not fit 64 bits.
std::optional<std::uint64_t> IdNumber(std::string_view id, unsigned base);

// An id's values as a hex number (an id of hex digits) and as a decimal one
// (an id of digits alone), each when it fits 64 bits: IdNumber in both
// bases, in one pass.
struct IdValues {
  std::optional<std::uint64_t> Hex;
  std::optional<std::uint64_t> Decimal;
  bool operator==(const IdValues&) const = default;
};
IdValues ReadIdValues(std::string_view id);

// The values an id has when it is read in the other base: a receipt's
// decimal id names the answer whose hex reading has its value, and its hex
// id the answer whose decimal reading has it. The relation holds both
// ways, so the same swap gives, for an answer's id, the values of the
// receipts' ids that name it in the other base.
constexpr IdValues InOtherBase(const IdValues& id) { return {id.Decimal, id.Hex}; }

// The id as compared: upper case, without leading zeros.
std::string CanonicalId(std::string_view id);

// What the ids an engine gave in its answers look like, as written. An
// engine writes its ids in one form, so a receipt's id that no answer could
// be is no answer's id as given: only then may a match in the other base
// teach that the engine writes its receipts that way. Any other id, as
// given, could be another program's message (one account, receipts routed
// to any of its sessions), whose answer this program never saw.
class AnswerForms {
 public:
  void Saw(std::string_view answerId) {
    m_shortest = std::min(m_shortest, answerId.size());
    m_longest = std::max(m_longest, answerId.size());
    m_lettered = m_lettered || HasHexLetters(answerId);
    ++m_seen;
  }
  // An id more than a character shorter or longer than the answers seen (a
  // counter's ids grow a digit at a time, and the programs of an account
  // share it, so one's answers are within a digit of another's), or one
  // with hex letters from an engine whose many answers had none (any
  // sixteen hex ids in a row have one). True before any answer, when
  // nothing rules it out.
  bool CouldBeAnswer(std::string_view id) const {
    if (m_seen == 0) return true;
    if (id.size() + 1 < m_shortest || id.size() > m_longest + 1) return false;
    return m_lettered || m_seen < kDecimalAfter || !HasHexLetters(id);
  }

  static bool HasHexLetters(std::string_view id) {
    bool letters = false;
    for (const char c : id) {
      const bool digit = c >= '0' && c <= '9';
      const bool letter = (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
      if (!digit && !letter) return false;  // no number: no reading in the other base
      letters = letters || letter;
    }
    return letters;
  }

 private:
  // Answers without a letter that show the engine writes in decimal: a hex
  // counter shares them among programs, but not that unevenly.
  static constexpr std::uint64_t kDecimalAfter = 64;
  std::size_t m_shortest = std::numeric_limits<std::size_t>::max();
  std::size_t m_longest = 0;
  bool m_lettered = false;
  std::uint64_t m_seen = 0;
};

// The canonical forms under which a receipt's id names an answer's, in the
// order they count: as given (unless ids is OtherBase), then in the other
// base (unless ids is AsGiven): its decimal value in hex, its hex value in
// decimal. Symmetric too: an answer's readings are the receipt ids that
// name it. An id that is no number has no reading in the other base.
std::vector<std::string> CanonicalReadings(std::string_view id, ReceiptIds ids = ReceiptIds::Learn);

}  // namespace smpp
