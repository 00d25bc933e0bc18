/*
 * Keeps one entry per message in a vector of reusable slots and finds it from a part's message id
 * through three maps. Track takes a slot, PartAccepted indexes the id, Receipt looks an id up and
 * applies its state, and a final outcome releases the slot with its ids. Receipts without a match
 * wait in m_held until PartAccepted or Expire takes them. m_order lists slots by age, and the
 * generation beside each tells whether the slot still holds the same message.
 */
#include "transport/receipt_tracker.h"

#include <algorithm>
#include <cctype>

#include "common/digits.h"
#include "transport/receipt.h"

namespace smpp {
namespace {

// The value of s read in base (16 or 10), ignoring case and leading zeros;
// nothing when s is not such a number or does not fit 64 bits.
std::optional<std::uint64_t> numberIn(std::string_view s, unsigned base) {
  if (s.empty()) return std::nullopt;
  std::uint64_t value = 0;
  for (const char c : s) {
    const int d = talvo::DigitValue(c, base);
    if (d < 0) return std::nullopt;
    const auto digit = static_cast<unsigned>(d);
    // Tests for overflow before it happens: in base 16 with digit 15, a value above
    // 0x0FFFFFFFFFFFFFFF is refused, so a 17th significant digit fails while leading zeros cost
    // nothing.
    if (value > (UINT64_MAX - digit) / base) return std::nullopt;
    value = value * base + digit;
  }
  return value;
}

std::string canonicalText(std::string_view s) {
  // For an empty text the search gives npos, at which substr would throw; min turns it into 0.
  // "00xy-1" becomes "XY-1".
  const std::size_t first = std::min(s.find_first_not_of('0'), s.size());
  std::string out(s.substr(first));
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return out;
}

template <class Map, class Key>
std::optional<std::uint32_t> lookup(const Map& map, const Key& key) {
  const auto it = map.find(key);
  if (it == map.end()) return std::nullopt;
  return it->second;
}

}  // namespace

std::uint32_t ReceiptTracker::Track(std::string smsId, std::size_t parts, Clock::time_point now) {
  Expire(now);
  while (m_live >= m_limits.Capacity && !m_order.empty()) {
    const auto [slot, generation] = m_order.front();
    m_order.pop_front();
    // A released slot leaves its pair behind in m_order. If slot 3 was used as generation 1 and
    // again as 2, the pair (3, 1) must not evict the newer message.
    if (m_entries[slot].Live && m_entries[slot].Generation == generation) {
      m_givenUp.push_back("Stopped waiting for the receipt of SMS ID " + m_entries[slot].SmsId +
                          ": more than " + std::to_string(m_limits.Capacity) +
                          " messages await receipts");
      release(slot);
    }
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
  e.SmsId = std::move(smsId);
  e.PartIds.clear();
  e.Parts = static_cast<std::uint16_t>(parts);
  e.Delivered = e.Receipted = 0;
  e.EnrouteReported = e.FinalReported = false;
  e.Live = true;
  ++e.Generation;
  e.Created = now;
  m_order.emplace_back(slot, e.Generation);
  ++m_live;
  return slot;
}

void ReceiptTracker::PartAccepted(std::uint32_t handle, std::string_view messageId,
                                  Clock::time_point now, std::vector<ReceiptReport>& reports) {
  if (handle >= m_entries.size() || !m_entries[handle].Live) return;
  m_entries[handle].PartIds.append(messageId).push_back('\0');
  index(handle, messageId);
  // Receipts that overtook this response.
  for (auto it = m_held.begin(); it != m_held.end();) {
    // Going through find lets a held id match in the other base too.
    if (find(it->MessageId) == handle) {
      // Copied out because erase destroys the string that apply still needs.
      const std::string state = it->State;
      it = m_held.erase(it);
      apply(handle, state, reports);
      // A final outcome has released the slot, so nothing more may be applied to it.
      if (handle >= m_entries.size() || !m_entries[handle].Live) break;
    } else {
      ++it;
    }
  }
  (void)now;
}

void ReceiptTracker::Forget(std::uint32_t handle) {
  if (handle < m_entries.size() && m_entries[handle].Live) release(handle);
}

void ReceiptTracker::Receipt(std::string_view messageId, std::string_view state,
                             Clock::time_point now, std::vector<ReceiptReport>& reports) {
  if (const auto slot = find(messageId)) {
    apply(*slot, state, reports);
    return;
  }
  // The hold is the same for each receipt, so while now does not go back m_held stays sorted by
  // Deadline and Expire need only look at its front.
  m_held.push_back({std::string(messageId), std::string(state), now + m_limits.EarlyReceiptHold});
}

std::vector<std::string> ReceiptTracker::Expire(Clock::time_point now) {
  std::vector<std::string> given;
  given.swap(m_givenUp);
  while (!m_order.empty()) {
    const auto [slot, generation] = m_order.front();
    const Entry& e = m_entries[slot];
    if (e.Live && e.Generation == generation) {
      // Pairs are in order of creation, so the first live one still young enough ends the search.
      if (now - e.Created < m_limits.MaxAge) break;
      given.push_back("No receipt came for SMS ID " + e.SmsId + " in time");
      release(slot);
    }
    m_order.pop_front();
  }
  while (!m_held.empty() && m_held.front().Deadline <= now) {
    given.push_back("Receipt for an unknown message id " + m_held.front().MessageId +
                    " (stat:" + m_held.front().State + ")");
    m_held.pop_front();
  }
  return given;
}

std::optional<std::uint32_t> ReceiptTracker::find(std::string_view id) const {
  const auto hex = numberIn(id, 16);
  const auto dec = numberIn(id, 10);
  // The same id, ignoring case and leading zeros.
  if (hex) {
    if (auto slot = lookup(m_byHex, *hex)) return slot;
  } else if (auto slot = lookup(m_byText, canonicalText(id))) {
    return slot;
  }
  // The same number written in the other base.
  if (dec) {
    // A response id "1F4" is stored in m_byHex as 500; the receipt id "500" misses as hex (1280)
    // and matches here.
    if (auto slot = lookup(m_byHex, *dec)) return slot;
  }
  if (hex) {
    // The reverse: a response id "500" is stored in m_byDecimal as 500, and the receipt id "1F4"
    // reads as 500 in hex.
    if (auto slot = lookup(m_byDecimal, *hex)) return slot;
  }
  return std::nullopt;
}

void ReceiptTracker::index(std::uint32_t slot, std::string_view id) {
  if (const auto hex = numberIn(id, 16)) {
    m_byHex[*hex] = slot;
    if (const auto dec = numberIn(id, 10)) m_byDecimal[*dec] = slot;
  } else {
    m_byText[canonicalText(id)] = slot;
  }
}

void ReceiptTracker::unindex(std::string_view id) {
  if (const auto hex = numberIn(id, 16)) {
    m_byHex.erase(*hex);
    if (const auto dec = numberIn(id, 10)) m_byDecimal.erase(*dec);
  } else {
    m_byText.erase(canonicalText(id));
  }
}

void ReceiptTracker::release(std::uint32_t slot) {
  Entry& e = m_entries[slot];
  // The ids must leave the maps before PartIds is cleared, or they would lead receipts to whatever
  // message takes the slot next.
  for (std::string_view ids = e.PartIds; !ids.empty();) {
    const std::size_t end = ids.find('\0');
    unindex(ids.substr(0, end));
    ids.remove_prefix(end + 1);
  }
  e.PartIds.clear();
  // clear() alone may keep the memory, and a free slot stays in m_entries.
  e.PartIds.shrink_to_fit();
  e.SmsId.clear();
  e.SmsId.shrink_to_fit();
  e.Live = false;
  m_free.push_back(slot);
  --m_live;
}

void ReceiptTracker::apply(std::uint32_t slot, std::string_view state,
                           std::vector<ReceiptReport>& reports) {
  Entry& e = m_entries[slot];
  const auto outcome = ReceiptOutcome(state);
  if (!outcome || e.FinalReported) return;
  if (*outcome == DeliveryOutcome::EnRoute) {
    if (!e.EnrouteReported) reports.push_back({e.SmsId, DeliveryOutcome::EnRoute});
    e.EnrouteReported = true;
    return;
  }
  ++e.Receipted;
  if (*outcome == DeliveryOutcome::Failed) {
    // A split message fails once, on its first failed part.
    reports.push_back({e.SmsId, DeliveryOutcome::Failed});
    e.FinalReported = true;
  } else if (++e.Delivered == e.Parts) {
    reports.push_back({e.SmsId, DeliveryOutcome::Delivered});
    e.FinalReported = true;
  }
  // Comes last, since the reports copy SmsId and release clears it.
  if (e.FinalReported) release(slot);
}

}  // namespace smpp
