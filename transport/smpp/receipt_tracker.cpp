#include "transport/smpp/receipt_tracker.h"

#include <algorithm>
#include <array>
#include <cctype>
#include <functional>

#include "common/no_receipt.h"
#include "transport/smpp/message_ids.h"

namespace smpp {
namespace {

// Repeated ids remembered at most; past that they are forgotten at once
// (and learnt again from the next repeat).
constexpr std::size_t kMaxRepeatedIds = 4096;

// Ends a part id whose final receipt came (a zero ends the others).
constexpr char kFinalSeen = '\x01';
// Readings of ids whose outcome was reported that are remembered, oldest
// out: a repeat comes within minutes, not after this many more messages.
// About 768 KB, taken when the session first connects.
constexpr std::size_t kRememberedKeys = 32'768;

template <class Map, class Key>
auto lookup(const Map& map, const Key& key) -> std::optional<typename Map::mapped_type> {
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

// How an id reads: as a hex number, as a decimal number, or as text. Each
// reading is kept as a 64-bit fingerprint, so that indexing and remembering
// one is an integer, not a string.
enum class Reading : std::uint64_t { Hex = 0, Decimal = 1, Text = 2 };

std::uint64_t fingerprint(Reading reading, std::uint64_t value) {
  // splitmix64's finalizer, so that the two low bits for the reading do not
  // leave similar ids in similar buckets.
  std::uint64_t z = (value << 2 | static_cast<std::uint64_t>(reading)) + 0x9E3779B97F4A7C15ULL;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  return z ^ (z >> 31);
}

// The id as given: its hex value, or its canonical text when it is no hex
// number.
std::uint64_t asGiven(std::string_view id, const IdValues& values) {
  return values.Hex ? fingerprint(Reading::Hex, *values.Hex)
                    : fingerprint(Reading::Text, std::hash<std::string>{}(CanonicalId(id)));
}

// The readings of a receipt's id: as given, and its decimal value when it
// is all digits.
std::vector<std::uint64_t> readingsOfReceipt(std::string_view id, const IdValues& values) {
  std::vector<std::uint64_t> readings{asGiven(id, values)};
  if (values.Decimal) readings.push_back(fingerprint(Reading::Decimal, *values.Decimal));
  return readings;
}

// The readings a receipt for the answer id may have: the id as given (when
// asGivenToo), and those of the ids naming it in the other base (when
// otherBase).
// At most three, kept in place: every answer and every receipt has some.
class Readings {
 public:
  void push_back(std::uint64_t reading) { m_readings[m_count++] = reading; }
  const std::uint64_t* begin() const { return m_readings.data(); }
  const std::uint64_t* end() const { return m_readings.data() + m_count; }

 private:
  std::array<std::uint64_t, 3> m_readings{};
  std::size_t m_count = 0;
};

Readings readingsForAnswer(std::string_view id, const IdValues& values, bool asGivenToo,
                           bool otherBase) {
  Readings readings;
  if (asGivenToo) readings.push_back(asGiven(id, values));
  if (otherBase) {
    const IdValues other = InOtherBase(values);
    if (other.Decimal) readings.push_back(fingerprint(Reading::Decimal, *other.Decimal));
    if (other.Hex) readings.push_back(fingerprint(Reading::Hex, *other.Hex));
  }
  return readings;
}

// Where the id starting at start ends (its zero or kFinalSeen). A loop, not
// find_first_of, which calls memchr on the set for every character.
std::size_t idEnd(std::string_view ids, std::size_t start) {
  for (std::size_t i = start; i < ids.size(); ++i) {
    if (ids[i] == '\0' || ids[i] == kFinalSeen) return i;
  }
  return std::string_view::npos;
}

// The part'th id of ids, with the position of its terminator.
std::pair<std::string_view, std::size_t> partId(std::string_view ids, std::uint32_t part) {
  std::size_t start = 0;
  for (std::uint32_t i = 0;; ++i) {
    const std::size_t end = idEnd(ids, start);
    if (end == std::string_view::npos) return {{}, std::string_view::npos};
    if (i == part) return {ids.substr(start, end - start), end};
    start = end + 1;
  }
}

// The hex reading of the digits of a decimal value ("4886718345" read as
// hex): where an all-digit id short enough to read as hex is indexed, so
// that its decimal reading needs no index of its own.
std::optional<std::uint64_t> digitsReadAsHex(std::uint64_t decimal) {
  if (decimal >= 10'000'000'000'000'000ull) return std::nullopt;  // 17 digits and more
  std::uint64_t hex = 0;
  for (unsigned shift = 0; decimal != 0; shift += 4, decimal /= 10) hex |= (decimal % 10) << shift;
  return hex;
}

}  // namespace

std::optional<ReceiptTracker::PartRef> ReceiptTracker::found(const IdIndex& index,
                                                             std::uint64_t reading) {
  const auto part = index.Find(reading);
  if (!part) return std::nullopt;
  return PartRef{part->Slot, part->Part};
}

// A part's index is below 255: a message has at most that many.
IndexedPart ReceiptTracker::indexed(PartRef part) {
  return {part.Slot, static_cast<std::uint8_t>(std::min<std::uint32_t>(part.Part, 254))};
}

std::string_view ReceiptTracker::smsIdOf(const Entry& e) {
  const std::string_view text = e.Text.View();
  return text.substr(0, text.find('\0'));
}

std::size_t ReceiptTracker::partIdsAt(const Entry& e) { return e.Text.View().find('\0') + 1; }

ReceiptTracker::ReceiptTracker(TrackerLimits limits)
    : m_limits(limits), m_convention(limits.Ids), m_reported(kRememberedKeys) {}

std::uint32_t ReceiptTracker::stamp(Clock::time_point t) const {
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(t - m_epoch).count();
  return static_cast<std::uint32_t>(static_cast<std::uint64_t>(ms));
}

Clock::duration ReceiptTracker::ageOf(const Entry& e, Clock::time_point now) const {
  return std::chrono::milliseconds(static_cast<std::uint32_t>(stamp(now) - e.Created));
}

std::uint32_t ReceiptTracker::Track(std::string_view smsId, std::size_t parts,
                                    Clock::time_point now, std::uint64_t record,
                                    Clock::duration age) {
  expire(now);
  while (m_live >= m_limits.Capacity && m_oldest != kNoSlot) {
    const std::uint32_t slot = m_oldest;
    m_givenUp.push_back(talvo::NoReceiptRoomText(smsIdOf(m_entries[slot]), m_limits.Capacity));
    m_givenUpRecords.push_back(m_entries[slot].Record);
    release(slot);
  }
  std::uint32_t slot;
  if (!m_free.empty()) {
    slot = m_free.back();
    m_free.pop_back();
  } else {
    slot = static_cast<std::uint32_t>(m_entries.size());
    m_entries.emplace_back();
  }
  Entry& e = m_entries[slot];
  e.Text.Append(smsId);
  e.Text.Append('\0');
  e.Record = record;
  e.Parts = static_cast<std::uint8_t>(std::min<std::size_t>(parts, 255));
  e.Delivered = 0;
  e.EnrouteReported = e.FinalReported = false;
  e.Live = true;
  // Older than any receipt may take is as old as that: it goes at the next
  // expiry, and its stamp cannot wrap round to look young.
  const auto kept = std::chrono::duration_cast<std::chrono::milliseconds>(
      std::clamp<Clock::duration>(age, Clock::duration::zero(), m_limits.MaxAge));
  e.Created = stamp(now) - static_cast<std::uint32_t>(kept.count());
  appendToOrder(slot);
  ++m_live;
  return slot;
}

void ReceiptTracker::appendToOrder(std::uint32_t slot) {
  Entry& e = m_entries[slot];
  e.Older = m_newest;
  e.Newer = kNoSlot;
  if (m_newest != kNoSlot) {
    m_entries[m_newest].Newer = slot;
  } else {
    m_oldest = slot;
  }
  m_newest = slot;
}

void ReceiptTracker::removeFromOrder(std::uint32_t slot) {
  const Entry& e = m_entries[slot];
  (e.Older != kNoSlot ? m_entries[e.Older].Newer : m_oldest) = e.Newer;
  (e.Newer != kNoSlot ? m_entries[e.Newer].Older : m_newest) = e.Older;
}

void ReceiptTracker::PartAccepted(std::uint32_t handle, std::string_view messageId,
                                  Clock::time_point now, std::vector<ReceiptReport>& reports) {
  if (handle >= m_entries.size() || !m_entries[handle].Live) return;
  m_answerForms.Saw(messageId);
  Entry& e = m_entries[handle];
  // Parts are answered in any order; each is known by the order it was
  // answered in, which is all receipts need.
  const auto part = static_cast<std::uint32_t>(std::ranges::count_if(
      e.Text.View().substr(partIdsAt(e)), [](char c) { return c == '\0' || c == kFinalSeen; }));
  // One id for several messages (some engines answer every submit_sm with
  // the same one): whichever message a receipt names, it could be any of
  // them, so none of them awaits a receipt; the others are matched still.
  const std::string canonical = CanonicalId(messageId);
  const IdValues values = ReadIdValues(messageId);
  const auto holder = exactly(messageId, values);
  if (holder || m_repeatedIds.contains(canonical)) {
    ++m_repeats;
    m_lastRepeatedId = std::string(messageId);
    if (m_repeatedIds.size() >= kMaxRepeatedIds) m_repeatedIds.clear();
    m_repeatedIds.insert(canonical);
    for (const std::uint32_t slot : {holder ? holder->Slot : handle, handle}) {
      if (!m_entries[slot].Live) continue;
      m_givenUp.push_back(talvo::NoReceiptAwaitedText(
          smsIdOf(m_entries[slot]), "the engine gave its id " + std::string(messageId) +
                                        " to another message too, so no receipt can tell them "
                                        "apart"));
      m_givenUpRecords.push_back(m_entries[slot].Record);
      release(slot);
    }
    return;
  }
  e.Text.Append(messageId);
  e.Text.Append('\0');
  const PartRef ref{handle, part};
  index(ref, messageId, values);
  if (m_heldLive == 0) return;
  matchHeldFor(ref, messageId, values, now, reports);
  if (m_learntNow) matchHeldOnceLearnt(now, reports);
}

// Receipts that overtook this response: only those held under a reading of
// this id, and only when that reading is the one that counts.
void ReceiptTracker::matchHeldFor(PartRef ref, std::string_view messageId, const IdValues& values,
                                  Clock::time_point now, std::vector<ReceiptReport>& reports) {
  for (const std::uint64_t reading : readingsForAnswer(messageId, values, true, true)) {
    std::vector<std::uint64_t> numbers;
    const auto [first, last] = m_heldByKey.equal_range(reading);
    for (auto it = first; it != last; ++it) numbers.push_back(it->second);
    for (const std::uint64_t number : numbers) {
      if (number < m_heldBase) continue;
      HeldReceipt& held = m_held[number - m_heldBase];
      if (!held.Live) continue;
      const IdValues heldValues = ReadIdValues(held.MessageId);
      if (find(held.MessageId, exactly(held.MessageId, heldValues), heldValues) != ref) continue;
      const std::string state = held.State;
      dropHeld(number);
      apply(ref, state, now, reports);
      if (!m_entries[ref.Slot].Live) return;
    }
  }
}

void ReceiptTracker::matchHeldOnceLearnt(Clock::time_point now,
                                         std::vector<ReceiptReport>& reports) {
  m_learntNow = false;
  for (std::uint64_t number = m_heldBase; number < m_heldBase + m_held.size(); ++number) {
    const HeldReceipt& held = m_held[number - m_heldBase];
    if (!held.Live) continue;
    const IdValues values = ReadIdValues(held.MessageId);
    const auto part = find(held.MessageId, exactly(held.MessageId, values), values);
    if (!part) continue;
    const std::string state = held.State;
    dropHeld(number);
    apply(*part, state, now, reports);
  }
}

void ReceiptTracker::Forget(std::uint32_t handle) {
  if (handle < m_entries.size() && m_entries[handle].Live) release(handle);
}

void ReceiptTracker::ForgetAll() {
  for (std::uint32_t slot = 0; slot < m_entries.size(); ++slot) {
    if (m_entries[slot].Live) release(slot);
  }
}

bool ReceiptTracker::Receipt(const smpp::Receipt& receipt, Clock::time_point now,
                             std::vector<ReceiptReport>& reports,
                             ReceiptTracker::IfUnmatched unmatched) {
  const std::string_view messageId = receipt.MessageId;
  const IdValues values = ReadIdValues(messageId);
  const auto exact = exactly(messageId, values);
  // A receipt repeated for a message already reported (SMSCs repeat receipts
  // whose answer got lost) must not be read as another message's.
  if (!exact && reportedBefore(messageId, values)) return true;
  bool taken = true;
  if (const auto part = find(messageId, exact, values)) {
    apply(*part, receipt.State, now, reports);
  } else if (unmatched == IfUnmatched::Tell) {
    taken = false;
  } else {
    hold(receipt, values, unmatched == IfUnmatched::HoldThenTell, now);
  }
  if (m_learntNow) matchHeldOnceLearnt(now, reports);
  return taken;
}

std::vector<std::string> ReceiptTracker::Expire(Clock::time_point now) {
  expire(now);
  std::vector<std::string> given;
  given.swap(m_givenUp);
  return given;
}

// What is given up goes to m_givenUp, so that nothing of it is lost when
// Track expires on its own.
void ReceiptTracker::expire(Clock::time_point now) {
  while (m_oldest != kNoSlot) {
    const Entry& e = m_entries[m_oldest];
    if (ageOf(e, now) < m_limits.MaxAge) break;
    m_givenUp.push_back(talvo::NoReceiptCameText(smsIdOf(e)));
    m_givenUpRecords.push_back(e.Record);
    release(m_oldest);
  }
  while (!m_held.empty() && (!m_held.front().Live || m_held.front().Deadline <= now)) {
    if (m_held.front().Live) {
      giveUpHeld(m_held.front(), false);
      dropHeld(m_heldBase);
    }
    m_held.pop_front();
    ++m_heldBase;
  }
}

std::optional<ReceiptTracker::PartRef> ReceiptTracker::exactly(std::string_view id,
                                                               const IdValues& values) const {
  // The same id, ignoring case and leading zeros.
  if (values.Hex) return found(m_byHex, *values.Hex);
  return lookup(m_byText, CanonicalId(id));
}

// An id of digits alone has two values, and so two readings in the other
// base: its decimal value as a hex answer's, its hex value as a decimal
// one's.
ReceiptTracker::OtherBase ReceiptTracker::inOtherBase(const IdValues& values) const {
  const IdValues other = InOtherBase(values);
  OtherBase named;
  if (other.Hex) named.Part = found(m_byHex, *other.Hex);
  if (other.Decimal) {
    // An all-digit id is indexed once, by its hex reading, unless it is too
    // long to have one.
    const auto asHex = digitsReadAsHex(*other.Decimal);
    if (const auto part = asHex ? found(m_byHex, *asHex) : found(m_byDecimal, *other.Decimal)) {
      named.TwoParts = named.Part && *named.Part != *part;
      if (!named.Part) named.Part = part;
    }
  }
  return named;
}

std::optional<ReceiptTracker::PartRef> ReceiptTracker::find(std::string_view id,
                                                            std::optional<PartRef> exact,
                                                            const IdValues& values) {
  if (m_convention == ReceiptIds::AsGiven) return exact;
  const OtherBase other = inOtherBase(values);
  if (other.TwoParts) return std::nullopt;  // which one the engine meant cannot be told
  if (m_convention == ReceiptIds::OtherBase) return other.Part;
  // Still learning. Two messages fit: not guessed, held until the way is
  // known, unless the id has hex letters: such a receipt is not written in
  // decimal, nor is the answer it names as given, so the engine writes both
  // in hex. A counter's first ids (A to F beside 10 to 15) fit two messages
  // each, and would teach nothing otherwise.
  if (exact && other.Part && *exact != *other.Part) {
    if (values.Decimal) return std::nullopt;
    learn(ReceiptIds::AsGiven);
    return exact;
  }
  // One as given and none in the other base: the engine's way.
  if (exact) {
    if (!other.Part) learn(ReceiptIds::AsGiven);
    return exact;
  }
  // The other base alone: the engine's way only if the id as given could
  // be no answer of this engine, else it may be another program's message
  // (of this account, its receipt routed here) that happens to read as
  // ours.
  if (other.Part && !m_answerForms.CouldBeAnswer(id)) {
    learn(ReceiptIds::OtherBase);
    return other.Part;
  }
  return std::nullopt;
}

void ReceiptTracker::learn(ReceiptIds convention) {
  m_convention = convention;
  m_learntNow = true;
  if (convention == ReceiptIds::AsGiven) m_byDecimal.Clear();  // read in the other base no more
}

void ReceiptTracker::index(PartRef part, std::string_view id, const IdValues& values) {
  if (values.Hex) {
    m_byHex.Set(*values.Hex, indexed(part));
  } else {
    m_byText[CanonicalId(id)] = part;
  }
  // Read in the other base only while that may be this engine's way: a
  // decimal id of 17 to 20 digits, which is too long to read as hex (a
  // shorter one is found by its hex reading).
  if (m_convention != ReceiptIds::AsGiven && values.Decimal && !values.Hex) {
    m_byDecimal.Set(*values.Decimal, indexed(part));
  }
}

void ReceiptTracker::unindex(std::string_view id, const IdValues& values) {
  if (values.Hex) {
    m_byHex.Erase(*values.Hex);
  } else {
    m_byText.erase(CanonicalId(id));
  }
  if (values.Decimal && !values.Hex) m_byDecimal.Erase(*values.Decimal);
}

void ReceiptTracker::release(std::uint32_t slot) {
  Entry& e = m_entries[slot];
  for (std::string_view ids = e.Text.View().substr(partIdsAt(e)); !ids.empty();) {
    const std::size_t end = idEnd(ids, 0);
    const std::string_view id = ids.substr(0, end);
    const IdValues values = ReadIdValues(id);
    unindex(id, values);
    if (e.FinalReported) remember(id, values);
    ids.remove_prefix(end + 1);
  }
  e.Text.Clear();
  e.Live = false;
  removeFromOrder(slot);
  m_free.push_back(slot);
  --m_live;
}

void ReceiptTracker::apply(PartRef ref, std::string_view state, Clock::time_point now,
                           std::vector<ReceiptReport>& reports) {
  Entry& e = m_entries[ref.Slot];
  const Clock::time_point since = now - ageOf(e, now);
  const auto outcome = ReceiptOutcome(state);
  if (!outcome || e.FinalReported) return;
  if (*outcome == DeliveryOutcome::EnRoute) {
    if (!e.EnrouteReported)
      reports.push_back({std::string(smsIdOf(e)), DeliveryOutcome::EnRoute, since, 0, e.Record});
    e.EnrouteReported = true;
    return;
  }
  // Each part has one final outcome: a repeated receipt for a part counts
  // nothing.
  const std::size_t idsAt = partIdsAt(e);
  const auto [id, end] = partId(e.Text.View().substr(idsAt), ref.Part);
  if (end == std::string_view::npos || e.Text.View()[idsAt + end] == kFinalSeen) return;
  e.Text.Data()[idsAt + end] = kFinalSeen;
  if (*outcome == DeliveryOutcome::Failed) {
    // A split message fails once, on its first failed part.
    reports.push_back({std::string(smsIdOf(e)), DeliveryOutcome::Failed, since, 0, e.Record});
    e.FinalReported = true;
  } else if (++e.Delivered == e.Parts || m_limits.OneForSplit) {
    reports.push_back({std::string(smsIdOf(e)), DeliveryOutcome::Delivered, since, 0, e.Record});
    e.FinalReported = true;
  }
  if (e.FinalReported) release(ref.Slot);
}

// Remembers how a receipt for the answer id could be written: as given,
// in the other base, or both while the engine's way is not known.
void ReceiptTracker::remember(std::string_view id, const IdValues& values) {
  for (const std::uint64_t reading :
       readingsForAnswer(id, values, m_convention != ReceiptIds::OtherBase,
                         m_convention != ReceiptIds::AsGiven)) {
    m_reported.Insert(reading);
  }
}

bool ReceiptTracker::reportedBefore(std::string_view id, const IdValues& values) const {
  if (m_reported.Size() == 0) return false;
  for (const std::uint64_t reading : readingsOfReceipt(id, values)) {
    if (m_reported.Contains(reading)) return true;
  }
  return false;
}

void ReceiptTracker::giveUpHeld(const HeldReceipt& held, bool forRoom) {
  if (held.TellAtDeadline) {
    m_unawaited.push_back({held.MessageId, held.State, held.Error, held.Done});
    return;
  }
  ++m_unmatched;
  m_lastUnmatchedId = held.MessageId;
  if (!forRoom) {
    m_givenUp.push_back("Receipt for an unknown message id " + held.MessageId +
                        " (stat:" + held.State + ")");
  }
}

void ReceiptTracker::hold(const smpp::Receipt& receipt, const IdValues& values, bool tellAtDeadline,
                          Clock::time_point now) {
  if (m_limits.EarlyReceiptHold.count() == 0) {
    giveUpHeld(
        {receipt.MessageId, receipt.State, now, true, tellAtDeadline, receipt.Error, receipt.Done},
        true);
    return;
  }
  if (m_heldLive >= m_limits.HeldCapacity) {
    if (!m_heldFullTold) {
      m_givenUp.push_back("More than " + std::to_string(m_limits.HeldCapacity) +
                          " receipts for unknown message ids are held: the oldest are dropped");
      m_heldFullTold = true;
    }
    for (std::uint64_t n = m_heldBase; n < m_heldBase + m_held.size(); ++n) {
      if (m_held[n - m_heldBase].Live) {
        giveUpHeld(m_held[n - m_heldBase], true);
        dropHeld(n);
        break;
      }
    }
  } else if (m_heldLive == 0) {
    m_heldFullTold = false;
  }
  const std::uint64_t number = m_heldBase + m_held.size();
  m_held.push_back({receipt.MessageId, receipt.State, now + m_limits.EarlyReceiptHold, true,
                    tellAtDeadline, receipt.Error, receipt.Done});
  ++m_heldLive;
  for (const std::uint64_t reading : readingsOfReceipt(receipt.MessageId, values)) {
    m_heldByKey.emplace(reading, number);
  }
}

void ReceiptTracker::dropHeld(std::uint64_t number) {
  HeldReceipt& held = m_held[number - m_heldBase];
  if (!held.Live) return;
  held.Live = false;
  --m_heldLive;
  for (const std::uint64_t reading :
       readingsOfReceipt(held.MessageId, ReadIdValues(held.MessageId))) {
    const auto [first, last] = m_heldByKey.equal_range(reading);
    for (auto it = first; it != last; ++it) {
      if (it->second == number) {
        m_heldByKey.erase(it);
        break;
      }
    }
  }
}

bool ReceiptTracker::AwaitsFinal(std::string_view messageId) const {
  const auto ref = exactly(messageId, ReadIdValues(messageId));
  if (!ref || ref->Slot >= m_entries.size() || !m_entries[ref->Slot].Live) return false;
  const Entry& e = m_entries[ref->Slot];
  const std::string_view ids = e.Text.View().substr(partIdsAt(e));
  const auto [id, end] = partId(ids, ref->Part);
  return end != std::string_view::npos && ids[end] == '\0';
}

}  // namespace smpp
