#pragma once

// What a session counts, and the Prometheus text form it is served in. The
// session fills it on its own thread; whoever serves it reads it there too.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <string>
#include <vector>

namespace smpp {

// A cumulative histogram over fixed bounds in seconds, as Prometheus has
// them.
class SecondsHistogram {
 public:
  static constexpr std::array<double, 18> kBounds = {0.0001, 0.00025, 0.0005, 0.001, 0.0025, 0.005,
                                                     0.01,   0.025,   0.05,   0.1,   0.25,   0.5,
                                                     1,      2.5,     5,      10,    60,     3600};

  void Add(std::chrono::steady_clock::duration d);
  double Sum() const { return m_sum; }
  std::uint64_t Count() const { return m_count; }

 private:
  // Samples by the first bound they are within; the last slot, beyond all.
  std::array<std::uint64_t, kBounds.size() + 1> m_counts{};
  std::uint64_t m_count = 0;
  double m_sum = 0;
  friend std::string PrometheusHistogram(const std::string&, const std::string&,
                                         const SecondsHistogram&);
};

struct Metrics {
  std::uint64_t Messages = 0;                           // handed over while online
  std::uint64_t Parts = 0;                              // submit_sm sent, retries included
  std::uint64_t PartsAccepted = 0;                      // answered ESME_ROK
  std::map<std::uint32_t, std::uint64_t> PartsRefused;  // by command_status
  std::uint64_t Throttled = 0;                          // throttling answers
  std::array<std::uint64_t, 3> Receipts{};              // by DeliveryOutcome
  std::uint64_t UnmatchedReceipts = 0;
  std::uint64_t UnawaitedReceipts = 0;  // told at once, as no message here awaits them
  std::uint64_t Reconnects = 0;         // links lost and tried again
  SecondsHistogram SubmitToAccepted, SubmitToFinalReceipt;
};

// One link as a gauge shows it: which, how it binds, and its state.
struct LinkGauge {
  std::size_t Link = 0;
  std::string Bind;    // "transceiver", "transmitter" or "receiver"
  std::string State;   // "closed", "connecting", "binding", "bound" or "unbound"
  std::string Engine;  // the address of the engine in use, "host:port"
};

// The metrics in the Prometheus text format (version 0.0.4); the window's
// use and size and the links' states are gauges read when asked.
std::string PrometheusText(const Metrics& metrics, std::size_t windowInUse, std::size_t windowSize,
                           const std::vector<LinkGauge>& links = {});

}  // namespace smpp
