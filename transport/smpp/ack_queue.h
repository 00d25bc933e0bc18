#pragma once

// The answers to deliver_sm and data_sm that wait for the owner to handle
// what each brought (ack=after_handling), in the order they came, each
// answered with its own kind of response. Each is named by a token, counted
// from 1; the owner may handle them in any order, and an answer whose time
// ran out is given up to the session to send anyway. The
// sessions of one driver number theirs apart: with a stride of N, session k
// hands out only tokens that leave k divided by N.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <vector>

#include "transport/smpp/receipt_tracker.h"
#include "transport/smpp/smpp_pdu.h"

namespace smpp {

struct AwaitedAck {
  std::size_t Link = 0;
  std::uint64_t Opening = 0;  // which connection of the link it came on
  std::uint32_t Sequence = 0;
  std::uint32_t Response = kDeliverSmResp;  // deliver_sm_resp, or data_sm_resp
  Clock::time_point Deadline{};
  // The journal's record of a message whose final receipt this brought:
  // settled when it is answered, not before, so that a program that dies
  // first finds the record when the engine sends the receipt again.
  std::uint64_t Record = 0;
};

class AckQueue {
 public:
  explicit AckQueue(std::uint64_t tag = 0, std::uint64_t stride = 1)
      : m_tag(tag), m_stride(stride) {}

  // The token the owner hands back once it has handled what came.
  std::uint64_t Await(const AwaitedAck& ack);
  // Its answer settles record too.
  void Settles(std::uint64_t token, std::uint64_t record);
  // The ack to send now that token was handled; none when it was sent
  // already or the token is not one of ours.
  std::optional<AwaitedAck> Handled(std::uint64_t token);
  // Those whose deadline passed at now, unsent, in order; out of the queue.
  std::vector<AwaitedAck> TakeOverdue(Clock::time_point now);

  bool Empty() const { return m_waiting.empty(); }
  std::optional<Clock::time_point> NextDeadline() const;

 private:
  struct Entry {
    AwaitedAck Ack;
    bool Done = false;
  };
  void dropDone();
  // The place in m_waiting a token of ours names; none for any other.
  std::optional<std::size_t> slotOf(std::uint64_t token) const;

  std::deque<Entry> m_waiting;  // the front one is never done
  std::uint64_t m_first = 1;    // the front one's count, of which its token is made
  const std::uint64_t m_tag;
  const std::uint64_t m_stride;
};

}  // namespace smpp
