#include "cli/inspect_steps.h"

#include <algorithm>
#include <cstdio>
#include <sstream>
#include <string_view>

#include "cli/json_text.h"
#include "common/utf8.h"
#include "transport/smpp/gsm7.h"

namespace talvo::cli {
namespace {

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

// The room a part's text takes, in the coding's units: septets, octets or
// UCS-2 units.
std::size_t unitsOf(std::string_view body, std::uint8_t dataCoding,
                    smpp::DefaultAlphabet alphabet) {
  if (dataCoding == smpp::kCodingUcs2) return body.size() / 2;
  if (dataCoding != smpp::kCodingGsm7 || alphabet == smpp::DefaultAlphabet::Gsm7) {
    return body.size();
  }
  // Written in the engine's alphabet: count the septets it becomes.
  std::u16string chars;
  for (const char c : body) chars += static_cast<char16_t>(static_cast<unsigned char>(c));
  const auto septets = smpp::EncodeGsm7(chars);
  return septets ? septets->size() : body.size();
}

std::string unitName(std::uint8_t dataCoding) {
  if (dataCoding == smpp::kCodingGsm7) return "septets";
  return dataCoding == smpp::kCodingUcs2 ? "UCS-2 units" : "octets";
}

}  // namespace

std::optional<Inspection> InspectText(const std::u16string& text, LineBreaks breaks,
                                      const smpp::CodingSettings& coding) {
  // Exactly what send sends.
  const bool wide = breaks == LineBreaks::KeptAsUcs2 ||
                    std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
  const auto encoded =
      wide ? smpp::EncodeMarkedUcs2Text(text, 1, coding) : smpp::EncodePlainText(text, 1, coding);
  if (!encoded) return std::nullopt;
  Inspection out;
  out.DataCoding = encoded->DataCoding;
  out.Coding = codingName(encoded->DataCoding, coding.Alphabet);
  out.Why = breaks == LineBreaks::KeptAsUcs2 ? "--keep-line-breaks: its line breaks stay"
                                             : reason(text, encoded->DataCoding, coding);
  out.Units = unitName(encoded->DataCoding);
  out.Payload = coding.Long == smpp::LongMessages::Payload;
  // Each short message split into its header and its text octets.
  const std::size_t headerSize = encoded->Udh() ? smpp::HeaderOctets(coding.Long) : 0;
  const std::size_t count = encoded->Parts.size();
  const smpp::PartRoom rooms = smpp::RoomFor(encoded->DataCoding, coding.Long);
  for (std::size_t i = 0; i < count; ++i) {
    const std::string& p = encoded->Parts[i];
    const std::string body = p.substr(headerSize);
    InspectedPart part{hex(p.substr(0, headerSize)), hex(body),
                       unitsOf(body, encoded->DataCoding, coding.Alphabet)};
    if (coding.Long == smpp::LongMessages::Sar && count > 1) {
      part.Header = "sar " + std::to_string(i + 1) + "/" + std::to_string(count);
    }
    if (i + 1 < count && part.Units < rooms.Part) {
      out.Notes.push_back("part " + std::to_string(i + 1) + " ends one short so as not to cut " +
                          (encoded->DataCoding == smpp::kCodingGsm7
                               ? "a GSM escape from its character"
                               : "a surrogate pair"));
    }
    out.Parts.push_back(std::move(part));
  }
  const std::size_t room = count == 1 ? rooms.Single : rooms.Part;
  out.LeftInLastPart = out.Payload ? 0 : room - std::min(room, out.Parts.back().Units);
  return out;
}

std::string InspectionJson(const Inspection& inspection) {
  std::ostringstream o;
  o << "{\"data_coding\":" << int{inspection.DataCoding}
    << ",\"coding\":" << JsonString(inspection.Coding) << ",\"why\":" << JsonString(inspection.Why)
    << ",\"parts\":[";
  for (std::size_t i = 0; i < inspection.Parts.size(); ++i) {
    const InspectedPart& part = inspection.Parts[i];
    o << (i ? "," : "") << "{\"header\":" << JsonString(part.Header)
      << ",\"octets\":" << JsonString(part.Octets) << ",\"units\":" << part.Units << "}";
  }
  o << "],\"left_in_last_part\":" << inspection.LeftInLastPart << ",\"notes\":[";
  for (std::size_t i = 0; i < inspection.Notes.size(); ++i) {
    o << (i ? "," : "") << JsonString(inspection.Notes[i]);
  }
  o << "]}";
  return o.str();
}

std::string InspectionText(const Inspection& inspection) {
  std::ostringstream o;
  o << "coding:  " << inspection.Coding << ": " << inspection.Why << "\n";
  o << "parts:   " << inspection.Parts.size()
    << (inspection.Payload ? " (the whole text in one message_payload)" : "") << "\n";
  for (std::size_t i = 0; i < inspection.Parts.size(); ++i) {
    const InspectedPart& part = inspection.Parts[i];
    o << "part " << i + 1 << ":  " << part.Units << " " << inspection.Units;
    if (!part.Header.empty()) o << ", header " << part.Header;
    o << "\n         " << part.Octets << "\n";
  }
  if (!inspection.Payload) o << "left:    " << inspection.LeftInLastPart << " in the last part\n";
  for (const auto& note : inspection.Notes) o << "note:    " << note << "\n";
  return o.str();
}

}  // namespace talvo::cli
