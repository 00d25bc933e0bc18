// talvo-sms inspect: how a text will go out under the current settings,
// before anything is sent.

#include <algorithm>
#include <cstdio>
#include <iostream>
#include <sstream>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/json_text.h"
#include "cli/line_breaks.h"
#include "cli/transport_settings.h"
#include "common/utf8.h"
#include "transport/smpp/gsm7.h"
#include "transport/smpp/message_coding.h"

namespace talvo::cli {
namespace {

const char* const kHelp =
    "usage: talvo-sms inspect TEXT|- [--json] [--keep-line-breaks] [--set key=value]...\n"
    "\n"
    "Shows how TEXT (UTF-8) would go out under the current transport settings (the\n"
    "settings file, TALVO_SMPP_OPTIONS, --set): the coding and the character that\n"
    "chose it, the parts with their octets in hex (header first), what is left in\n"
    "the last part, and a part that ends early so as not to cut a GSM escape or a\n"
    "surrogate pair. Nothing is sent; no connection is made. Line breaks go as send\n"
    "sends them: removed from a text sent in 8 bits, unless --keep-line-breaks.\n"
    "Exit codes: 0 shown, 1 the text cannot be sent or a setting is bad, 2 bad arguments.\n"
    "\n"
    "example: talvo-sms inspect 'Caf\xC3\xA9 \xE2\x82\xAC"
    "5' --set default_alphabet=latin1\n";

std::string hex(std::string_view octets) {
  std::string out;
  char byte[3];
  for (const char c : octets) {
    std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(c));
    out += byte;
  }
  return out;
}

std::string codingName(std::uint8_t coding, smpp::DefaultAlphabet alphabet) {
  if (coding == smpp::kCodingUcs2) return "UCS-2 (data_coding 8)";
  if (coding == smpp::kCodingLatin1) return "Latin-1 (data_coding 3)";
  switch (alphabet) {
    case smpp::DefaultAlphabet::Latin1:
      return "the engine's default alphabet, Latin-1 here (data_coding 0)";
    case smpp::DefaultAlphabet::Ascii:
      return "the engine's default alphabet, ASCII here (data_coding 0)";
    case smpp::DefaultAlphabet::Gsm7:
      break;
  }
  return "GSM 7-bit (data_coding 0)";
}

std::string codePoint(char16_t c) {
  char text[16];
  std::snprintf(text, sizeof text, "U+%04X", static_cast<unsigned>(c));
  return text;
}

// Why the coding is what it is: the first character the cheaper codings
// could not carry.
std::string reason(std::u16string_view text, std::uint8_t coding, const smpp::CodingSettings& c) {
  if (coding == smpp::kCodingGsm7) return "every character has a code in it";
  const char16_t top = c.Alphabet == smpp::DefaultAlphabet::Ascii    ? 0x7F
                       : c.Alphabet == smpp::DefaultAlphabet::Latin1 ? 0xFF
                                                                     : 0xFFFF;
  // Appended, not "'" + ...: GCC 12 at -O2 warns falsely (-Wrestrict) on that.
  auto named = [&](std::size_t i, std::size_t length, const char* what) {
    std::string line(1, '\'');
    line.append(ToUtf8(text.substr(i, length)))
        .append("' (")
        .append(codePoint(text[i]))
        .append(", character ")
        .append(std::to_string(i + 1))
        .append(") ")
        .append(what);
    return line;
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char16_t ch = text[i];
    const bool inDefault = ch <= top && smpp::EncodeGsm7(text.substr(i, 1));
    if (coding == smpp::kCodingLatin1 && !inDefault) {
      return named(i, 1, "has no code in the default alphabet");
    }
    if (coding == smpp::kCodingUcs2 && (ch > 0xFF || (!c.Latin1 && !inDefault))) {
      const bool pair = ch >= 0xD800 && ch <= 0xDBFF && i + 1 < text.size();
      return named(i, pair ? 2 : 1,
                   ch > 0xFF ? "is beyond Latin-1" : "needs Latin-1, which latin1=off refuses");
    }
  }
  return "asked for";
}

struct SegmentView {
  std::string Header;  // udh octets, or the sar parameters in words
  std::string Body;    // octets
};

}  // namespace

