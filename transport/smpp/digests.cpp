#include "transport/smpp/digests.h"

namespace smpp {

void Digests::LenientRead(const std::string& oddity) {
  ++m_lenientReads;
  m_lastLenient = oddity;
}

void Digests::UnmatchedShared(const std::string& messageId) {
  ++m_unmatchedShared;
  m_lastUnmatchedShared = messageId;
}

std::optional<std::uint64_t> Digests::Digest::Due(std::uint64_t happened, Clock::time_point now,
                                                  bool closing) {
  if (happened == Told || (!closing && At && now - *At < std::chrono::minutes(1))) {
    return std::nullopt;
  }
  const std::uint64_t since = happened - Told;
  Told = happened;
  At = now;
  return since;
}

std::vector<std::string> Digests::Due(const ReceiptTracker& receipts, Clock::time_point now,
                                      bool closing) {
  std::vector<std::string> texts;
  // Ids the engine repeats: the engine's receipts for them cannot be matched.
  if (const auto n = m_repeatedIds.Due(receipts.RepeatedIds(), now, closing)) {
    texts.push_back("The message engine gave " + std::to_string(*n) +
                    " answers a message id it had given another message (the latest: " +
                    receipts.LastRepeatedId() +
                    "): no receipt can tell those messages apart, so none is awaited for them");
  }
  // Receipts that match no message: against an engine whose ids we cannot
  // read, every one. Each is noted as it goes, and told here too.
  if (const auto n = m_unmatched.Due(receipts.Unmatched() + m_unmatchedShared, now, closing)) {
    const std::string& latest =
        m_lastUnmatchedShared.empty() ? receipts.LastUnmatchedId() : m_lastUnmatchedShared;
    texts.push_back(std::to_string(*n) +
                    " receipts matched no message awaiting one (the latest for message id " +
                    latest +
                    "): receipts for an earlier run's or another program's messages, or ids the "
                    "engine writes otherwise than in its answers (see receipt_ids)");
  }
  // Answers taken as OK so that nothing goes twice: the engine's ids in
  // them may be cut short.
  if (const auto n = m_lenient.Due(m_lenientReads, now, closing)) {
    texts.push_back("The message engine sent " + std::to_string(*n) +
                    " answers that break the protocol, read leniently and taken as OK (the "
                    "latest: " +
                    m_lastLenient + "): the message ids in them may not match its receipts");
  }
  return texts;
}

}  // namespace smpp
