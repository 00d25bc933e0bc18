#pragma once

// What a load run measured: totals, latency percentiles and histograms, and
// one row an interval (a tenth of a second for short runs, else a second);
// written as JSON or as a self-contained HTML page.

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "cli/latency_histogram.h"

namespace talvo::cli {

// One interval of the run: its counts, and the latencies of what came in it
// (NaN when nothing came: a gap, not a zero).
struct LoadSecond {
  double At = 0;      // its end, in seconds since the start
  double Length = 0;  // seconds; the last one is often shorter
  std::uint64_t Sent = 0, Accepted = 0, Delivered = 0, Failed = 0;
  std::uint64_t Throttled = 0;  // throttling answers (each retried, none failed)
  double AcceptedP50 = 0, AcceptedP99 = 0, DeliveredP50 = 0, DeliveredP99 = 0;  // µs
  // Counts a second over the interval's real length.
  double PerSecond(std::uint64_t count) const { return Length > 0 ? count / Length : 0; }
};

struct LoadTotals {
  std::uint64_t Sent = 0;
  std::uint64_t Accepted = 0;        // the engine took them (whatever came after)
  std::uint64_t Refused = 0;         // refused, or never handed over
  std::uint64_t Unknown = 0;         // no answer came: the link or the program ended first
  std::uint64_t StillWaiting = 0;    // no answer yet
  std::uint64_t Delivered = 0;       // of the accepted
  std::uint64_t Undeliverable = 0;   // of the accepted
  std::uint64_t ReceiptPending = 0;  // of the accepted
  std::uint64_t NoReceipt = 0;       // of the accepted: none can come, or its fate is unknown
  std::uint64_t Throttled = 0;       // throttling answers: parts sent again, none failed
  double Seconds = 0;                // the whole run, the wait for the last outcomes included
  double SendingSeconds = 0;         // from the start to the last submission
  double AcceptedSeconds = 0;        // from the start to the last acceptance: what rates divide by
  // Accepted a second over the time the messages took, not the wait after.
  double AcceptedRate() const { return AcceptedSeconds > 0 ? Accepted / AcceptedSeconds : 0; }
};

struct LoadReport {
  // How the run was made (never a secret).
  std::string Started;                // ISO 8601, UTC
  std::string Version;                // the program's
  std::string User;                   // the account
  std::vector<std::string> Settings;  // the transport options given, "key=value"
  bool Interrupted = false;
  double Interval = 1;  // seconds a row of the series covers
  std::string Target;   // host:port
  // What was sent: every message the same.
  std::string To, Text;  // UTF-8
  std::string Coding;    // as inspect names it: "UCS-2 (data_coding 8)"
  int DataCoding = 0;
  std::size_t Parts = 1;  // short messages a message takes
  std::uint64_t Window = 0;
  double Rate = 0;  // offered a second; 0: as fast as the window allows
  LoadTotals Totals;
  LatencyHistogram ToAccepted, ToDelivered;
  std::vector<LoadSecond> Series;
  // With sessions=N: the messages each session of the account was handed,
  // and the most bound at once; empty with one.
  std::vector<std::uint64_t> MessagesBySession;
  std::size_t SessionsBound = 0;
  std::map<std::string, std::uint64_t> RefusedByReason;        // "ESME_RINVDSTADR (0x0000000B)": n
  std::map<std::string, std::uint64_t> UndeliverableByReason;  // "UNDELIV err:001": n
};

// A time given in microseconds, in milliseconds with as many digits as it
// deserves (0.856, 51.6, 1240).
std::string Milliseconds(double micros);

// The JSON's format; raised when a field changes meaning or goes (fields
// added leave it).
inline constexpr int kReportFormat = 3;

// "key=value" of each option as it is in force: the last value given for
// each key, in the order the keys first came.
std::vector<std::pair<std::string, std::string>> SettingsInForce(
    const std::vector<std::string>& applied);

std::string ReportJson(const LoadReport& report);
// One page, nothing fetched: the plots are inline SVG.
std::string ReportHtml(const LoadReport& report);

}  // namespace talvo::cli
