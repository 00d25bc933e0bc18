/*
 * Gathers split texts in a map of partial messages, one slot per part, and returns the joined
 * message when the last slot fills. Unsplit text passes straight through without touching the map.
 * Incomplete messages leave through one shared sweep, by deadline or all at once; no timer runs
 * here, so a deadline takes effect only when Expire is called.
 */
#include "transport/incoming_parts.h"

namespace smpp {

std::optional<IncomingMessage> IncomingParts::Add(const Pdu& deliverSm, IncomingText text,
                                                  Clock::time_point now) {
  std::string originator = FormatAddress(deliverSm.SourceAddrTon, deliverSm.SourceAddr);
  std::string recipient = FormatAddress(deliverSm.DestAddrTon, deliverSm.DestinationAddr);
  if (!text.Part || text.Part->Total <= 1) {
    return IncomingMessage{std::move(originator), std::move(recipient), std::move(text.Text)};
  }
  const Concatenation& part = *text.Part;
  const std::string key = deliverSm.SourceAddr + '\x1F' + deliverSm.DestinationAddr + '\x1F' +
                          std::to_string(part.Reference) + '\x1F' + std::to_string(part.Total);
  auto [it, inserted] = m_waiting.try_emplace(key);
  Partial& partial = it->second;
  if (inserted) {
    partial.Parts.resize(part.Total);
    partial.Originator = std::move(originator);
    partial.Recipient = std::move(recipient);
    // Set by the first part to arrive; later parts do not extend it.
    partial.Deadline = now + m_timeout;
  }
  // Indexes count from 1, so part 3 of 3 fills slot 2. A repeated part is dropped, which keeps
  // Have a count of distinct parts.
  if (part.Index < 1 || part.Index > part.Total || partial.Parts[part.Index - 1]) {
    return std::nullopt;
  }
  partial.Parts[part.Index - 1] = std::move(text.Text);
  if (++partial.Have < part.Total) return std::nullopt;
  IncomingMessage message = joined(partial);
  m_waiting.erase(it);
  return message;
}

std::vector<IncomingMessage> IncomingParts::Expire(Clock::time_point now) {
  return take(true, now);
}

std::vector<IncomingMessage> IncomingParts::TakeAll() { return take(false, {}); }

// Moves the addresses out, so callers erase the entry afterwards. Missing parts leave no mark in
// the text.
IncomingMessage IncomingParts::joined(Partial& partial) {
  std::u16string text;
  for (const auto& p : partial.Parts) {
    if (p) text += *p;
  }
  return {std::move(partial.Originator), std::move(partial.Recipient), std::move(text)};
}

std::vector<IncomingMessage> IncomingParts::take(bool expiredOnly, Clock::time_point now) {
  std::vector<IncomingMessage> taken;
  for (auto it = m_waiting.begin(); it != m_waiting.end();) {
    if (expiredOnly && it->second.Deadline > now) {
      ++it;
      continue;
    }
    taken.push_back(joined(it->second));
    it = m_waiting.erase(it);
  }
  return taken;
}

}  // namespace smpp
