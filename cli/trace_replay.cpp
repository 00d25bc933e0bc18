#include "cli/trace_replay.h"

#include <istream>
#include <map>
#include <regex>

#include "cli/arguments.h"
#include "transport/smpp/trace_line.h"

namespace talvo::cli {
namespace {

bool isBind(std::uint32_t command) {
  return command == smpp::kBindTransceiver || command == smpp::kBindTransmitter ||
         command == smpp::kBindReceiver;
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
  for (std::size_t number = 1; std::getline(in, line); ++number) {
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
  p.Sequence = 0;
  p.MessageId.clear();
  std::erase_if(p.Tlvs, [](const smpp::Tlv& t) { return t.Tag == smpp::kTagReceiptedMessageId; });
  if (p.EsmClass & smpp::kEsmTypeMask) {
    static const std::regex id("id:[^ ]*"), date("date:[0-9]+");
    p.ShortMessage = std::regex_replace(p.ShortMessage, id, "id:*");
    p.ShortMessage = std::regex_replace(p.ShortMessage, date, "date:*");
  }
  std::string text = smpp::Describe(p);
  if (const auto seq = text.find(" seq=0"); seq != std::string::npos) text.erase(seq, 6);
  return text;
}

}  // namespace talvo::cli
