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

  bool Answered() const { return Answers.size() >= static_cast<std::size_t>(Parts); }
};

struct HeardReceipt {
  smpp::Pdu Pdu;
  smpp::Receipt Read;
  smpp::Clock::time_point At;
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
  explicit Transcript(smpp::Clock::time_point start) : m_lastHeard(start) {}

  // A message about to go; its index.
  std::size_t Add(SentMessage message);
  // One of message's parts went (again) under sequence.
  void PartSent(std::size_t message, std::size_t part, std::uint32_t sequence,
                smpp::Clock::time_point at);
  void OurEnquireLinkSent() { m_keepAlive.OursAnswered = false; }
  void LinkDropped() { m_keepAlive.Dropped = true; }

  // One PDU from the engine. Answers to sequences of no message of ours,
  // and receipts no id can be read from, are let go.
  void File(const smpp::Pdu& pdu, smpp::Clock::time_point at);

  SentMessage& Message(std::size_t index) { return m_sent[index]; }
  const std::vector<SentMessage>& Sent() const { return m_sent; }
  const std::vector<HeardReceipt>& Receipts() const { return m_receipts; }
  // deliver_sm that are no receipts.
  const std::vector<smpp::Pdu>& Incoming() const { return m_incoming; }
  // The engine's requests no step reads (alert_notification, data_sm...),
  // kept for the steps that will, and told meanwhile.
  const std::vector<smpp::Pdu>& Unasked() const { return m_unasked; }
  const KeepAliveSeen& KeepAlive() const { return m_keepAlive; }
  smpp::Clock::time_point LastHeard() const { return m_lastHeard; }
  // When each submit_sm went, in order.
  const std::vector<smpp::Clock::time_point>& SendTimes() const { return m_sendTimes; }

 private:
  std::vector<SentMessage> m_sent;
  std::map<std::uint32_t, std::size_t> m_bySequence;  // our sequence -> index in m_sent
  std::vector<HeardReceipt> m_receipts;
  std::vector<smpp::Pdu> m_incoming;
  std::vector<smpp::Pdu> m_unasked;
  KeepAliveSeen m_keepAlive;
  smpp::Clock::time_point m_lastHeard;
  std::vector<smpp::Clock::time_point> m_sendTimes;
};

}  // namespace talvo::cli
