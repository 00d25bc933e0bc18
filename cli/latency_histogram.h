#pragma once

// Latencies in logarithmic buckets (2 % apart), so that percentiles of
// millions of samples cost a fixed, small table.

#include <chrono>
#include <cstdint>
#include <vector>

namespace talvo::cli {

class LatencyHistogram {
 public:
  LatencyHistogram();
  void Add(std::chrono::microseconds latency);
  // The latency below which share (0..1) of the samples fall, in
  // microseconds; 0 without samples.
  double Percentile(double share) const;
  std::uint64_t Count() const { return m_count; }
  // The mean and the largest, as measured (not bucketed), in microseconds;
  // 0 without samples.
  double Mean() const { return m_count ? m_sum / static_cast<double>(m_count) : 0; }
  double Max() const { return m_max; }
  void Clear();
  // Bucket bounds and counts, for reports: the upper bound of every
  // non-empty bucket in microseconds, with its count.
  std::vector<std::pair<double, std::uint64_t>> Buckets() const;

 private:
  std::vector<std::uint64_t> m_buckets;
  std::uint64_t m_count = 0;
  double m_sum = 0;
  double m_max = 0;
};

}  // namespace talvo::cli
