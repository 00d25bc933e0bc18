/*
 * Builds the deliver_sm PDUs that answer one submit_sm. Final and EnRoute choose a message state
 * and an esm_class, and make puts them on the reply that ReplyTo addresses. The receipt form then
 * decides whether text, TLVs or both are added.
 */
#include "tools/smsc-sim/receipt_builder.h"

namespace smsc_sim {

smpp::Pdu ReplyTo(const smpp::Pdu& submit) {
  smpp::Pdu reply;
  reply.CommandId = smpp::kDeliverSm;
  smpp::SetAddresses(reply, {submit.DestAddrTon, submit.DestAddrNpi, submit.DestinationAddr},
                     {submit.SourceAddrTon, submit.SourceAddrNpi, submit.SourceAddr});
  return reply;
}

// The submission is kept by reference, not copied, so it must outlive the builder.
ReceiptBuilder::ReceiptBuilder(const smpp::Pdu& submit, std::string receiptId, ReceiptForm form,
                               std::string date, bool ucs2)
    : m_submit(submit),
      m_id(std::move(receiptId)),
      m_form(form),
      m_date(std::move(date)),
      m_ucs2(ucs2) {}

smpp::Pdu ReceiptBuilder::Final(bool delivered) const {
  return make(delivered ? smpp::MessageState::Delivered : smpp::MessageState::Undeliverable,
              smpp::kEsmDeliveryReceipt);
}

smpp::Pdu ReceiptBuilder::EnRoute() const {
  return make(smpp::MessageState::EnRoute, smpp::kEsmIntermediateNotification);
}

smpp::Pdu ReceiptBuilder::make(smpp::MessageState state, std::uint8_t esmClass) const {
  smpp::Pdu r = ReplyTo(m_submit);
  r.EsmClass = esmClass;
  // An undeliverable message names a reason, as engines do (GSM's 001:
  // unknown subscriber).
  if (m_form != ReceiptForm::Tlv) {
    const std::string text = smpp::FormatReceiptText(
        m_id, state, m_date, state == smpp::MessageState::Undeliverable ? "001" : "000");
    if (m_ucs2) {
      r.DataCoding = smpp::kCodingUcs2;
      // Each character takes two octets: "id" goes out as 00 69 00 64, twice the ASCII length.
      for (const char c : text) r.ShortMessage += {'\0', c};  // ASCII, big-endian
    } else {
      r.ShortMessage = text;
    }
  }
  // Both passes this test and the one above, so the id and state then appear twice and agree.
  if (m_form != ReceiptForm::Text) {
    r.Tlvs.push_back({smpp::kTagReceiptedMessageId, m_id + '\0'});  // a C-octet string
    r.Tlvs.push_back({smpp::kTagMessageState, std::string(1, static_cast<char>(state))});
  }
  return r;
}

}  // namespace smsc_sim
