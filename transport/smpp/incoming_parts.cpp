/*
 * Holds the parts of split messages until they are whole, expired, displaced or taken. m_order
 * owns the waiting messages, oldest first, and m_byKey holds iterators into it, which stay valid
 * while other entries are erased. Each way out calls joined and then erase, which still needs the
 * key and the part texts. Completed messages leave hashes of their parts behind for the timeout,
 * so that a late repeat does not open a new message.
 */
#include "transport/smpp/incoming_parts.h"

#include <algorithm>
#include <functional>

namespace smpp {
namespace {

std::size_t textHash(const std::u16string& text) { return std::hash<std::u16string>{}(text); }

}  // namespace

std::vector<IncomingMessage> IncomingParts::Add(const Pdu& deliverSm, IncomingText text,
                                                Clock::time_point now) {
  std::vector<IncomingMessage> out;
  std::string originator = FormatAddress(deliverSm.SourceAddrTon, deliverSm.SourceAddr);
  std::string recipient = FormatAddress(deliverSm.DestAddrTon, deliverSm.DestinationAddr);
  const bool usablePart = text.Part && text.Part->Total > 1 && text.Part->Index >= 1 &&
                          text.Part->Index <= text.Part->Total;
  if (!usablePart) {
    out.push_back({std::move(originator), std::move(recipient), std::move(text.Text)});
    return out;
  }
  const Concatenation& part = *text.Part;
  // The separator keeps neighbouring fields from running together: "12" and "3" must not give the
  // same key as "1" and "23".
  std::string key = deliverSm.SourceAddr + '\x1F' + deliverSm.DestinationAddr + '\x1F' +
                    std::to_string(part.Reference) + '\x1F' + std::to_string(part.Total);
  // Checked before the look-up below, which would otherwise open a new waiting message for the
  // repeat.
  if (isRepeat(key, part.Index, text.Text, now)) {
    ++m_duplicates;
    return out;
  }
  auto found = m_byKey.find(key);
  if (found == m_byKey.end()) {
    // The deadline runs from the first part to arrive; later parts do not extend it. The list
    // keeps its own copy of the key, which erase uses to find the map entry.
    m_order.push_back(
        {key, {}, part.Total, std::move(originator), std::move(recipient), now + m_limits.Timeout});
    found = m_byKey.emplace(std::move(key), std::prev(m_order.end())).first;
  }
  Partial& partial = *found->second;
  const bool have = std::any_of(partial.Parts.begin(), partial.Parts.end(),
                                [&](const auto& p) { return p.first == part.Index; });
  if (have) {
    ++m_duplicates;  // the same part twice while the message waits
    return out;
  }
  // Counted before the text is moved away.
  m_bytes += text.Text.size() * sizeof(char16_t);
  partial.Parts.emplace_back(part.Index, std::move(text.Text));
  // Indexes lie between 1 and the total and repeats were dropped above, so an equal count means
  // that no part is missing.
  if (partial.Parts.size() == partial.Total) {
    rememberCompleted(partial, now);
    out.push_back(joined(partial));
    erase(found->second);
  }
  // Over a bound: the oldest waiting messages go out as far as they got.
  while (!m_order.empty() &&
         (m_order.size() > m_limits.MaxMessages || m_bytes > m_limits.MaxBytes)) {
    // The 10,001st waiting message under the default limit pushes out the oldest. Once the notice
    // was taken, further overflows raise none until erase empties the store.
    if (!m_overflowTold) m_overflowPending = true;
    out.push_back(joined(m_order.front()));
    erase(m_order.begin());
  }
  return out;
}

std::vector<IncomingMessage> IncomingParts::Expire(Clock::time_point now) {
  std::vector<IncomingMessage> taken;
  // Deadlines follow the list order as long as the time passed in never goes back, so the first
  // one not yet due ends the search.
  while (!m_order.empty() && m_order.front().Deadline <= now) {
    taken.push_back(joined(m_order.front()));
    erase(m_order.begin());
  }
  while (!m_completedOrder.empty() && m_completedOrder.front().first <= now) {
    forgetCompleted();
  }
  return taken;
}

// The hashes of completed messages are kept, so their repeats are still recognised afterwards.
std::vector<IncomingMessage> IncomingParts::TakeAll() {
  std::vector<IncomingMessage> taken;
  while (!m_order.empty()) {
    taken.push_back(joined(m_order.front()));
    erase(m_order.begin());
  }
  return taken;
}

bool IncomingParts::TakeOverflowNotice() {
  if (!m_overflowPending) return false;
  m_overflowPending = false;
  m_overflowTold = true;
  return true;
}

// A message that never came whole is told as such: each run of missing
// parts is marked where it belongs, so that nobody takes the rest for all
// of it, and the parts that came are named.
IncomingMessage IncomingParts::joined(Partial& partial) {
  std::sort(partial.Parts.begin(), partial.Parts.end(),
            [](const auto& a, const auto& b) { return a.first < b.first; });
  const std::string of = " of " + std::to_string(partial.Total);
  std::u16string text;
  std::vector<std::pair<unsigned, unsigned>> came;  // runs of parts, first and last
  unsigned expected = 1;
  const auto markMissing = [&](unsigned first, unsigned last) {
    if (first > last) return;
    const std::string mark = first == last ? "[part " + std::to_string(first) + of + " missing]"
                                           : "[parts " + std::to_string(first) + " to " +
                                                 std::to_string(last) + of + " missing]";
    text.append(mark.begin(), mark.end());
  };
  // Parts 2 and 5 of 6 give "[part 1 of 6 missing]", part 2, "[parts 3 to 4 of 6 missing]", part
  // 5, "[part 6 of 6 missing]", and the parts that came read "parts 2, 5 of 6". Pieces are copied,
  // not moved, because erase subtracts their sizes from m_bytes.
  for (const auto& [index, piece] : partial.Parts) {
    markMissing(expected, index - 1u);
    text += piece;
    if (!came.empty() && came.back().second + 1 == index) {
      came.back().second = index;
    } else {
      came.emplace_back(index, index);
    }
    expected = index + 1u;
  }
  markMissing(expected, partial.Total);
  std::string incomplete;
  if (partial.Parts.size() < partial.Total) {
    for (const auto& [first, last] : came) {
      incomplete += (incomplete.empty() ? "" : ", ") + std::to_string(first) +
                    (first == last ? "" : " to " + std::to_string(last));
    }
    incomplete = (partial.Parts.size() == 1 ? "part " : "parts ") + incomplete + of;
  }
  return {std::move(partial.Originator), std::move(partial.Recipient), std::move(text),
          std::move(incomplete)};
}

std::list<IncomingParts::Partial>::iterator IncomingParts::erase(std::list<Partial>::iterator it) {
  for (const auto& p : it->Parts) m_bytes -= p.second.size() * sizeof(char16_t);
  m_byKey.erase(it->Key);
  // The last message is about to go, so a later overflow may be told again.
  if (m_order.size() == 1) m_overflowTold = false;
  return m_order.erase(it);
}

void IncomingParts::rememberCompleted(const Partial& partial, Clock::time_point now) {
  Completed completed;
  completed.Until = now + m_limits.Timeout;
  for (const auto& p : partial.Parts)
    completed.PartHashes.emplace_back(p.first, textHash(p.second));
  // Replaces an earlier record of the same key, whose entry in m_completedOrder stays behind;
  // forgetCompleted tells the two apart by their time.
  m_completed[partial.Key] = std::move(completed);
  m_completedOrder.emplace_back(now + m_limits.Timeout, partial.Key);
  // As bounded as the waiting messages.
  while (m_completedOrder.size() > m_limits.MaxMessages) forgetCompleted();
}

void IncomingParts::forgetCompleted() {
  const auto& [until, key] = m_completedOrder.front();
  // The same key may have completed again since; that one stays.
  const auto it = m_completed.find(key);
  // With a timeout of 300 s, a key completed at 0 s and again at 100 s is queued for 300 s and 400
  // s. The first entry does not match the stored 400 s and leaves the record alone.
  if (it != m_completed.end() && it->second.Until == until) m_completed.erase(it);
  m_completedOrder.pop_front();
}

bool IncomingParts::isRepeat(const std::string& key, std::uint8_t index, const std::u16string& text,
                             Clock::time_point now) {
  const auto it = m_completed.find(key);
  // The time is tested here too, because a record past its time stays in the map until Expire or
  // the bound removes it.
  if (it == m_completed.end() || it->second.Until <= now) return false;
  // The reference may have come round again for a new message: only the
  // same part with the same text is a repeat.
  const std::size_t hash = textHash(text);
  return std::any_of(it->second.PartHashes.begin(), it->second.PartHashes.end(),
                     [&](const auto& p) { return p.first == index && p.second == hash; });
}

}  // namespace smpp
