#pragma once

// Joins the parts of split incoming messages. Parts belong together when
// they share originator, recipient, reference and part count. A message is
// reported when its last part arrives, or as far as it got once it has
// waited longer than the timeout or the session ends.

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "transport/message_coding.h"
#include "transport/session_events.h"
#include "transport/smpp_pdu.h"

namespace smpp {

class IncomingParts {
 public:
  using Clock = std::chrono::steady_clock;

  explicit IncomingParts(std::chrono::milliseconds timeout) : m_timeout(timeout) {}

  // One deliver_sm's text. Returns the message when it is whole: at once
  // when it was not split, else with its last missing part.
  std::optional<IncomingMessage> Add(const Pdu& deliverSm, IncomingText text,
                                     Clock::time_point now);
  // The messages that have waited past the timeout, as far as they got.
  std::vector<IncomingMessage> Expire(Clock::time_point now);
  // Every waiting message, as far as it got.
  std::vector<IncomingMessage> TakeAll();

  std::size_t Waiting() const { return m_waiting.size(); }

 private:
  struct Partial {
    std::vector<std::optional<std::u16string>> Parts;
    std::size_t Have = 0;
    std::string Originator;
    std::string Recipient;
    Clock::time_point Deadline;
  };
  static IncomingMessage joined(Partial& partial);
  std::vector<IncomingMessage> take(bool expiredOnly, Clock::time_point now);

  std::chrono::milliseconds m_timeout;
  std::map<std::string, Partial> m_waiting;
};

}  // namespace smpp
