#pragma once

// What an engine sent of its own during a replay (deliver_sm and the like:
// receipts, incoming messages), beside what it sent in the recording. The
// same ones cancel out; the rest pair up by command, in the order they came,
// and are told field by field as answers are; what is left over was sent
// more, or fewer, times. A receipt for a message that no answer of the same
// run named was held by the engine from the account's earlier sessions: it
// is counted apart, never as a difference.

#include <cstddef>
#include <set>
#include <string>
#include <vector>

#include "transport/smpp/smpp_pdu.h"

namespace talvo::cli {

class EngineRequests {
 public:
  enum class Run { Recorded, Now };

  // The engine answered a submission of run with messageId.
  void Answered(Run run, const std::string& messageId);
  // The engine sent pdu (a request of its own) in run.
  void Sent(Run run, const smpp::Pdu& pdu);

  struct Comparison {
    std::vector<std::string> Lines;  // each difference, in words
    int Differences = 0;
    // Receipts for messages of earlier sessions, in each run.
    std::size_t HeldRecorded = 0, HeldNow = 0;
  };
  Comparison Compare() const;

 private:
  struct Side {
    std::set<std::string> Answered;  // canonical ids
    std::vector<smpp::Pdu> Sent;
  };
  const Side& side(Run run) const { return run == Run::Recorded ? m_recorded : m_now; }
  Side& side(Run run) { return run == Run::Recorded ? m_recorded : m_now; }
  // A receipt naming no message the run's answers gave.
  static bool heldFromEarlier(const Side& s, const smpp::Pdu& pdu);

  Side m_recorded, m_now;
};

}  // namespace talvo::cli