int Inspect(int argc, char** argv, int first) {
  const Arguments args =
      ParseArguments(argc, argv, first, {"set"}, {"help", "json", "keep-line-breaks"});
  if (args.Has("help")) {
    std::cout << kHelp;
    return kExitOk;
  }
  if (args.Positional.size() != 1) throw EUsage("inspect takes one TEXT");
  ApplyCommonOptions(args);
  // As the library reads them: a bad line of the settings file is told and
  // ignored, and what was asked for by name (the variable, --set) stops it.
  const smpp::LoadedSettings settings = TransportSettings();
  for (const auto& line : settings.IgnoredLines) std::cerr << "talvo-sms: " << line << "\n";
  if (settings.Error) {
    std::cerr << "talvo-sms: " << *settings.Error << "\n";
    return kExitError;
  }
  const smpp::CodingSettings& coding = settings.Settings.Session.Submit.Coding;
  // Exactly what send sends.
  const std::u16string typed = FromUtf8(ReadText(args.Positional[0]));
  const LineBreaks breaks = LineBreaksOf(typed, args.Has("keep-line-breaks"));
  if (breaks == LineBreaks::Removed) TellLineBreaksRemoved();
  const std::u16string text = AsSent(typed, breaks);
  const bool wide = breaks == LineBreaks::KeptAsUcs2 ||
                    std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
  const auto encoded =
      wide ? smpp::EncodeUcs2Text(text, 1, coding) : smpp::EncodePlainText(text, 1, coding);
  if (!encoded) {
    std::cerr << "talvo-sms: the text is too long to send\n";
    return kExitError;
  }

  // Each short message split into its header and its text octets.
  std::vector<SegmentView> parts;
  const std::size_t headerSize = encoded->Udh() ? smpp::HeaderOctets(coding.Long) : 0;
  for (std::size_t i = 0; i < encoded->Parts.size(); ++i) {
    const std::string& p = encoded->Parts[i];
    SegmentView v{p.substr(0, headerSize), p.substr(headerSize)};
    if (coding.Long == smpp::LongMessages::Sar && encoded->Parts.size() > 1) {
      v.Header = "sar " + std::to_string(i + 1) + "/" + std::to_string(encoded->Parts.size());
    } else {
      v.Header = hex(v.Header);
    }
    parts.push_back(std::move(v));
  }
  // Room in each short message, in the coding's units: septets, octets or UCS-2 units.
  const bool septets = encoded->DataCoding == smpp::kCodingGsm7;
  const std::size_t unit = encoded->DataCoding == smpp::kCodingUcs2 ? 2 : 1;
  const smpp::PartRoom rooms = smpp::RoomFor(encoded->DataCoding, coding.Long);
  const std::size_t single = rooms.Single;
  const std::size_t partRoom = rooms.Part;
  auto used = [&](const SegmentView& p) {
    if (septets && coding.Alphabet == smpp::DefaultAlphabet::Gsm7) return p.Body.size();
    if (septets) {  // written in the engine's alphabet: count the septets it becomes
      std::u16string chars;
      for (const char c : p.Body) chars += static_cast<char16_t>(static_cast<unsigned char>(c));
      const auto s = smpp::EncodeGsm7(chars);
      return s ? s->size() : p.Body.size();
    }
    return p.Body.size() / unit;
  };
  const bool payload = coding.Long == smpp::LongMessages::Payload;
  const std::size_t room = parts.size() == 1 ? single : partRoom;
  const std::size_t left = payload ? 0 : room - std::min(room, used(parts.back()));
  std::vector<std::string> notes;
  for (std::size_t i = 0; i + 1 < parts.size(); ++i) {
    if (used(parts[i]) < partRoom) {
      notes.push_back("part " + std::to_string(i + 1) + " ends one short so as not to cut " +
                      (septets ? "a GSM escape from its character" : "a surrogate pair"));
    }
  }

  const std::string name = codingName(encoded->DataCoding, coding.Alphabet);
  const std::string why = breaks == LineBreaks::KeptAsUcs2
                              ? "--keep-line-breaks: its line breaks stay"
                              : reason(text, encoded->DataCoding, coding);
  if (args.Has("json")) {
    std::ostringstream o;
    o << "{\"data_coding\":" << int{encoded->DataCoding} << ",\"coding\":" << JsonString(name)
      << ",\"why\":" << JsonString(why) << ",\"parts\":[";
    for (std::size_t i = 0; i < parts.size(); ++i) {
      o << (i ? "," : "") << "{\"header\":" << JsonString(parts[i].Header)
        << ",\"octets\":" << JsonString(hex(parts[i].Body)) << ",\"units\":" << used(parts[i])
        << "}";
    }
    o << "],\"left_in_last_part\":" << left << ",\"notes\":[";
    for (std::size_t i = 0; i < notes.size(); ++i) o << (i ? "," : "") << JsonString(notes[i]);
    o << "]}";
    std::cout << o.str() << "\n";
    return kExitOk;
  }
  std::cout << "coding:  " << name << ": " << why << "\n";
  std::cout << "parts:   " << parts.size()
            << (payload ? " (the whole text in one message_payload)" : "") << "\n";
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::cout << "part " << i + 1 << ":  " << used(parts[i])
              << (septets     ? " septets"
                  : unit == 2 ? " UCS-2 units"
                              : " octets");
    if (!parts[i].Header.empty()) std::cout << ", header " << parts[i].Header;
    std::cout << "\n         " << hex(parts[i].Body) << "\n";
  }
  if (!payload) std::cout << "left:    " << left << " in the last part\n";
  for (const auto& note : notes) std::cout << "note:    " << note << "\n";
  return kExitOk;
}

}  // namespace talvo::cli
