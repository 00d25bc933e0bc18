#pragma once

#include <array>
#include <cstdint>
#include <mutex>
#include <string>

namespace talvo {

// The number of distinct envelope ids: 0 .. 9,999,998.
inline constexpr unsigned kEnvelopeIdRange = 9'999'999;

// The successive positions of a keyed pseudo-random permutation of the id
// range: each draw is uniform over the range, and no value repeats until the
// sequence has gone all the way round, when a new key is drawn. Thread-safe.
class EnvelopeIdSequence {
 public:
  EnvelopeIdSequence();
  std::uint32_t Next();

 private:
  static constexpr int kRounds = 6;
  void rekey();
  std::uint32_t encrypt(std::uint32_t value) const;

  std::mutex m_mutex;
  std::uint32_t m_counter = 0;
  std::array<std::uint64_t, kRounds> m_keys{};
};

// A fresh envelope id in decimal. Ids are drawn uniformly from the range and
// a process never repeats one until the whole range has been handed out.
// Thread-safe.
std::string NewEnvelopeId();

}  // namespace talvo
