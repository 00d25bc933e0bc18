#include "cli/probe_coding.h"

#include <optional>
#include <string>

#include "cli/probe_message.h"
#include "transport/smpp/message_coding.h"
#include "transport/smpp/smpp_status.h"

namespace talvo::cli {
namespace {

// The answer that tells how the engine took the message named: its first
// refusal, else its first answer; nothing when it was not sent or not
// answered.
const smpp::Pdu* verdictOf(const std::vector<SentMessage>& sent, const std::string& name) {
  for (const auto& s : sent) {
    if (s.Name != name || s.Answers.empty()) continue;
    for (const auto& a : s.Answers) {
      if (a.CommandStatus != smpp::ESME_ROK) return &a;
    }
    return &s.Answers.front();
  }
  return nullptr;
}

// Whether the message named was taken, told as a finding (or as not
// learnt).
std::optional<bool> taken(const std::vector<SentMessage>& sent, const std::string& name,
                          const std::string& what, ProbeReport& report) {
  const smpp::Pdu* verdict = verdictOf(sent, name);
  if (!verdict) {
    report.NotLearnt(what + ": not tried (--messages, or no answer)");
    return std::nullopt;
  }
  const bool ok = verdict->CommandStatus == smpp::ESME_ROK;
  report.Learnt(
      "coding",
      what + (ok ? ": accepted" : ": refused, " + smpp::StatusText(verdict->CommandStatus)),
      {Evidence(*verdict)});
  return ok;
}

void learnCodings(const std::vector<SentMessage>& sent, ProbeReport& report) {
  taken(sent, kUcs2Message, "UCS-2 (data_coding 8)", report);
  const auto latin1 = taken(sent, kLatin1Message, "Latin-1 (data_coding 3)", report);
  if (latin1)
    report.Set("latin1", *latin1 ? "on" : "off",
               *latin1 ? "data_coding 3 is taken" : "data_coding 3 is refused");
  const auto udh8 =
      taken(sent, kUdh8Message, "long texts in parts with an 8-bit concatenation header", report);
  const auto sar = taken(sent, kSarMessage, "long texts in parts with sar TLVs", report);
  const auto payload = taken(sent, kPayloadMessage, "long texts whole, in message_payload", report);
  if (udh8 && *udh8) {
    report.Set("long_messages", "udh8", "parts with an 8-bit concatenation header are taken");
  } else if (sar && *sar) {
    report.Set("long_messages", "sar", "parts with sar TLVs are taken");
  } else if (payload && *payload) {
    report.Set("long_messages", "payload", "message_payload is taken");
  }
}

// What came back of the Latin-1 text names the engine's default alphabet:
// '£' is 0x01 in GSM 7-bit, 0xA3 in Latin-1.
void learnDefaultAlphabet(const smpp::Pdu& echo, ProbeReport& report) {
  if (echo.DataCoding == smpp::kCodingUcs2) {
    report.Learnt("coding",
                  "the '\u00A3' sent as Latin-1 came back only in UCS-2: data_coding 0 has no "
                  "'\u00A3' here (ASCII)",
                  {Evidence(echo)});
    report.Set("default_alphabet", "ascii", "data_coding 0 carries no '\u00A3': plain ASCII");
    return;
  }
  if (echo.DataCoding != smpp::kCodingGsm7) {
    report.NotLearnt("what data_coding 0 means: the text came back as it went, in data_coding " +
                     std::to_string(echo.DataCoding) + ", which says nothing of it");
    return;
  }
  const std::string& octets = echo.ShortMessage;
  const bool gsm = octets.find('\x01') != std::string::npos;
  const bool latin = octets.find('\xA3') != std::string::npos;
  if (gsm || latin) {
    report.Learnt("coding",
                  std::string("data_coding 0 is ") + (gsm ? "GSM 7-bit" : "Latin-1") +
                      " here: the '\u00A3' sent as Latin-1 came back as " + (gsm ? "0x01" : "0xA3"),
                  {Evidence(echo)});
    report.Set("default_alphabet", gsm ? "gsm7" : "latin1",
               gsm ? "data_coding 0 is GSM 7-bit" : "data_coding 0 is Latin-1");
  } else {
    report.Learnt("coding",
                  "data_coding 0 is neither GSM 7-bit nor Latin-1 here (the '\u00A3' was lost)",
                  {Evidence(echo)});
    report.Set("default_alphabet", "ascii", "data_coding 0 carries no '\u00A3': plain ASCII");
  }
}

}  // namespace

void LearnCoding(const std::vector<SentMessage>& sent, const std::vector<smpp::Pdu>& incoming,
                 ProbeReport& report) {
  learnCodings(sent, report);
  for (const auto& in : incoming) {
    const std::u16string text = smpp::ReadIncoming(in, smpp::DefaultAlphabet::Latin1).Text;
    if (text.find(kLatin1Marker) == std::u16string::npos) continue;
    learnDefaultAlphabet(in, report);
    return;
  }
  report.NotLearnt(
      "what data_coding 0 means: the text never came back (probe an echoing number, or your "
      "own with a receiving bind)");
}

}  // namespace talvo::cli
