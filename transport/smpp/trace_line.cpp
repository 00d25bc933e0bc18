#include "transport/smpp/trace_line.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "transport/smpp/smpp_pdu.h"

namespace smpp {
namespace {

constexpr const char* kMask = "***";

bool isBind(std::uint32_t commandId) {
  return commandId == kBindTransmitter || commandId == kBindReceiver ||
         commandId == kBindTransceiver;
}

// Where a bind's password lies in its octets: after the header and the
// system_id's C-octet string. Empty when the octets are not a readable bind.
std::pair<std::size_t, std::size_t> passwordRange(std::span<const std::uint8_t> octets) {
  std::size_t at = kHeaderLength;
  while (at < octets.size() && octets[at] != 0) ++at;  // system_id
  const std::size_t start = at + 1;
  std::size_t end = start;
  while (end < octets.size() && octets[end] != 0) ++end;
  if (start > octets.size()) return {0, 0};
  return {start, end};
}

void appendHex(std::string& out, std::span<const std::uint8_t> octets) {
  char byte[3];
  for (const std::uint8_t o : octets) {
    std::snprintf(byte, sizeof byte, "%02X", o);
    out += byte;
  }
}

}  // namespace

std::string TraceLine(std::chrono::system_clock::time_point when, bool incoming,
                      const std::string& session, std::span<const std::uint8_t> octets) {
  // ISO 8601 in UTC, to the microsecond: read by people beside other logs.
  const auto micros =
      std::chrono::duration_cast<std::chrono::microseconds>(when.time_since_epoch()).count();
  const std::time_t seconds = static_cast<std::time_t>(micros / 1'000'000);
  std::tm utc{};
  gmtime_r(&seconds, &utc);
  char date[32];
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%S", &utc);
  char stamp[48];
  std::snprintf(stamp, sizeof stamp, "%s.%06lldZ ", date,
                static_cast<long long>(micros % 1'000'000));
  std::string line = stamp;
  line += incoming ? "in  " : "out ";
  line += "session=";
  line += session;
  line += ' ';

  const DecodeResult r = DecodeOne(octets);
  Pdu pdu = r.Pdu;
  const bool bind = octets.size() >= kHeaderLength && isBind(pdu.CommandId);
  if (bind) pdu.Password = kMask;
  if (r.Status == DecodeStatus::Complete) {
    line += Describe(pdu);
  } else {
    line += CommandName(pdu.CommandId);
    line += " seq=";
    line += std::to_string(pdu.Sequence);
    line += " (unreadable: ";
    line += r.Error;
    line += ')';
  }
  line += " hex=";
  if (bind) {
    // The password's octets are never written, whatever else the bind holds.
    const auto [start, end] = passwordRange(octets);
    if (start == 0) {
      // Not a readable bind: where its password lies is unknown, so all
      // but the header is masked.
      appendHex(line, octets.first(std::min(octets.size(), kHeaderLength)));
      line += kMask;
    } else {
      appendHex(line, octets.first(start));
      line += kMask;
      if (end < octets.size()) appendHex(line, octets.subspan(end));
    }
  } else {
    appendHex(line, octets);
  }
  line += '\n';
  return line;
}

std::optional<TracedPdu> ReadTraceLine(std::string_view line) {
  // "TIME in  session=S <fields> hex=OCTETS", TIME as ISO 8601 (or, in
  // traces of earlier versions, seconds since 1970)
  const std::size_t way = line.find(' ');
  if (way == std::string_view::npos) return std::nullopt;
  TracedPdu traced;
  const std::string_view rest = line.substr(way + 1);
  if (rest.rfind("in  ", 0) == 0) {
    traced.Incoming = true;
  } else if (rest.rfind("out ", 0) != 0) {
    return std::nullopt;
  }
  const std::size_t session = line.find(" session=");
  const std::size_t hex = line.rfind(" hex=");
  if (session == std::string_view::npos || hex == std::string_view::npos || hex < session) {
    return std::nullopt;
  }
  const std::size_t sessionEnd = line.find(' ', session + 9);
  traced.Session = std::string(line.substr(session + 9, sessionEnd - session - 9));
  std::string_view digits = line.substr(hex + 5);
  while (!digits.empty() && (digits.back() == '\n' || digits.back() == '\r')) {
    digits.remove_suffix(1);
  }
  auto nibble = [](char c) -> int {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
  };
  for (std::size_t i = 0; i < digits.size();) {
    if (digits.substr(i, 3) == kMask) {
      i += 3;  // a masked password: read as empty
      continue;
    }
    if (i + 1 >= digits.size()) return std::nullopt;
    const int high = nibble(digits[i]), low = nibble(digits[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    traced.Octets.push_back(static_cast<std::uint8_t>(high << 4 | low));
    i += 2;
  }
  if (traced.Octets.size() < kHeaderLength) return std::nullopt;
  const auto length = static_cast<std::uint32_t>(traced.Octets.size());
  for (int i = 0; i < 4; ++i) {
    traced.Octets[static_cast<std::size_t>(i)] = static_cast<std::uint8_t>(length >> (24 - 8 * i));
  }
  return traced;
}

}  // namespace smpp
