#include "cli/latency_histogram.h"

#include <algorithm>
#include <cmath>

namespace talvo::cli {
namespace {

constexpr double kGrowth = 1.02;
// 1 µs to about 20 minutes.
constexpr std::size_t kBuckets = 1100;

std::size_t bucketOf(double micros) {
  if (micros < 1) return 0;
  const auto b = static_cast<std::size_t>(std::log(micros) / std::log(kGrowth)) + 1;
  return std::min(b, kBuckets - 1);
}

double upperBound(std::size_t bucket) { return std::pow(kGrowth, static_cast<double>(bucket)); }

}  // namespace

LatencyHistogram::LatencyHistogram() : m_buckets(kBuckets, 0) {}

void LatencyHistogram::Add(std::chrono::microseconds latency) {
  const auto micros = static_cast<double>(latency.count());
  ++m_buckets[bucketOf(micros)];
  ++m_count;
  m_sum += micros;
  m_max = std::max(m_max, micros);
}

double LatencyHistogram::Percentile(double share) const {
  if (m_count == 0) return 0;
  // Rounded up to a rank: half of 5 samples asks for the third.
  const auto wanted = static_cast<std::uint64_t>(std::ceil(share * static_cast<double>(m_count)));
  std::uint64_t seen = 0;
  for (std::size_t b = 0; b < m_buckets.size(); ++b) {
    seen += m_buckets[b];
    if (seen >= std::max<std::uint64_t>(wanted, 1)) return upperBound(b);
  }
  return upperBound(kBuckets - 1);
}

void LatencyHistogram::Clear() {
  std::fill(m_buckets.begin(), m_buckets.end(), 0);
  m_count = 0;
  m_sum = 0;
  m_max = 0;
}

std::vector<std::pair<double, std::uint64_t>> LatencyHistogram::Buckets() const {
  std::vector<std::pair<double, std::uint64_t>> out;
  for (std::size_t b = 0; b < m_buckets.size(); ++b) {
    if (m_buckets[b]) out.emplace_back(upperBound(b), m_buckets[b]);
  }
  return out;
}

}  // namespace talvo::cli
