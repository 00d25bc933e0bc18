#pragma once

// The probe's conversation with the engine, step by step: the binds, then
// on the link it keeps, a keep-alive, the script's messages, the climb to
// where throttling starts and the wait for receipts; last, what each step
// learnt from what was heard.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/probe_binds.h"
#include "cli/probe_message.h"
#include "cli/probe_pace.h"
#include "cli/probe_report.h"
#include "cli/probe_transcript.h"
#include "cli/raw_link.h"
#include "transport/smpp/clock.h"

namespace talvo::cli {

class ProbeRun {
 public:
  // Sends at most budget messages, all to `to`, never faster than maxRate
  // a second.
  ProbeRun(ProbeTarget target, std::string to, int budget, double maxRate, StopAsked stop);

  // The exit code: kExitOk, kExitLoginRefused (every bind that sends
  // refused), kExitNoConnection (nothing is reported then) or
  // kExitInterrupted (what was learnt so far is).
  int Run();

  const ProbeReport& Report() const { return m_report; }
  ProbeSubject Subject() const;

 private:
  bool stopped() const { return m_stop(); }
  // Tries each bind; false when no connection could be had.
  bool tryBinds();
  void sendScript(RawLink& link);
  void sendMessage(RawLink& link, const ProbeMessage& message);
  bool sendPart(RawLink& link, std::size_t message, std::size_t part, const smpp::Pdu& pdu);
  // Throttled parts go again after a pause, as the client would send them,
  // so that what the script tries is still learnt.
  void retryThrottled(RawLink& link, std::size_t message, const std::vector<smpp::Pdu>& pdus);
  void waitForAnswers(RawLink& link, std::size_t message);
  void climb(RawLink& link);
  PaceStep holdStep(RawLink& link, const PaceClimb::Step& step);
  // A throttling answer to a message from index first on.
  bool throttledSince(std::size_t first) const;
  // One message of the pace step; false when it could not go.
  bool sendPaceMessage(RawLink& link);
  void awaitReceipts(RawLink& main, RawLink* receiver);
  // A query_sm for a message the engine took, and its answer.
  void askAfterAMessage(RawLink& link);
  // Reads what the engine sends for a while, filing each PDU.
  void read(RawLink& link, smpp::Clock::duration wait);
  void learn();

  const ProbeTarget m_target;
  const std::string m_to;
  const int m_budget;
  const double m_maxRate;
  const StopAsked m_stop;
  const smpp::Clock::time_point m_start;

  std::vector<BindResult> m_binds;
  bool m_receives = true;  // receipts and incoming messages can come to the probe's links
  Transcript m_transcript;
  PaceSeen m_pace;
  int m_messagesSent = 0;
  ProbeReport m_report;
};

}  // namespace talvo::cli
