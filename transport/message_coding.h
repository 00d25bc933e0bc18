#pragma once

// How message texts and addresses travel in submit_sm and deliver_sm:
// choosing a data_coding, splitting long texts with a concatenation header,
// and reading incoming short messages back to text.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "transport/smpp_pdu.h"

namespace smpp {

inline constexpr std::uint8_t kCodingGsm7 = 0;
inline constexpr std::uint8_t kCodingLatin1 = 3;
inline constexpr std::uint8_t kCodingUcs2 = 8;

struct Address {
  std::uint8_t Ton = 0;
  std::uint8_t Npi = 0;
  std::string Value;
};

// "+" and digits: international (TON 1, NPI 1) without the "+"; digits
// only: unknown (TON 0, NPI 1); anything else: alphanumeric (TON 5, NPI 0).
Address ParseAddress(std::string_view text);
// The address as a person writes it: "+" before an international number.
std::string FormatAddress(std::uint8_t ton, std::string_view value);

// A text ready for submission: one short_message per part, each with its
// concatenation header when there is more than one part.
struct EncodedText {
  std::uint8_t DataCoding = kCodingGsm7;
  bool Udh = false;
  std::vector<std::string> Parts;
};

inline constexpr std::size_t kMaxParts = 255;

// GSM 7-bit when every character has a GSM code, else Latin-1 (every unit
// must then be at most U+00FF). Nothing when the text needs more than
// kMaxParts parts. reference is the concatenation reference for a split.
std::optional<EncodedText> EncodePlainText(std::u16string_view text, std::uint8_t reference);
std::optional<EncodedText> EncodeUcs2Text(std::u16string_view text, std::uint8_t reference);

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

// Reads a short message (or message_payload) of the given data_coding;
// with udhi set, the user data header is taken off first.
IncomingText DecodeIncoming(std::string_view octets, std::uint8_t dataCoding, bool udhi);

// The text of a deliver_sm: short_message, else message_payload. Its part
// in a split message comes from the user data header, else from the
// sar_msg_ref_num, sar_total_segments and sar_segment_seqnum parameters.
IncomingText ReadIncoming(const Pdu& deliverSm);

}  // namespace smpp
