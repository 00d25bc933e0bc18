#pragma once

// What the files of the Redis store share (redis_receipt_store.cpp and the
// parts it is split into): how a reply reads, the time as records keep it,
// and where each version of the records keeps a message.

#include <charconv>
#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "transport/stores/redis_receipt_store.h"

namespace smpp {
namespace redis_store {

// A whole number that is all of text; false for anything else.
template <class Number>
bool readWhole(const std::string& text, Number& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

inline std::int64_t nowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// A reply's text: a string, a status, or an error's message.
std::string text(const redisReply* r);

// A program's mark of life says which version of the records it writes:
// the earlier version marked itself with "1", the previous (a hash a
// message) with "2".
inline constexpr const char* kAliveMark = "3";
inline constexpr const char* kPreviousAliveMark = "2";
inline constexpr const char* kEarlierAliveMark = "1";

// A record as a run holds it (redis_scripts.h): SMS id, parts, hand-over
// time and owner, then a tagged item each (i part's id, f final receipt, e
// told en route by, t told by), NUL between them.
std::string PackRecord(const std::string& sms, std::uint32_t parts, std::int64_t at,
                       std::uint64_t owner);
struct RunRecord {
  std::string Sms, Parts, At, Owner, Telling;
  std::vector<std::string> Ids;
};
RunRecord UnpackRecord(std::string_view packed);

// The run of 64 records a record lies in, and its place there (the field
// that holds it), as the scripts name them.
inline std::string RunOf(std::uint64_t record) { return std::to_string(record >> 6); }
inline std::string PlaceOf(std::uint64_t record) { return std::to_string(record & 63); }

}  // namespace redis_store

// Where the two versions keep a message: the sorted set of those waiting,
// and the hash of each.
struct RedisReceiptStore::Layout {
  const char* Waiting;
  const char* Record;
  bool IdsInRecord;  // as i:ID fields; the earlier version kept them in p:RECORD
};

}  // namespace smpp
