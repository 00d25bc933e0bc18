#include "component/envelope_id.h"

#include <chrono>
#include <random>

namespace talvo {
namespace {

// The permutation is a balanced Feistel network over 24 bits (2^24 is the
// smallest even power of two above the range), cycle-walked back into the
// range: values past its end are encrypted again until they fall inside.
constexpr int kHalfBits = 12;
constexpr std::uint32_t kHalfMask = (1u << kHalfBits) - 1;

std::uint32_t feistelRound(std::uint32_t half, std::uint64_t key) {
  // splitmix64's finalizer
  std::uint64_t z = half + key;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ULL;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBULL;
  z ^= z >> 31;
  return static_cast<std::uint32_t>(z) & kHalfMask;
}

}  // namespace

EnvelopeIdSequence::EnvelopeIdSequence() { rekey(); }

std::uint32_t EnvelopeIdSequence::Next() {
  std::lock_guard lock(m_mutex);
  if (m_counter == kEnvelopeIdRange) {
    rekey();
    m_counter = 0;
  }
  std::uint32_t value = m_counter++;
  do {
    value = encrypt(value);
  } while (value >= kEnvelopeIdRange);
  return value;
}

// The clock alone (milliseconds since midnight) gives few distinct seeds, so
// a hardware entropy source is mixed in.
void EnvelopeIdSequence::rekey() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(now).count();
  std::random_device entropy;
  std::seed_seq seed{static_cast<std::uint32_t>(ms % 86'400'000), entropy(), entropy(), entropy(),
                     entropy()};
  std::mt19937_64 rng(seed);
  for (auto& key : m_keys) key = rng();
}

std::uint32_t EnvelopeIdSequence::encrypt(std::uint32_t value) const {
  std::uint32_t left = value >> kHalfBits;
  std::uint32_t right = value & kHalfMask;
  for (std::uint64_t key : m_keys) {
    const std::uint32_t mixed = left ^ feistelRound(right, key);
    left = right;
    right = mixed;
  }
  return (left << kHalfBits) | right;
}

std::string NewEnvelopeId() {
  static EnvelopeIdSequence sequence;
  return std::to_string(sequence.Next());
}

}  // namespace talvo
