#pragma once

// What the simulator remembers of the messages it took, so that query_sm
// can be answered from it: when each one's final state comes, and which it
// is. A ring by message number: the latest Capacity messages, no allocation
// a message, so that keeping it costs a benchmark nothing it could see.

#include <chrono>
#include <cstdint>
#include <optional>
#include <vector>

namespace smsc_sim {

class MessageRecords {
 public:
  using Clock = std::chrono::steady_clock;
  struct Record {
    std::uint64_t Id = 0;
    Clock::time_point Final{};  // when it is delivered or fails
    bool Delivered = false;
  };

  explicit MessageRecords(std::size_t capacity) : m_records(capacity) {}

  void Note(std::uint64_t id, Clock::time_point final, bool delivered) {
    if (m_records.empty()) return;
    m_records[id % m_records.size()] = {id + 1, final, delivered};  // + 1: slot 0 is "none"
  }
  // Nothing for a message never taken, or one the ring has forgotten.
  std::optional<Record> Find(std::uint64_t id) const {
    if (m_records.empty()) return std::nullopt;
    const Record& r = m_records[id % m_records.size()];
    if (r.Id != id + 1) return std::nullopt;
    return Record{id, r.Final, r.Delivered};
  }

 private:
  std::vector<Record> m_records;
};

}  // namespace smsc_sim
