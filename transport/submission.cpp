/*
 * Turns one text message into the encoded submit_sm PDUs that carry it, or into a string saying
 * why it cannot be sent. Addresses are parsed and measured first, then the text is split into
 * parts, and each part is encoded with the same header fields. Nothing is sent here, and the
 * result is all or nothing.
 */
#include "transport/submission.h"

#include <optional>
#include <stdexcept>

#include "transport/message_coding.h"
#include "transport/smpp_pdu.h"

namespace smpp {
namespace {

// SMPP 3.4 allows 21 octets, the terminating zero included.
constexpr std::size_t kMaxAddress = 20;

// registered_delivery: a final receipt, and intermediate ones when asked.
constexpr std::uint8_t kFinalReceipt = 0x01;
// The final-receipt bit 0x01 plus the intermediate-notification bit 0x10.
constexpr std::uint8_t kFinalAndIntermediateReceipts = 0x11;

}  // namespace

std::variant<OutgoingMessage, std::string> PrepareSubmission(const TextMessage& message,
                                                             std::uint8_t reference,
                                                             bool intermediateReceipts) {
  if (message.Recipient.empty()) return std::string("No recipient");
  const Address destination = ParseAddress(message.Recipient);
  // An empty originator is allowed and skips parsing, leaving a default Address.
  const Address source = message.Originator.empty() ? Address{} : ParseAddress(message.Originator);
  // Measured after parsing, so the limit applies to the value that goes into the PDU, not to the
  // text as given.
  if (destination.Value.size() > kMaxAddress) {
    return std::string("Recipient longer than 20 characters");
  }
  if (source.Value.size() > kMaxAddress) return std::string("Originator longer than 20 characters");

  std::optional<EncodedText> encoded = message.Ucs2 ? EncodeUcs2Text(message.Text, reference)
                                                    : EncodePlainText(message.Text, reference);
  if (!encoded) return std::string("Message text too long: more than 255 parts");

  OutgoingMessage outgoing;
  outgoing.SmsId = message.SmsId;
  outgoing.Parts.reserve(encoded->Parts.size());
  // Shared by all parts: the loop replaces only ShortMessage.
  Pdu pdu;
  pdu.CommandId = kSubmitSm;
  pdu.SourceAddrTon = source.Ton;
  pdu.SourceAddrNpi = source.Npi;
  pdu.SourceAddr = source.Value;
  pdu.DestAddrTon = destination.Ton;
  pdu.DestAddrNpi = destination.Npi;
  pdu.DestinationAddr = destination.Value;
  pdu.EsmClass = encoded->Udh ? kEsmUdhi : 0;
  pdu.RegisteredDelivery = intermediateReceipts ? kFinalAndIntermediateReceipts : kFinalReceipt;
  pdu.DataCoding = encoded->DataCoding;
  for (auto& octets : encoded->Parts) {
    pdu.ShortMessage = std::move(octets);
    std::vector<std::uint8_t> bytes;
    try {
      Encode(pdu, bytes);
    } catch (const std::length_error& e) {
      // Returning here discards parts already encoded, so a caller never gets half a message.
      return std::string("Message cannot be sent: ") + e.what();
    }
    outgoing.Parts.emplace_back(bytes.begin(), bytes.end());
  }
  return outgoing;
}

}  // namespace smpp
