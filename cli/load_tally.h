#pragma once

// Where each message of a load run got to, counted once: accepted (and then
// delivered, undeliverable or still awaiting its receipt), refused, or still
// waiting for an answer; with the latencies of the whole run and of the
// second in progress, which closes into a row of the report's series.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "cli/latency_histogram.h"
#include "cli/load_report.h"
#include "cli/outcome.h"
#include "cli/sms_id_map.h"

namespace talvo::cli {

class LoadTally {
 public:
  using Clock = std::chrono::steady_clock;

  // Without receipts to come (none asked for, or a bind that receives
  // none), an accepted message has its last outcome: none is pending.
  explicit LoadTally(bool receiptsExpected = true) : m_receiptsExpected(receiptsExpected) {}

  void Sent(const std::string& id, Clock::time_point at);
  // What the component told of a message; true once it has come to its
  // last outcome, when the tally forgets it (and so may the caller).
  // Messages it never sent are ignored.
  bool Told(const std::string& id, Outcome outcome, Clock::time_point at);

  // The engine's reason for refusing one of ours (counted by reason).
  void RefusedFor(const std::string& reason) { ++m_report.RefusedByReason[reason]; }
  // What a receipt said of why one of ours was not delivered.
  void UndeliverableFor(const std::string& reason) { ++m_report.UndeliverableByReason[reason]; }

  // Sent by this run and not yet at its last outcome.
  bool IsWaiting(const std::string& id) const { return m_pending.Contains(id); }
  // Sent and not yet answered.
  std::uint64_t InFlight() const { return m_inFlight; }
  // Refused or undeliverable.
  std::uint64_t Failed() const { return m_failed; }
  // Every message answered and every accepted one's receipt come.
  bool AllSettled() const;
  const LoadTotals& Totals() const { return m_report.Totals; }
  const LoadSecond& CurrentSecond() const { return m_second; }

  // Closes the interval in progress (begun at start) and starts another;
  // the row it made, dated from runStart (it joins the report's series).
  LoadSecond CloseInterval(Clock::time_point runStart, Clock::time_point start,
                           Clock::time_point now);
  // The run is over (it began at runStart): what is still waiting is
  // counted as such, and rates divide by the time to the last acceptance.
  void Finish(Clock::time_point runStart, Clock::time_point now);

  // The report so far; its target, window and rate are the caller's.
  LoadReport& Report() { return m_report; }
  const LoadReport& Report() const { return m_report; }

 private:
  struct Pending {
    Clock::time_point SentAt;
    bool Accepted = false;
  };
  void accepted(Pending& p, Clock::time_point at);

  const bool m_receiptsExpected;
  LoadReport m_report;
  LoadSecond m_second;
  LatencyHistogram m_secondAccepted, m_secondDelivered;
  SmsIdMap<Pending> m_pending;  // sent, no last outcome yet
  std::uint64_t m_inFlight = 0;
  std::uint64_t m_failed = 0;
  Clock::time_point m_lastAccepted{};
};

}  // namespace talvo::cli
