/*
 * Turns text into the octets of one or more short messages and turns received octets back into
 * text. Outgoing text is encoded first, cut into parts by split, and then given a concatenation
 * header per part by assemble when there is more than one. Incoming messages go the other way: the
 * header is read and removed before the data coding decides how the rest is decoded. Nothing is
 * kept between calls, so joining received parts is left to the caller, who gets the reference,
 * total and sequence number.
 */
#include "transport/message_coding.h"

#include <algorithm>

#include "transport/gsm7.h"

namespace smpp {
namespace {

bool allDigits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Part sizes with and without the 6-octet concatenation header.
constexpr std::size_t kGsmSingle = 160, kGsmPart = 153;
// A message holds 140 octets, which is 160 septets of 7 bits or 70 UCS-2 units. The header leaves
// 134 octets: 1072 bits make 153 whole septets, and 134 / 2 gives 67 units.
constexpr std::size_t kOctetSingle = 140, kOctetPart = 134;
constexpr std::size_t kUcs2Single = 70, kUcs2Part = 67;

// The first octet counts the five after it; then come element 0x00, its length 3, and its data.
// Part 2 of 3 with reference 0x2A is 05 00 03 2A 03 02.
std::string udh(std::uint8_t reference, std::size_t total, std::size_t index) {
  return {0x05,
          0x00,
          0x03,
          static_cast<char>(reference),
          static_cast<char>(total),
          static_cast<char>(index)};
}

// Cuts units into parts of at most partSize; cutHere(pos) says whether a
// part may end just before pos.
template <class Unit, class CutOk>
std::optional<std::vector<std::basic_string_view<Unit>>> split(std::basic_string_view<Unit> units,
                                                               std::size_t single,
                                                               std::size_t partSize, CutOk cutOk) {
  // The parts are views into units, so the caller's buffer has to live until assemble has copied
  // them.
  std::vector<std::basic_string_view<Unit>> parts;
  // Empty text also ends here and gives one empty part, not none.
  if (units.size() <= single) {
    parts.push_back(units);
    return parts;
  }
  std::size_t pos = 0;
  while (pos < units.size()) {
    std::size_t end = std::min(units.size(), pos + partSize);
    // One step back is enough, as both kinds of pair are two units long. With an escape as the
    // 153rd septet, the part ends after 152 and the escape opens the next one.
    if (end < units.size() && !cutOk(end)) --end;
    parts.push_back(units.substr(pos, end - pos));
    pos = end;
    // Checked after the push, so exactly kMaxParts parts still pass.
    if (parts.size() > kMaxParts) return std::nullopt;
  }
  return parts;
}

template <class Part, class ToOctets>
EncodedText assemble(std::uint8_t coding, const std::vector<Part>& parts, std::uint8_t reference,
                     ToOctets toOctets) {
  EncodedText encoded;
  encoded.DataCoding = coding;
  encoded.Udh = parts.size() > 1;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string octets = encoded.Udh ? udh(reference, parts.size(), i + 1) : std::string();
    octets += toOctets(parts[i]);
    encoded.Parts.push_back(std::move(octets));
  }
  return encoded;
}

}  // namespace

// "+4912" becomes {1, 1, "4912"} and "4912" becomes {0, 1, "4912"}. Whatever else comes in,
// including empty text and a lone "+", is kept whole as {5, 0}.
Address ParseAddress(std::string_view text) {
  if (text.size() > 1 && text.front() == '+' && allDigits(text.substr(1))) {
    return {1, 1, std::string(text.substr(1))};
  }
  if (allDigits(text)) return {0, 1, std::string(text)};
  return {5, 0, std::string(text)};
}

std::string FormatAddress(std::uint8_t ton, std::string_view value) {
  // Appended step by step on purpose: GCC 12 at -O2 misreads "+" + string
  // as an overlapping memcpy (-Wrestrict, a false warning) and the Release
  // build treats it as an error.
  std::string text;
  // Puts back the plus that ParseAddress strips, but does not double one the value already has.
  if (ton == 1 && !value.empty() && value.front() != '+') text += '+';
  text += value;
  return text;
}

// Tries GSM 7-bit first, then Latin-1. Null means a character above 0xFF that GSM lacks, or too
// many parts; GSM text that is too long is not retried as Latin-1, whose parts hold less.
std::optional<EncodedText> EncodePlainText(std::u16string_view text, std::uint8_t reference) {
  if (auto septets = EncodeGsm7(text)) {
    const std::string_view all(*septets);
    // A part never ends between an escape and its code.
    auto parts = split<char>(all, kGsmSingle, kGsmPart,
                             [&](std::size_t pos) { return all[pos - 1] != kGsmEscape; });
    if (!parts) return std::nullopt;
    return assemble(kCodingGsm7, *parts, reference,
                    [](std::string_view p) { return std::string(p); });
  }
  if (std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; })) {
    return std::nullopt;
  }
  std::string latin1(text.size(), '\0');
  std::transform(text.begin(), text.end(), latin1.begin(),
                 [](char16_t c) { return static_cast<char>(c); });
  const std::string_view all(latin1);
  auto parts = split<char>(all, kOctetSingle, kOctetPart, [](std::size_t) { return true; });
  if (!parts) return std::nullopt;
  return assemble(kCodingLatin1, *parts, reference,
                  [](std::string_view p) { return std::string(p); });
}

