#pragma once

// The steps of talvo-sms inspect: what a text becomes under the coding
// settings, then that written as JSON or as text. Nothing is sent.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "cli/line_breaks.h"
#include "transport/smpp/message_coding.h"

namespace talvo::cli {

// One short message of the text.
struct InspectedPart {
  std::string Header;     // the UDH in hex, the sar parameters in words, or empty
  std::string Octets;     // the text's octets in hex
  std::size_t Units = 0;  // what it takes of the room: septets, octets or UCS-2 units
};

// How a text goes out.
struct Inspection {
  std::uint8_t DataCoding = smpp::kCodingGsm7;
  std::string Coding;    // the coding's name
  std::string Why;       // the character that chose it, or what else did
  std::string Units;     // "septets", "octets" or "UCS-2 units"
  bool Payload = false;  // the whole text in one message_payload
  std::vector<InspectedPart> Parts;
  std::size_t LeftInLastPart = 0;  // in Units; 0 with Payload
  // A part that ends early so as not to cut a GSM escape or a surrogate pair.
  std::vector<std::string> Notes;
};

// What text (as it is sent: its line breaks already as breaks says) becomes;
// nothing when it is too long to send.
std::optional<Inspection> InspectText(const std::u16string& text, LineBreaks breaks,
                                      const smpp::CodingSettings& coding);

// One JSON object, without a line break.
std::string InspectionJson(const Inspection& inspection);
// Lines for a reader, each ending in a line break.
std::string InspectionText(const Inspection& inspection);

}  // namespace talvo::cli
