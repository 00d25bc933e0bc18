#include "cli/trace_replay.h"

#include <algorithm>
#include <istream>
#include <map>
#include <regex>
#include <string>

#include "cli/arguments.h"
#include "transport/smpp/trace_line.h"

namespace talvo::cli {
namespace {

bool isBind(std::uint32_t command) {
  return command == smpp::kBindTransceiver || command == smpp::kBindTransmitter ||
         command == smpp::kBindReceiver;
}

// The longest line a trace holds: a PDU of the largest size the codec
// takes, in hex, with its decoded fields beside it, is well under this.
constexpr std::size_t kMaxLine = 1 << 20;

// The next line of in, without its '\n'; false at the end. A line longer
// than kMaxLine is refused before it is all read, so that a file of one huge
// line costs no more than this.
bool boundedLine(std::istream& in, std::string& line, std::size_t number, const std::string& name) {
  line.clear();
  std::istream::sentry ok(in, true);
  if (!ok) return false;
  std::streambuf* buffer = in.rdbuf();
  for (;;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      return !line.empty();
    }
    if (c == '\n') return true;
    if (line.size() == kMaxLine) {
      throw EUsage(name + " is not a trace: its line " + std::to_string(number) +
                   " is longer than any trace line (" + std::to_string(kMaxLine) + " characters)");
    }
    line.push_back(static_cast<char>(c));
  }
}

}  // namespace

std::vector<RecordedPdu> ReadTrace(std::istream& in, const std::string& name) {
  struct SessionState {
    bool ClientIncoming = false;  // which way the client's PDUs went in this trace
    int Binds = 0;
  };
  std::map<std::string, SessionState> sessions;
  std::vector<RecordedPdu> pdus;
  // A file that is no trace is told at once, not read to its end.
  constexpr std::size_t kLooked = 100;
  std::size_t traceLines = 0;
  std::string line;
  for (std::size_t number = 1; boundedLine(in, line, number, name); ++number) {
    const auto traced = smpp::ReadTraceLine(line);
    if (!traced) {
      if (traceLines == 0 && number >= kLooked) {
        throw EUsage(name + " is not a trace: none of its first " + std::to_string(kLooked) +
                     " lines is a trace line");
      }
      continue;
    }
    ++traceLines;
    const smpp::DecodeResult decoded = smpp::DecodeOne(traced->Octets);
    if (decoded.Status != smpp::DecodeStatus::Complete) continue;
    SessionState& session = sessions[traced->Session];
    if (isBind(decoded.Pdu.CommandId)) {
      // Whoever binds is the client; each bind starts a connection.
      session.ClientIncoming = traced->Incoming;
      ++session.Binds;
    }
    if (session.Binds == 0) continue;
    RecordedPdu pdu;
    pdu.Line = number;
    pdu.Connection = traced->Session + "/" + std::to_string(session.Binds);
    pdu.FromClient = traced->Incoming == session.ClientIncoming;
    pdu.Pdu = decoded.Pdu;
    pdus.push_back(std::move(pdu));
  }
  if (pdus.empty()) throw EUsage(name + " holds no bind to replay from");
  return pdus;
}

std::string Comparable(const smpp::Pdu& pdu) {
  smpp::Pdu p = pdu;
  // Zeroed so that Describe writes the fixed text " seq=0", whose six characters are cut out
  // below.
  p.Sequence = 0;
  p.MessageId.clear();
  std::erase_if(p.Tlvs, [](const smpp::Tlv& t) { return t.Tag == smpp::kTagReceiptedMessageId; });
  // Only a message with type bits set is masked as a receipt; an ordinary text that holds "id:42"
  // is compared as it stands. In a receipt "id:42" becomes "id:*", and both "submit date:" and
  // "done date:" lose their digits.
  if (p.EsmClass & smpp::kEsmTypeMask) {
    static const std::regex id("id:[^ ]*"), date("date:[0-9]+");
    p.ShortMessage = std::regex_replace(p.ShortMessage, id, "id:*");
    p.ShortMessage = std::regex_replace(p.ShortMessage, date, "date:*");
  }
  std::string text = smpp::Describe(p);
  if (const auto seq = text.find(" seq=0"); seq != std::string::npos) text.erase(seq, 6);
  return text;
}

namespace {

// A Comparable text as its command and its fields in order: "name=value",
// "name='text'" (quotes within escaped) and "tlv 0xTTTT='value'".
std::pair<std::string, std::vector<std::pair<std::string, std::string>>> fieldsOf(
    const std::string& text) {
  std::vector<std::pair<std::string, std::string>> fields;
  std::size_t at = text.find(' ');
  const std::string command = text.substr(0, at);
  static const std::regex key(R"(^ (tlv 0x[0-9A-F]{4}|[a-z_0-9]+)=)");
  // Here at stands on the space before a field. In "cmd a=1 b='x y'" it goes from 3 to 7, giving
  // "1", then to the end, giving "'x y'" with its quotes.
  while (at != std::string::npos && at < text.size()) {
    std::smatch m;
    const std::string rest = text.substr(at);
    if (!std::regex_search(rest, m, key)) break;
    std::size_t start = at + m.length(0);
    std::size_t end;
    if (start < text.size() && text[start] == '\'') {
      end = text.find('\'', start + 1);
      end = end == std::string::npos ? text.size() : end + 1;
    } else {
      // Unquoted (a number, a status with its code): up to the next field.
      static const std::regex next(R"( (tlv 0x[0-9A-F]{4}|[a-z_0-9]+)=)");
      std::smatch n;
      const std::string tail = text.substr(start);
      // The match begins with the space before the next name, so end lands where the key pattern
      // needs it in the next round.
      end = std::regex_search(tail, n, next) ? start + n.position(0) : text.size();
    }
    fields.emplace_back(m[1].str(), text.substr(start, end - start));
    at = end;
  }
  return {command, fields};
}

}  // namespace

std::vector<std::string> FieldDifferences(const std::string& recorded, const std::string& now) {
  const auto [recordedCommand, before] = fieldsOf(recorded);
  const auto [nowCommand, after] = fieldsOf(now);
  std::vector<std::string> differences;
  if (recordedCommand != nowCommand) {
    differences.push_back("command: " + recordedCommand + " → " + nowCommand);
  }
  auto valueIn = [](const auto& fields, const std::string& name) -> std::string {
    for (const auto& [key, value] : fields) {
      if (key == name) return value;
    }
    return "(none)";
  };
  // Recorded fields come first in their own order, then those found only in the new text; a field
  // missing on one side shows as "(none)".
  std::vector<std::string> names;
  for (const auto& [key, value] : before) names.push_back(key);
  for (const auto& [key, value] : after) {
    if (std::find(names.begin(), names.end(), key) == names.end()) names.push_back(key);
  }
  for (const std::string& name : names) {
    const std::string was = valueIn(before, name);
    const std::string is = valueIn(after, name);
    if (was != is) differences.push_back(name + ": " + was + " → " + is);
  }
  return differences;
}

}  // namespace talvo::cli
