/*
 * Turns text into the octets of SMPP short messages and back. Encoding goes from the cheapest
 * alphabet that can write the text to UCS-2: the text becomes coded units, split() cuts those into
 * views, and assemble() copies each view into a part, with a concatenation header in front where
 * the mode uses one. Reading runs the other way: the header is taken off, its concatenation fields
 * are kept, and the remaining octets are decoded by data_coding. The reference can be rewritten
 * after encoding, which relies on the header layout that udh() produces.
 */
#include "transport/smpp/message_coding.h"

#include <algorithm>

#include "transport/smpp/gsm7.h"

namespace smpp {
namespace {

bool allDigits(std::string_view s) {
  // all_of is true for an empty range, so without the first test ParseAddress("") would give an
  // unknown-type number instead of an alphanumeric address.
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

using PartSizes = PartRoom;
// All three pairs come from the same 140 octets. A 6-octet header leaves 134, which hold 134 * 8 /
// 7 = 153 septets or 67 UCS-2 units; a 7-octet header leaves 133, which hold 152 septets or,
// rounded down, 66 units.
constexpr PartSizes kGsm{160, 153}, kGsm16{160, 152};
constexpr PartSizes kOctets{140, 134}, kOctets16{140, 133};
constexpr PartSizes kUcs2{70, 67}, kUcs216{70, 66};

// Sar and Payload take the 16-bit sizes along with Udh16. For Payload only Single has an effect,
// as split() never cuts such a text.
PartSizes sizes(LongMessages mode, PartSizes eightBit, PartSizes sixteenBit) {
  return mode == LongMessages::Udh8 ? eightBit : sixteenBit;
}

}  // namespace

PartRoom RoomFor(std::uint8_t dataCoding, LongMessages mode) {
  if (dataCoding == kCodingGsm7) return sizes(mode, kGsm, kGsm16);
  if (dataCoding == kCodingUcs2) return sizes(mode, kUcs2, kUcs216);
  // Any coding other than GSM 7-bit and UCS-2 is measured in plain octets.
  return sizes(mode, kOctets, kOctets16);
}

std::size_t HeaderOctets(LongMessages mode) {
  switch (mode) {
    case LongMessages::Udh8:
      // One length octet, the element's id and length, and three octets of data; the 16-bit
      // reference adds one more. These must agree with what udh() writes.
      return 6;
    case LongMessages::Udh16:
      return 7;
    case LongMessages::Sar:
    case LongMessages::Payload:
      break;
  }
  return 0;
}

namespace {

// index counts from 1. The first octet is the length of what follows it, so 5 stands in front of
// five more octets and 6 in front of six. total and index get one octet each, which is why split()
// gives up beyond kMaxParts.
std::string udh(LongMessages mode, std::uint16_t reference, std::size_t total, std::size_t index) {
  if (mode == LongMessages::Udh16) {
    return {0x06,
            0x08,
            0x04,
            static_cast<char>(reference >> 8),
            static_cast<char>(reference & 0xFF),
            static_cast<char>(total),
            static_cast<char>(index)};
  }
  return {0x05,
          0x00,
          0x03,
          static_cast<char>(reference & 0xFF),
          static_cast<char>(total),
          static_cast<char>(index)};
}

}  // namespace

void SetConcatReference(EncodedText& text, std::uint16_t reference) {
  // Stored in full even for Udh8, whose headers carry only the low octet: 0x1234 goes out as 0x34.
  // A text without headers needs nothing more.
  text.Reference = reference;
  if (!text.Udh()) return;
  // The header's reference octets: after its length, the element's id and
  // the element's length.
  for (std::string& part : text.Parts) {
    // Udh() has established that each part begins with a header from udh(), so these positions
    // exist and hold the reference. Total and index come after it and stay as they are.
    if (text.Long == LongMessages::Udh16) {
      part[3] = static_cast<char>(reference >> 8);
      part[4] = static_cast<char>(reference & 0xFF);
    } else {
      part[3] = static_cast<char>(reference & 0xFF);
    }
  }
}

namespace {

// Cuts units into parts of at most partSize; cutHere(pos) says whether a
// part may end just before pos. A payload is never cut.
template <class Unit, class CutOk>
std::optional<std::vector<std::basic_string_view<Unit>>> split(std::basic_string_view<Unit> units,
                                                               LongMessages mode, PartSizes size,
                                                               CutOk cutOk) {
  std::vector<std::basic_string_view<Unit>> parts;
  // Single is larger than Part because an unsplit text needs no header: with Udh8, 160 septets
  // stay whole, while 161 become parts of 153 and 8. An empty text also leaves here, as one empty
  // part.
  if (units.size() <= size.Single || mode == LongMessages::Payload) {
    parts.push_back(units);
    return parts;
  }
  std::size_t pos = 0;
  while (pos < units.size()) {
    std::size_t end = std::min(units.size(), pos + size.Part);
    // One step back is enough to keep a two-unit sequence together: if unit 152 is a GSM escape,
    // the first part ends after 152 units and the escape opens the next one. The end of the text
    // is never tested, as nothing follows it.
    if (end < units.size() && !cutOk(end)) --end;
    parts.push_back(units.substr(pos, end - pos));
    pos = end;
    // Checked after the push, so exactly kMaxParts parts pass and the next one ends the work
    // early.
    if (parts.size() > kMaxParts) return std::nullopt;
  }
  return parts;
}

template <class Part, class ToOctets>
std::optional<EncodedText> assemble(std::uint8_t coding, const CodingSettings& settings,
                                    const std::vector<Part>& parts, std::uint16_t reference,
                                    ToOctets toOctets) {
  EncodedText encoded;
  encoded.DataCoding = coding;
  encoded.Long = settings.Long;
  encoded.Reference = reference;
  // Same condition as EncodedText::Udh(), which SetConcatReference trusts when it overwrites
  // octets. Change both together.
  const bool header = parts.size() > 1 &&
                      (settings.Long == LongMessages::Udh8 || settings.Long == LongMessages::Udh16);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    std::string octets =
        header ? udh(settings.Long, reference, parts.size(), i + 1) : std::string();
    octets += toOctets(parts[i]);
    // Measured after conversion, in octets and with the header, so a UCS-2 payload reaches the
    // limit at half as many units as an 8-bit one.
    if (octets.size() > kMaxPayload) return std::nullopt;
    encoded.Parts.push_back(std::move(octets));
  }
  return encoded;
}

// Whether the SMSC's alphabet for data_coding 0 can write every character.
bool writable(std::u16string_view text, DefaultAlphabet alphabet) {
  // For Gsm7 the bound lets every unit through: EncodeGsm7 has already decided what can be written
  // there.
  const char16_t top = alphabet == DefaultAlphabet::Ascii    ? 0x7F
                       : alphabet == DefaultAlphabet::Latin1 ? 0xFF
                                                             : 0xFFFF;
  return std::all_of(text.begin(), text.end(), [top](char16_t c) { return c <= top; });
}

// Keeps only the low octet of each unit, so callers first make sure that the text has nothing
// above U+00FF.
std::string narrow(std::u16string_view text) {
  std::string octets(text.size(), '\0');
  std::transform(text.begin(), text.end(), octets.begin(),
                 [](char16_t c) { return static_cast<char>(c); });
  return octets;
}

}  // namespace

Address ParseAddress(std::string_view text) {
  // The size test sends a lone "+" on to the alphanumeric case. "+4912" becomes TON 1, NPI 1 and
  // "4912"; "+49 12" has a space, so it stays whole as alphanumeric.
  if (text.size() > 1 && text.front() == '+' && allDigits(text.substr(1))) {
    return {1, 1, std::string(text.substr(1))};
  }
  if (allDigits(text)) return {0, 1, std::string(text)};
  return {5, 0, std::string(text)};
}

void SetAddresses(Pdu& pdu, const Address& source, const Address& destination) {
  pdu.SourceAddrTon = source.Ton;
  pdu.SourceAddrNpi = source.Npi;
  pdu.SourceAddr = source.Value;
  pdu.DestAddrTon = destination.Ton;
  pdu.DestAddrNpi = destination.Npi;
  pdu.DestinationAddr = destination.Value;
}

std::string FormatAddress(std::uint8_t ton, std::string_view value) {
  // Appended step by step on purpose: GCC 12 at -O2 misreads "+" + string
  // as an overlapping memcpy (-Wrestrict, a false warning) and the Release
  // build treats it as an error.
  std::string text;
  // Only TON 1 gets the sign, undoing what ParseAddress removed; a value that already has one is
  // not given a second.
  if (ton == 1 && !value.empty() && value.front() != '+') text += '+';
  text += value;
  return text;
}

std::optional<EncodedText> EncodePlainText(std::u16string_view text, std::uint16_t reference,
                                           const CodingSettings& coding) {
  // Both tests are needed: the first finds a GSM code for every character, the second asks whether
  // the SMSC's own alphabet has them. A euro sign passes the first but fails the second when that
  // alphabet is Latin-1.
  if (auto septets = EncodeGsm7(text); septets && writable(text, coding.Alphabet)) {
    if (coding.Alphabet == DefaultAlphabet::Gsm7 &&
        septets->size() <= sizes(coding.Long, kGsm, kGsm16).Single) {
      // One part, as most texts go: the septets themselves, not a copy of them.
      EncodedText encoded;
      encoded.DataCoding = kCodingGsm7;
      encoded.Long = coding.Long;
      encoded.Reference = reference;
      encoded.Parts.push_back(std::move(*septets));
      return encoded;
    }
    // The parts are views into septets, so septets must stay unmoved until assemble() has copied
    // them.
    const std::string_view all(*septets);
    // A part never ends between an escape and its code.
    auto parts = split<char>(all, coding.Long, sizes(coding.Long, kGsm, kGsm16),
                             [&](std::size_t pos) { return all[pos - 1] != kGsmEscape; });
    if (!parts) return std::nullopt;
    if (coding.Alphabet == DefaultAlphabet::Gsm7) {
      return assemble(kCodingGsm7, coding, *parts, reference,
                      [](std::string_view p) { return std::string(p); });
    }
    // Sized as the septets they become on air, written in the SMSC's alphabet.
    return assemble(kCodingGsm7, coding, *parts, reference,
                    [](std::string_view p) { return narrow(DecodeGsm7(p)); });
  }
  // Reached when GSM codes or the SMSC's alphabet fall short. One character above U+00FF is enough
  // to send the whole text as UCS-2.
  if (!coding.Latin1 || !writable(text, DefaultAlphabet::Latin1)) {
    return EncodeUcs2Text(text, reference, coding);
  }
  const std::string latin1 = narrow(text);
  const std::string_view all(latin1);
  auto parts = split<char>(all, coding.Long, sizes(coding.Long, kOctets, kOctets16),
                           [](std::size_t) { return true; });
  if (!parts) return std::nullopt;
  return assemble(kCodingLatin1, coding, *parts, reference,
                  [](std::string_view p) { return std::string(p); });
}

std::optional<EncodedText> EncodeUcs2Text(std::u16string_view text, std::uint16_t reference,
                                          const CodingSettings& coding) {
  // A part never ends between the two halves of a surrogate pair.
  auto parts = split<char16_t>(
      text, coding.Long, sizes(coding.Long, kUcs2, kUcs216),
      [&](std::size_t pos) { return !(text[pos - 1] >= 0xD800 && text[pos - 1] <= 0xDBFF); });
  if (!parts) return std::nullopt;
  return assemble(kCodingUcs2, coding, *parts, reference, [](std::u16string_view p) {
    std::string octets;
    octets.reserve(p.size() * 2);
    for (const char16_t unit : p) {
      // High octet first, the order in which DecodeIncoming puts the units together again.
      octets += static_cast<char>(unit >> 8);
      octets += static_cast<char>(unit & 0xFF);
    }
    return octets;
  });
}

std::optional<EncodedText> EncodeMarkedUcs2Text(std::u16string_view text, std::uint16_t reference,
                                                const CodingSettings& coding) {
  // Checked without allocating first: most such texts have no GSM codes,
  // which their first such character shows.
  const auto wide = [&] {
    return std::any_of(text.begin(), text.end(), [](char16_t c) { return c > 0xFF; });
  };
  // EncodePlainText may still end in UCS-2: if the SMSC's alphabet can't write the wide character,
  // Latin-1 can't either.
  if (Gsm7Length(text) && wide()) return EncodePlainText(text, reference, coding);
  return EncodeUcs2Text(text, reference, coding);
}

IncomingText DecodeIncoming(std::string_view octets, std::uint8_t dataCoding, bool udhi,
                            const CodingSettings& coding) {
  IncomingText result;
  if (udhi && !octets.empty()) {
    const std::size_t headerLength = static_cast<unsigned char>(octets[0]);
    // The stated length is cut to the octets present, so a header that claims more than it has is
    // read as far as it goes and leaves no text.
    const std::string_view header = octets.substr(1, std::min(headerLength, octets.size() - 1));
    // Walks the elements as id, length, data. For 05 00 03 2A 02 01 the header is five octets with
    // one element, giving reference 42, total 2, index 1, and the text starts at the seventh
    // octet. Unknown ids are stepped over, and a single octet left at the end is ignored.
    for (std::size_t i = 0; i + 2 <= header.size();) {
      const auto id = static_cast<unsigned char>(header[i]);
      const std::size_t length = static_cast<unsigned char>(header[i + 1]);
      const std::string_view data = header.substr(i + 2, std::min(length, header.size() - i - 2));
      auto byte = [&](std::size_t k) { return static_cast<unsigned char>(data[k]); };
      // An element cut short by the header's end has too little data and fails the size test. A
      // total of zero is ignored too. If several elements qualify, the last one counts.
      if (id == 0x00 && data.size() == 3 && byte(1) > 0) {
        result.Part = Concatenation{byte(0), byte(1), byte(2)};
      } else if (id == 0x08 && data.size() == 4 && byte(2) > 0) {
        result.Part =
            Concatenation{static_cast<std::uint16_t>((byte(0) << 8) | byte(1)), byte(2), byte(3)};
      }
      i += 2 + length;
    }
    octets = octets.substr(std::min(octets.size(), 1 + headerLength));
  }

  // In the 0xF0 group bit 0x04 chooses between 8-bit data and GSM codes: 0xF5 is read as octets,
  // 0xF1 as GSM whatever the settings say.
  const bool eightBitClass = (dataCoding & 0xF0) == 0xF0 && (dataCoding & 0x04);
  const bool gsmClass = (dataCoding & 0xF0) == 0xF0 && !(dataCoding & 0x04);
  if (dataCoding == kCodingUcs2) {
    for (std::size_t i = 0; i + 1 < octets.size(); i += 2) {
      result.Text += static_cast<char16_t>((static_cast<unsigned char>(octets[i]) << 8) |
                                           static_cast<unsigned char>(octets[i + 1]));
    }
    // An odd octet at the end can't form a unit; a replacement character shows that something was
    // lost.
    if (octets.size() % 2) result.Text += u'\uFFFD';
  } else if (((dataCoding == kCodingGsm7 && coding.Alphabet == DefaultAlphabet::Gsm7) ||
              (dataCoding == kCodingIa5 && coding.DataCoding1 == DefaultAlphabet::Gsm7) ||
              gsmClass) &&
             !eightBitClass && std::all_of(octets.begin(), octets.end(), [](char c) {
               return static_cast<unsigned char>(c) < 0x80;
             })) {
    result.Text = DecodeGsm7(octets);
  } else {
    // IA5, Latin-1 (data_coding 0 too, where the SMSC's alphabet is one of
    // them), 8-bit data, and GSM octets above 0x7F that only a Latin-1
    // sender produces.
    result.Text.reserve(octets.size());
    // Through unsigned char first: where char is signed, 0xE9 would otherwise widen to U+FFE9
    // instead of U+00E9.
    for (const char c : octets) result.Text += static_cast<char16_t>(static_cast<unsigned char>(c));
  }
  return result;
}

IncomingText DecodeIncoming(std::string_view octets, std::uint8_t dataCoding, bool udhi,
                            DefaultAlphabet alphabet) {
  // The other settings keep their defaults, so data_coding 1 is read as IA5.
  return DecodeIncoming(octets, dataCoding, udhi, CodingSettings{.Alphabet = alphabet});
}

IncomingText ReadIncoming(const Pdu& deliverSm, DefaultAlphabet alphabet) {
  return ReadIncoming(deliverSm, CodingSettings{.Alphabet = alphabet});
}

IncomingText ReadIncoming(const Pdu& deliverSm, const CodingSettings& coding) {
  std::string_view octets = deliverSm.ShortMessage;
  if (octets.empty()) {
    if (const Tlv* payload = deliverSm.FindTlv(kTagMessagePayload)) octets = payload->Value;
  }
  IncomingText text =
      DecodeIncoming(octets, deliverSm.DataCoding, (deliverSm.EsmClass & kEsmUdhi) != 0, coding);
  // The user data header wins; the sar parameters are consulted only when it gave no part.
  if (text.Part) return text;
  const Tlv* ref = deliverSm.FindTlv(kTagSarMsgRefNum);
  const Tlv* total = deliverSm.FindTlv(kTagSarTotalSegments);
  const Tlv* seq = deliverSm.FindTlv(kTagSarSegmentSeqnum);
  // All three parameters must be present with their exact sizes and a total above zero, otherwise
  // the text is reported as unsplit. The sizes also make the indexing below valid.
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