std::optional<EncodedText> EncodeUcs2Text(std::u16string_view text, std::uint8_t reference) {
  // A part never ends between the two halves of a surrogate pair.
  auto parts = split<char16_t>(text, kUcs2Single, kUcs2Part, [&](std::size_t pos) {
    // A high surrogate just before the cut has its low half just after it, so the part ends one
    // unit earlier, at 66 instead of 67.
    return !(text[pos - 1] >= 0xD800 && text[pos - 1] <= 0xDBFF);
  });
  if (!parts) return std::nullopt;
  return assemble(kCodingUcs2, *parts, reference, [](std::u16string_view p) {
    std::string octets;
    octets.reserve(p.size() * 2);
    for (const char16_t unit : p) {
      // High octet first: U+20AC goes out as 20 AC.
      octets += static_cast<char>(unit >> 8);
      octets += static_cast<char>(unit & 0xFF);
    }
    return octets;
  });
}

IncomingText DecodeIncoming(std::string_view octets, std::uint8_t dataCoding, bool udhi) {
  IncomingText result;
  if (udhi && !octets.empty()) {
    const std::size_t headerLength = static_cast<unsigned char>(octets[0]);
    // A declared length beyond the data is clipped here, so the walk below cannot leave the octets
    // that came.
    const std::string_view header = octets.substr(1, std::min(headerLength, octets.size() - 1));
    for (std::size_t i = 0; i + 2 <= header.size();) {
      const auto id = static_cast<unsigned char>(header[i]);
      const std::size_t length = static_cast<unsigned char>(header[i + 1]);
      const std::string_view data = header.substr(i + 2, std::min(length, header.size() - i - 2));
      auto byte = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
      // A total of zero is not taken as concatenation. Element 0x08 differs only in its two-octet
      // reference: 01 02 gives 258.
      if (id == 0x00 && data.size() == 3 && byte(1) > 0) {
        result.Part = Concatenation{byte(0), byte(1), byte(2)};
      } else if (id == 0x08 && data.size() == 4 && byte(2) > 0) {
        result.Part =
            Concatenation{static_cast<std::uint16_t>((byte(0) << 8) | byte(1)), byte(2), byte(3)};
      }
      // Steps by the declared length, not the clipped one, so a cut-off element ends the loop.
      i += 2 + length;
    }
    // The extra 1 is the length octet itself. A header claiming more than arrived leaves empty
    // text.
    octets = octets.substr(std::min(octets.size(), 1 + headerLength));
  }

  // In the 0xF0 group bit 2 chooses the alphabet: 0xF5 is 8-bit data, 0xF1 is GSM.
  const bool eightBitClass = (dataCoding & 0xF0) == 0xF0 && (dataCoding & 0x04);
  const bool gsmClass = (dataCoding & 0xF0) == 0xF0 && !(dataCoding & 0x04);
  if (dataCoding == kCodingUcs2) {
    for (std::size_t i = 0; i + 1 < octets.size(); i += 2) {
      result.Text += static_cast<char16_t>((static_cast<unsigned char>(octets[i]) << 8) |
                                           static_cast<unsigned char>(octets[i + 1]));
    }
    // An odd last octet is half a unit; it shows as a replacement character instead of vanishing.
    if (octets.size() % 2) result.Text += u'\uFFFD';
  } else if ((dataCoding == kCodingGsm7 || gsmClass) && !eightBitClass &&
             std::all_of(octets.begin(), octets.end(),
                         [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
    result.Text = DecodeGsm7(octets);
  } else {
    // IA5, Latin-1, 8-bit data, and GSM octets above 0x7F that only a
    // Latin-1 sender produces.
    result.Text.reserve(octets.size());
    // Through unsigned char first: where char is signed, 0xE9 would otherwise widen to 0xFFE9
    // instead of 0x00E9.
    for (const char c : octets) result.Text += static_cast<char16_t>(static_cast<unsigned char>(c));
  }
  return result;
}

IncomingText ReadIncoming(const Pdu& deliverSm) {
  std::string_view octets = deliverSm.ShortMessage;
  if (octets.empty()) {
    // The payload is read only when the short message is empty, under the same data coding and
    // header flag.
    if (const Tlv* payload = deliverSm.FindTlv(kTagMessagePayload)) octets = payload->Value;
  }
  IncomingText text =
      DecodeIncoming(octets, deliverSm.DataCoding, (deliverSm.EsmClass & kEsmUdhi) != 0);
  // A concatenation header in the text wins over the SAR parameters, which count only when all
  // three are present with the expected sizes and a total above zero.
  if (text.Part) return text;
  const Tlv* ref = deliverSm.FindTlv(kTagSarMsgRefNum);
  const Tlv* total = deliverSm.FindTlv(kTagSarTotalSegments);
  const Tlv* seq = deliverSm.FindTlv(kTagSarSegmentSeqnum);
  if (ref && total && seq && ref->Value.size() == 2 && total->Value.size() == 1 &&
      seq->Value.size() == 1 && total->Value[0] != 0) {
    auto byte = [](const std::string& v, std::size_t k) {
      return static_cast<unsigned char>(v[k]);
    };
    text.Part =
        Concatenation{static_cast<std::uint16_t>((byte(ref->Value, 0) << 8) | byte(ref->Value, 1)),
                      byte(total->Value, 0), byte(seq->Value, 0)};
  }
  return text;
}

}  // namespace smpp
