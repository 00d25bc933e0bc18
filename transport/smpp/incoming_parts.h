#pragma once

// Joins the parts of split incoming messages. Parts belong together when
// they share originator, recipient, reference and part count. A message is
// reported when its last part arrives, or as far as it got once it has
// waited longer than the timeout, once the waiting messages exceed their
// bounds (the oldest first), or when the session ends. Memory follows what
// arrived, not what a part header announces.
//
// A part that cannot belong to a message (numbered 0 or above its total)
// is a message of its own, so that its text is not lost. A part repeated
// after its message was reported (an SMSC retrying a deliver_sm whose answer
// it missed) is recognised for as long as the timeout and dropped.

#include <chrono>
#include <cstdint>
#include <list>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "transport/smpp/message_coding.h"
#include "transport/smpp/session_events.h"
#include "transport/smpp/smpp_pdu.h"

namespace smpp {

struct IncomingPartsLimits {
  std::chrono::milliseconds Timeout{300'000};
  std::size_t MaxMessages = 10'000;         // messages waiting for parts
  std::size_t MaxBytes = 16 * 1024 * 1024;  // text held for them, UTF-16 code units * 2
};

class IncomingParts {
 public:
  using Clock = std::chrono::steady_clock;

  explicit IncomingParts(IncomingPartsLimits limits) : m_limits(limits) {}

  // One deliver_sm's text. Returns the messages it completes or displaces:
  // the message itself when it was not split or is now whole, and the oldest
  // waiting ones, as far as they got, when the bounds are exceeded.
  std::vector<IncomingMessage> Add(const Pdu& deliverSm, IncomingText text, Clock::time_point now);
  // The messages that have waited past the timeout, as far as they got.
  std::vector<IncomingMessage> Expire(Clock::time_point now);
  // Every waiting message, as far as it got.
  std::vector<IncomingMessage> TakeAll();

  // True once after the bounds were first exceeded (again after the store
  // has emptied): the owner should hear of it once.
  bool TakeOverflowNotice();

  std::size_t Waiting() const { return m_order.size(); }
  std::size_t HeldBytes() const { return m_bytes; }
  std::size_t DuplicatesDropped() const { return m_duplicates; }

 private:
  struct Partial {
    std::string Key;
    std::vector<std::pair<std::uint8_t, std::u16string>> Parts;  // as they arrived
    std::uint8_t Total = 0;
    std::string Originator;
    std::string Recipient;
    Clock::time_point Deadline;
  };
  struct Completed {
    std::vector<std::pair<std::uint8_t, std::size_t>> PartHashes;  // index, text hash
    Clock::time_point Until;
  };

  static IncomingMessage joined(Partial& partial);
  std::list<Partial>::iterator erase(std::list<Partial>::iterator it);
  void rememberCompleted(const Partial& partial, Clock::time_point now);
  void forgetCompleted();
  bool isRepeat(const std::string& key, std::uint8_t index, const std::u16string& text,
                Clock::time_point now);

  IncomingPartsLimits m_limits;
  std::list<Partial> m_order;  // oldest first
  std::unordered_map<std::string, std::list<Partial>::iterator> m_byKey;
  std::size_t m_bytes = 0;
  std::unordered_map<std::string, Completed> m_completed;
  std::list<std::pair<Clock::time_point, std::string>> m_completedOrder;
  std::size_t m_duplicates = 0;
  bool m_overflowPending = false;  // bounds exceeded, not told yet
  bool m_overflowTold = false;     // told; again only after the store emptied
};

}  // namespace smpp
