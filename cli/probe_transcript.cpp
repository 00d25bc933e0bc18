/*
 * Matches what the engine sends to what the probe sent. Add gives a message its index and PartSent
 * ties a sequence number to that index; only then can File place an answer to it. Queries are
 * matched by their own list, not by that map.
 */
#include "cli/probe_transcript.h"

#include "cli/probe_report.h"

namespace talvo::cli {

std::size_t Transcript::Add(SentMessage message) {
  m_sent.push_back(std::move(message));
  return m_sent.size() - 1;
}

void Transcript::PartSent(std::size_t message, std::size_t part, std::uint32_t sequence,
                          smpp::Clock::time_point at) {
  auto& sequences = m_sent[message].Sequences;
  // A part below the size is a resend and replaces its number; a first send appends, so parts must
  // first go in order 0, 1, 2.
  if (part < sequences.size()) {
    sequences[part] = sequence;
  } else {
    sequences.push_back(sequence);
  }
  // A resend leaves the old number mapped: with a part sent as 5 and again as 9, answers to both
  // reach the message.
  m_bySequence[sequence] = message;
  m_sendTimes.push_back(at);
}

void Transcript::File(const smpp::Pdu& pdu, smpp::Clock::time_point at) {
  m_lastHeard = at;
  switch (pdu.CommandId) {
    case smpp::kEnquireLink:
      ++m_keepAlive.EngineEnquireLinks;
      return;
    case smpp::kEnquireLinkResp:
      m_keepAlive.OursAnswered = true;
      m_keepAlive.AnswerEvidence = Evidence(pdu);
      return;
    case smpp::kDeliverSm:
    case smpp::kDataSm:
      if (!smpp::IsReceipt(pdu)) {
        m_incoming.push_back(pdu);
      } else if (const auto read = smpp::ParseReceipt(pdu, m_coding)) {
        m_receipts.push_back({pdu, *read, at});
      }
      return;
    case smpp::kAlertNotification:
      m_alerts.push_back(pdu);
      return;
    case smpp::kQuerySmResp:
      fileQueryAnswer(pdu);
      return;
    case smpp::kSubmitSmResp:
    case smpp::kGenericNack: {
      // A generic_nack doesn't name the command it refuses, so the queries are tried before the
      // messages.
      if (pdu.CommandId == smpp::kGenericNack && fileQueryAnswer(pdu)) return;
      const auto it = m_bySequence.find(pdu.Sequence);
      if (it == m_bySequence.end()) return;
      SentMessage& s = m_sent[it->second];
      s.Answers.push_back(pdu);
      s.AnsweredAt.push_back(at);
      return;
    }
    case smpp::kUnbind:
      return;
    default:
      if (!pdu.IsResponse()) m_unasked.push_back(pdu);
      return;
  }
}

bool Transcript::fileQueryAnswer(const smpp::Pdu& pdu) {
  for (QueryAsked& query : m_queries) {
    // An answered query is passed over, so a second answer doesn't overwrite the first.
    if (query.Sequence != pdu.Sequence || query.Answer) continue;
    query.Answer = pdu;
    return true;
  }
  return false;
}

}  // namespace talvo::cli
