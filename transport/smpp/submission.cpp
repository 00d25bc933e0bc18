#include "transport/smpp/submission.h"

#include <functional>
#include <optional>
#include <stdexcept>

#include "transport/smpp/message_coding.h"
#include "transport/smpp/smpp_pdu.h"

namespace smpp {
namespace {

// SMPP 3.4 allows 21 octets, the terminating zero included.
constexpr std::size_t kMaxAddress = 20;
// What a handset shows of an alphanumeric sender.
constexpr std::size_t kMaxAlphanumeric = 11;
constexpr std::uint8_t kTonAlphanumeric = 5;

// Final leaves the switch and shares the 0x01 below, so a value outside the enumeration also asks
// for a final receipt. 0x11 is that same bit plus 0x10 for intermediate notifications.
std::uint8_t registeredDelivery(ReceiptRequest request) {
  switch (request) {
    case ReceiptRequest::FinalAndIntermediate:
      return 0x11;
    case ReceiptRequest::Failure:
      return 0x02;
    case ReceiptRequest::None:
      return 0x00;
    case ReceiptRequest::Final:
      break;
  }
  return 0x01;
}

Tlv octetTlv(std::uint16_t tag, std::string value) { return Tlv{tag, std::move(value)}; }

// What a part carries besides its short_message: the sar_* parameters of a
// split, or the whole text as message_payload.
void carry(Pdu& pdu, const EncodedText& encoded, std::size_t index) {
  // The same Pdu serves each part in turn, so the previous part's parameters must go first or they
  // would pile up.
  pdu.Tlvs.clear();
  if (encoded.Long == LongMessages::Payload) {
    pdu.Tlvs.push_back(octetTlv(kTagMessagePayload, std::move(pdu.ShortMessage)));
    // The text travels in the TLV alone; a moved-from string has no guaranteed content, hence the
    // explicit clear.
    pdu.ShortMessage.clear();
  } else if (encoded.Long == LongMessages::Sar && encoded.Parts.size() > 1) {
    // High octet first: reference 0x1234 gives 0x12, 0x34. A text that fits one part gets no sar_*
    // parameters.
    pdu.Tlvs.push_back(octetTlv(kTagSarMsgRefNum, {static_cast<char>(encoded.Reference >> 8),
                                                   static_cast<char>(encoded.Reference & 0xFF)}));
    pdu.Tlvs.push_back(
        octetTlv(kTagSarTotalSegments, std::string(1, static_cast<char>(encoded.Parts.size()))));
    // Segments count from 1, so index 0 of three parts is sent as 1 of 3.
    pdu.Tlvs.push_back(
        octetTlv(kTagSarSegmentSeqnum, std::string(1, static_cast<char>(index + 1))));
  }
}

}  // namespace

std::uint16_t ConcatReferences::Next(std::string_view destination) {
  const std::size_t slot = std::hash<std::string_view>{}(destination) % kSlots;
  return static_cast<std::uint16_t>(m_start +
                                    m_taken[slot].fetch_add(1, std::memory_order_relaxed));
}

namespace {

std::variant<OutgoingMessage, std::string> prepare(const TextMessage& message,
                                                   ConcatReferences* references,
                                                   std::uint16_t reference,
                                                   const SubmitSettings& settings) {
  if (message.Recipient.empty()) return std::string("No recipient");
  const std::string& originator =
      settings.SourceAddr.empty() ? message.Originator : settings.SourceAddr;
  Address destination = ParseAddress(message.Recipient);
  Address source = originator.empty() ? Address{} : ParseAddress(originator);
  if (destination.Value.size() > kMaxAddress) {
    return std::string("Recipient longer than 20 characters");
  }
  if (source.Value.size() > kMaxAddress) return std::string("Originator longer than 20 characters");
  if (!settings.SourceTon && source.Ton == kTonAlphanumeric &&
      source.Value.size() > kMaxAlphanumeric) {
    return std::string("Alphanumeric originator longer than 11 characters");
  }
  if (settings.SourceTon) source.Ton = *settings.SourceTon;
  if (settings.SourceNpi) source.Npi = *settings.SourceNpi;
  if (settings.DestTon) destination.Ton = *settings.DestTon;
  if (settings.DestNpi) destination.Npi = *settings.DestNpi;

  std::optional<EncodedText> encoded =
      message.Ucs2         ? EncodeUcs2Text(message.Text, reference, settings.Coding)
      : message.MarkedUcs2 ? EncodeMarkedUcs2Text(message.Text, reference, settings.Coding)
                           : EncodePlainText(message.Text, reference, settings.Coding);
  if (!encoded) {
    return std::string(settings.Coding.Long == LongMessages::Payload
                           ? "Message text too long: more than 65535 octets"
                           : "Message text too long: more than 255 parts");
  }
  if (references && encoded->Parts.size() > 1) {
    SetConcatReference(*encoded, references->Next(message.Recipient));
  }

  OutgoingMessage outgoing;
  outgoing.SmsId = message.SmsId;
  outgoing.Parts.reserve(encoded->Parts.size());
  Pdu pdu;
  pdu.CommandId = kSubmitSm;
  pdu.ServiceType = settings.ServiceType;
  SetAddresses(pdu, source, destination);
  pdu.EsmClass = encoded->Udh() ? kEsmUdhi : 0;
  pdu.ValidityPeriod = settings.ValidityPeriod;
  pdu.RegisteredDelivery = registeredDelivery(settings.Receipts);
  pdu.DataCoding = encoded->DataCoding;
  for (std::size_t i = 0; i < encoded->Parts.size(); ++i) {
    pdu.ShortMessage = std::move(encoded->Parts[i]);
    carry(pdu, *encoded, i);
    std::string bytes;  // written where the part is kept
    try {
      Encode(pdu, bytes);
    } catch (const std::length_error& e) {
      return std::string("Message cannot be sent: ") + e.what();
    }
    outgoing.Parts.push_back(std::move(bytes));
  }
  return outgoing;
}

}  // namespace

std::variant<OutgoingMessage, std::string> PrepareSubmission(const TextMessage& message,
                                                             ConcatReferences& references,
                                                             const SubmitSettings& settings) {
  return prepare(message, &references, 0, settings);
}

std::variant<OutgoingMessage, std::string> PrepareSubmission(const TextMessage& message,
                                                             std::uint16_t reference,
                                                             const SubmitSettings& settings) {
  return prepare(message, nullptr, reference, settings);
}

}  // namespace smpp
