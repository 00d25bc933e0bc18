#include "transport/smpp/pacer.h"

#include <algorithm>
#include <numeric>

namespace smpp {
namespace {

using Seconds = std::chrono::duration<double>;
constexpr auto kSlot = std::chrono::milliseconds(100);
constexpr auto kClimbEvery = std::chrono::seconds(1);
// After throttling: this share of what the SMSC accepted in the last second.
constexpr double kDecrease = 0.8;
// Each second without throttling adds this share of where throttling left
// the pace (at least one PDU a second).
constexpr double kClimbShare = 0.1;
// Without a cap, pacing ends at this multiple of where throttling left it.
constexpr double kUnpaceAt = 4.0;
constexpr double kSlowest = 1.0;

}  // namespace

Pacer::Pacer(std::uint32_t maxRate) : m_cap(maxRate), m_pace(maxRate) {}

void Pacer::Restart(Clock::time_point now) {
  m_pace = m_cap;
  m_tokens = std::max(kSlowest, m_pace);
  m_refilled = now;
  m_lastClimb.reset();
  m_lastDecrease.reset();
  m_accepted.fill(0);
  m_slot = 0;
}

void Pacer::refill(Clock::time_point now) {
  if (m_pace == 0) return;
  climb(now);
  if (now > m_refilled) {
    m_tokens =
        std::min(std::max(kSlowest, m_pace), m_tokens + Seconds(now - m_refilled).count() * m_pace);
  }
  m_refilled = now;
}

void Pacer::climb(Clock::time_point now) {
  if (!m_lastClimb) return;
  while (now - *m_lastClimb >= kClimbEvery) {
    *m_lastClimb += kClimbEvery;
    m_pace += m_step;
    if (m_cap > 0 && m_pace >= m_cap) {
      m_pace = m_cap;
      m_lastClimb.reset();
      return;
    }
    if (m_cap == 0 && m_pace >= kUnpaceAt * m_throttledAt) {
      m_pace = 0;
      m_lastClimb.reset();
      return;
    }
  }
}

bool Pacer::Take(Clock::time_point now) {
  if (m_pace == 0) return true;
  refill(now);
  if (m_pace == 0) return true;  // the climb ended pacing
  if (m_tokens < 1) return false;
  m_tokens -= 1;
  return true;
}

std::optional<Clock::time_point> Pacer::NextToken(Clock::time_point now) const {
  if (m_pace == 0) return std::nullopt;
  const double since = now > m_refilled ? Seconds(now - m_refilled).count() : 0.0;
  const double tokens = m_tokens + since * m_pace;
  if (tokens >= 1) return now;
  return now + std::chrono::duration_cast<Clock::duration>(Seconds((1 - tokens) / m_pace));
}

std::uint32_t Pacer::acceptedLastSecond(Clock::time_point now) {
  const std::int64_t slot = now.time_since_epoch() / kSlot;
  if (slot > m_slot) {
    for (std::int64_t s = std::max(m_slot + 1, slot - kSlots + 1); s <= slot; ++s) {
      m_accepted[static_cast<std::size_t>(s % kSlots)] = 0;
    }
    m_slot = slot;
  }
  return std::accumulate(m_accepted.begin(), m_accepted.end(), 0u);
}

void Pacer::Accepted(Clock::time_point now) {
  acceptedLastSecond(now);
  ++m_accepted[static_cast<std::size_t>(m_slot % kSlots)];
}

void Pacer::Throttled(Clock::time_point now) {
  refill(now);
  // One decrease for the answers of one burst: the PDUs already in flight
  // are throttled too, and say nothing new.
  if (m_lastDecrease && now - *m_lastDecrease < kClimbEvery) return;
  const double accepting = acceptedLastSecond(now);
  // Nothing accepted lately says nothing of a rate: the session's pause and
  // probe deal with it.
  if (m_pace == 0 && accepting == 0) return;
  m_lastDecrease = now;
  const double from = m_pace == 0 ? accepting : std::min(m_pace, accepting);
  m_pace = std::max(kSlowest, from * kDecrease);
  m_throttledAt = m_pace;
  m_step = std::max(kSlowest, m_pace * kClimbShare);
  m_tokens = 1;  // the probe that follows the pause
  m_refilled = now;
  m_lastClimb = now;
}

}  // namespace smpp
