#pragma once

// What the probe sent and what the engine said back, filed as it came: each
// message's answers by sequence, receipts, other incoming messages and the
// keep-alive traffic. The learning steps read it; the time is passed in.

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "transport/smpp/clock.h"
#include "transport/smpp/message_coding.h"
#include "transport/smpp/receipt.h"
#include "transport/smpp/smpp_pdu.h"

namespace talvo::cli {

// One message of the probe: its parts' answers and when they came.
struct SentMessage {
  std::string Name;  // what it tries
  int Parts = 0;
  std::vector<std::uint32_t> Sequences;  // of each part, as last sent
  std::vector<smpp::Pdu> Answers;        // in the order they came
  std::vector<smpp::Clock::time_point> AnsweredAt;
  bool ReceiptAsked = true;
  bool IntermediateAsked = false;
  smpp::Address Source;  // as sent, for a query_sm that asks after it

  bool Answered() const { return Answers.size() >= static_cast<std::size_t>(Parts); }
};

struct HeardReceipt {
  smpp::Pdu Pdu;
  smpp::Receipt Read;
  smpp::Clock::time_point At;
};

// A query_sm the probe sent, and the engine's answer once it came
// (query_sm_resp, or generic_nack).
struct QueryAsked {
  std::string MessageId;
  std::uint32_t Sequence = 0;
  std::optional<smpp::Pdu> Answer;
};

// The keep-alive traffic both ways.
struct KeepAliveSeen {
  std::optional<bool> OursAnswered;  // nothing while ours was not sent
  std::string AnswerEvidence;
  int EngineEnquireLinks = 0;
  bool Dropped = false;  // the engine closed a link
};

class Transcript {
 public:
  // start: when the probe began, the engine's silence counted from it.
  explicit Transcript(smpp::Clock::time_point start, smpp::CodingSettings coding = {})
      : m_coding(coding), m_lastHeard(start) {}

  // A message about to go; its index.
  std::size_t Add(SentMessage message);
  // One of message's parts went (again) under sequence.
  void PartSent(std::size_t message, std::size_t part, std::uint32_t sequence,
                smpp::Clock::time_point at);
  void OurEnquireLinkSent() { m_keepAlive.OursAnswered = false; }
  void QuerySent(std::string messageId, std::uint32_t sequence) {
    m_queries.push_back({std::move(messageId), sequence, std::nullopt});
  }
  void LinkDropped() { m_keepAlive.Dropped = true; }

  // One PDU from the engine. Answers to sequences of no message of ours,
  // and receipts no id can be read from, are let go. Receipts are read with
  // coding's meaning of data_coding 1.
  void File(const smpp::Pdu& pdu, smpp::Clock::time_point at);

  SentMessage& Message(std::size_t index) { return m_sent[index]; }
  const std::vector<SentMessage>& Sent() const { return m_sent; }
  const std::vector<HeardReceipt>& Receipts() const { return m_receipts; }
  // deliver_sm and data_sm that are no receipts.
  const std::vector<smpp::Pdu>& Incoming() const { return m_incoming; }
  const std::vector<smpp::Pdu>& Alerts() const { return m_alerts; }
  const std::vector<QueryAsked>& Queries() const { return m_queries; }
  // The engine's requests no step reads, kept for the steps that will, and
  // told meanwhile.
  const std::vector<smpp::Pdu>& Unasked() const { return m_unasked; }
  const KeepAliveSeen& KeepAlive() const { return m_keepAlive; }
  smpp::Clock::time_point LastHeard() const { return m_lastHeard; }
  // When each submit_sm went, in order.
  const std::vector<smpp::Clock::time_point>& SendTimes() const { return m_sendTimes; }

 private:
  bool fileQueryAnswer(const smpp::Pdu& pdu);

  smpp::CodingSettings m_coding;
  std::vector<SentMessage> m_sent;
  std::map<std::uint32_t, std::size_t> m_bySequence;  // our sequence -> index in m_sent
  std::vector<HeardReceipt> m_receipts;
  std::vector<smpp::Pdu> m_incoming;
  std::vector<smpp::Pdu> m_alerts;
  std::vector<QueryAsked> m_queries;
  std::vector<smpp::Pdu> m_unasked;
  KeepAliveSeen m_keepAlive;
  smpp::Clock::time_point m_lastHeard;
  std::vector<smpp::Clock::time_point> m_sendTimes;
};

}  // namespace talvo::cli
