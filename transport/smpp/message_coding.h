#pragma once

// How message texts and addresses travel in submit_sm and deliver_sm:
// choosing a data_coding, splitting long texts with a concatenation header,
// and reading incoming short messages back to text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/smpp/smpp_pdu.h"

namespace smpp {

inline constexpr std::uint8_t kCodingGsm7 = 0;
inline constexpr std::uint8_t kCodingIa5 = 1;
inline constexpr std::uint8_t kCodingLatin1 = 3;
inline constexpr std::uint8_t kCodingUcs2 = 8;

// What data_coding 0 means at the SMSC: SMSCs disagree.
enum class DefaultAlphabet { Gsm7, Latin1, Ascii };

// How a text too long for one short message goes: a concatenation header
// with an 8-bit or 16-bit reference, SMPP's sar_* parameters, or whole in
// one message_payload.
enum class LongMessages { Udh8, Udh16, Sar, Payload };

struct CodingSettings {
  DefaultAlphabet Alphabet = DefaultAlphabet::Gsm7;
  bool Latin1 = true;  // data_coding 3 may be used; otherwise UCS-2 instead
  LongMessages Long = LongMessages::Udh8;
  // What data_coding 1 means at the SMSC, in what it sends: IA5 (ASCII), as
  // SMPP has it, or GSM 7-bit codes one per octet, as the SMSCs of GSM core
  // networks write it. Never sent.
  DefaultAlphabet DataCoding1 = DefaultAlphabet::Ascii;
};

struct Address {
  std::uint8_t Ton = 0;
  std::uint8_t Npi = 0;
  std::string Value;
};

// "+" and digits: international (TON 1, NPI 1) without the "+"; digits
// only: unknown (TON 0, NPI 1); anything else: alphanumeric (TON 5, NPI 0).
Address ParseAddress(std::string_view text);
// Writes source and destination into a submit_sm's or deliver_sm's fields.
void SetAddresses(Pdu& pdu, const Address& source, const Address& destination);
// The address as a person writes it: "+" before an international number.
std::string FormatAddress(std::uint8_t ton, std::string_view value);

// A text ready for submission: one short_message per part (or the one
// message_payload), each part with its concatenation header when split with
// one.
struct EncodedText {
  std::uint8_t DataCoding = kCodingGsm7;
  LongMessages Long = LongMessages::Udh8;
  std::uint16_t Reference = 0;  // of a split (the low octet with udh8)
  std::vector<std::string> Parts;
  bool Udh() const {
    return Parts.size() > 1 && (Long == LongMessages::Udh8 || Long == LongMessages::Udh16);
  }
};

// Writes reference into a split text's headers (and into Reference, which
// sar parameters are made from): the parts are coded before it is known
// whether the text splits, and only a split takes a reference.
void SetConcatReference(EncodedText& text, std::uint16_t reference);

// Room in a short message, in the coding's units (septets for data_coding
// 0, octets for 3, UCS-2 units for 8): the whole text in one, or a part of a
// split, which its header (or the one the SMSC adds for sar_* parameters)
// leaves.
struct PartRoom {
  std::size_t Single = 0;
  std::size_t Part = 0;
};
PartRoom RoomFor(std::uint8_t dataCoding, LongMessages mode);
// The octets of a part's concatenation header: 0 when split without one.
std::size_t HeaderOctets(LongMessages mode);

inline constexpr std::size_t kMaxParts = 255;
inline constexpr std::size_t kMaxPayload = 65'535;

// data_coding 0 when every character has a GSM code and the SMSC's alphabet
// for it can write it (the parts then sized in septets, as they go on air);
// else Latin-1 (3) when every unit is at most U+00FF and Latin-1 is allowed;
// else UCS-2. Nothing when the text needs more than kMaxParts parts (or
// kMaxPayload octets). reference tells the parts of a split apart.
std::optional<EncodedText> EncodePlainText(std::u16string_view text, std::uint16_t reference,
                                           const CodingSettings& coding = {});
std::optional<EncodedText> EncodeUcs2Text(std::u16string_view text, std::uint16_t reference,
                                          const CodingSettings& coding = {});
// A text marked UCS-2 by its sender. One with a character above U+00FF
// (which only that mark can carry to us) goes as a plain text does, so in
// GSM 7-bit when every character has a GSM code (the euro and the Greek
// capitals among them); one that could have come unmarked was asked for as
// UCS-2, and goes so.
std::optional<EncodedText> EncodeMarkedUcs2Text(std::u16string_view text, std::uint16_t reference,
                                                const CodingSettings& coding = {});

// The concatenation information of one part of a split incoming message.
struct Concatenation {
  std::uint16_t Reference = 0;
  std::uint8_t Total = 0;
  std::uint8_t Index = 0;  // 1-based
};

struct IncomingText {
  std::u16string Text;
  std::optional<Concatenation> Part;
};

// Reads a short message (or message_payload) of the given data_coding, 0
// and 1 read as the SMSC means them; with udhi set, the user data header is
// taken off first. Every octet counts: a zero ends nothing.
IncomingText DecodeIncoming(std::string_view octets, std::uint8_t dataCoding, bool udhi,
                            const CodingSettings& coding);
IncomingText DecodeIncoming(std::string_view octets, std::uint8_t dataCoding, bool udhi,
                            DefaultAlphabet alphabet = DefaultAlphabet::Gsm7);

// The text of a deliver_sm: short_message, else message_payload. Its part
// in a split message comes from the user data header, else from the
// sar_msg_ref_num, sar_total_segments and sar_segment_seqnum parameters.
IncomingText ReadIncoming(const Pdu& deliverSm, const CodingSettings& coding);
IncomingText ReadIncoming(const Pdu& deliverSm, DefaultAlphabet alphabet = DefaultAlphabet::Gsm7);

}  // namespace smpp
