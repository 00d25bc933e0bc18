#include "cli/probe_coding.h"

#include <algorithm>
#include <optional>
#include <string>
#include <vector>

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
std::optional<bool> learnTaken(const std::vector<SentMessage>& sent, const std::string& name,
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

// How a long text came back from the engine, when it did: the way the
// handset got it.
enum class Arrival { NotBack, Joined, Apart, Oversize, InPart };

struct LongEcho {
  Arrival How = Arrival::NotBack;
  std::string Text;  // told after what the long way is
  std::vector<std::string> Evidence;
};

// The deliver_sm that carry pieces of message's text, told apart from the
// other long texts by their letters.
LongEcho echoOf(const std::string& name, const std::vector<smpp::Pdu>& incoming) {
  const auto& script = ProbeScript();
  const auto message = std::find_if(script.begin(), script.end(),
                                    [&](const ProbeMessage& m) { return m.Name == name; });
  LongEcho echo;
  if (message == script.end()) return echo;
  const std::u16string& whole = message->Text;
  struct Piece {
    const smpp::Pdu* Pdu;
    smpp::IncomingText Read;
  };
  std::vector<Piece> pieces;
  for (const auto& in : incoming) {
    smpp::IncomingText read = smpp::ReadIncoming(in);
    if (read.Text.size() < 2 || whole.find(read.Text) == std::u16string::npos) continue;
    pieces.push_back({&in, std::move(read)});
  }
  if (pieces.empty()) return echo;
  for (const auto& p : pieces) {
    if (echo.Evidence.size() < 2) echo.Evidence.push_back(Evidence(*p.Pdu));
  }
  const std::size_t n = pieces.size();
  const auto& first = pieces.front().Read.Part;
  const bool joined = n > 1 && std::all_of(pieces.begin(), pieces.end(), [&](const Piece& p) {
                        return p.Read.Part && first && p.Read.Part->Reference == first->Reference &&
                               p.Read.Part->Total == n && p.Read.Part->Index >= 1 &&
                               p.Read.Part->Index <= n;
                      });
  if (joined) {
    std::sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) {
      return a.Read.Part->Index < b.Read.Part->Index;
    });
  }
  std::u16string text;
  for (const auto& p : pieces) text += p.Read.Text;
  const std::string parts = std::to_string(n);
  const std::string inMessages = n == 1 ? "in one message" : "in " + parts + " messages";
  if (text != whole) {
    echo.How = Arrival::InPart;
    echo.Text = "came back in part (" + std::to_string(text.size()) + " of its " +
                std::to_string(whole.size()) + " characters, " + inMessages + ")";
  } else if (joined) {
    echo.How = Arrival::Joined;
    echo.Text =
        "came back joined, in " + parts + " parts with " +
        (pieces.front().Pdu->EsmClass & smpp::kEsmUdhi ? "a concatenation header" : "sar TLVs");
  } else if (n > 1) {
    echo.How = Arrival::Apart;
    echo.Text = "came back " + inMessages +
                " that do not say they belong together: a phone shows them apart";
  } else if (whole.size() >
             smpp::RoomFor(pieces.front().Pdu->DataCoding, smpp::LongMessages::Udh8).Single) {
    echo.How = Arrival::Oversize;
    echo.Text =
        "came back whole, in one message of " + std::to_string(whole.size()) +
        " characters, more than one message holds: a phone shows it cut short, or not at all";
  } else {
    echo.How = Arrival::Joined;
    echo.Text = "came back whole, in one message";
  }
  return echo;
}

struct LongWay {
  const char* Name;
  const char* What;
  const char* Setting;
};
constexpr LongWay kLongWays[] = {
    {kUdh8Message, "long texts in parts with an 8-bit concatenation header", "udh8"},
    {kSarMessage, "long texts in parts with sar TLVs", "sar"},
    {kPayloadMessage, "long texts whole, in message_payload", "payload"},
};

// Taken is not joined: the way that fits is one the engine took whose text
// came back joined; one that came back apart or oversize never fits; when
// nothing came back, only acceptance was seen.
void learnLongWays(const std::vector<SentMessage>& sent, const std::vector<smpp::Pdu>& incoming,
                   ProbeReport& report) {
  struct Seen {
    const LongWay* Way;
    LongEcho Echo;
  };
  std::vector<Seen> taken;
  bool anyBack = false;
  for (const LongWay& way : kLongWays) {
    const auto accepted = learnTaken(sent, way.Name, way.What, report);
    LongEcho echo = echoOf(way.Name, incoming);
    if (echo.How != Arrival::NotBack) {
      anyBack = true;
      report.Learnt("coding", std::string(way.What) + ": " + echo.Text, echo.Evidence);
    }
    if (accepted && *accepted) taken.push_back({&way, std::move(echo)});
  }
  const auto joined = std::find_if(taken.begin(), taken.end(),
                                   [](const Seen& s) { return s.Echo.How == Arrival::Joined; });
  if (joined != taken.end()) {
    report.Set("long_messages", joined->Way->Setting,
               std::string(joined->Way->What) + " are taken and came back joined");
    return;
  }
  if (!anyBack) {
    if (!taken.empty()) {
      report.Set("long_messages", taken.front().Way->Setting,
                 std::string(taken.front().Way->What) +
                     " are taken (only that: whether they arrive joined was not seen)");
    }
    report.NotLearnt(
        "whether long texts arrive joined: none came back (probe an echoing number, or your own "
        "with a receiving bind)");
    return;
  }
  const auto unseen = std::find_if(taken.begin(), taken.end(), [](const Seen& s) {
    return s.Echo.How == Arrival::NotBack || s.Echo.How == Arrival::InPart;
  });
  if (unseen != taken.end()) {
    report.Set("long_messages", unseen->Way->Setting,
               std::string(unseen->Way->What) +
                   " are taken (only that: whether they arrive joined was not seen, and the ways "
                   "that came back did not arrive joined)");
    return;
  }
  report.Learnt("coding",
                "no way of sending long texts that the engine takes was seen to arrive joined: a "
                "long text reaches the phone in pieces or cut short, whatever long_messages says");
}

void learnCodings(const std::vector<SentMessage>& sent, const std::vector<smpp::Pdu>& incoming,
                  ProbeReport& report) {
  learnTaken(sent, kUcs2Message, "UCS-2 (data_coding 8)", report);
  const auto latin1 = learnTaken(sent, kLatin1Message, "Latin-1 (data_coding 3)", report);
  if (latin1)
    report.Set("latin1", *latin1 ? "on" : "off",
               *latin1 ? "data_coding 3 is taken" : "data_coding 3 is refused");
  learnLongWays(sent, incoming, report);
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
  learnCodings(sent, incoming, report);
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
