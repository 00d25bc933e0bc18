#pragma once

// The receipts the simulator sends for one accepted submit_sm: deliver_sm
// going back from its recipient to its sender, in the form the options ask
// for (the receipt text, the optional parameters, or both).

#include <string>

#include "tools/smsc-sim/sim_options.h"
#include "transport/smpp/receipt.h"
#include "transport/smpp/smpp_pdu.h"

namespace smsc_sim {

// A deliver_sm going back the way a submission came: from its recipient to
// its sender.
smpp::Pdu ReplyTo(const smpp::Pdu& submit);

class ReceiptBuilder {
 public:
  // date: the receipt text's submit and done date, YYMMDDhhmm.
  // ucs2: the text in UCS-2, as some engines write it.
  ReceiptBuilder(const smpp::Pdu& submit, std::string receiptId, ReceiptForm form, std::string date,
                 bool ucs2 = false);

  // The final receipt: delivered, or undeliverable.
  smpp::Pdu Final(bool delivered) const;
  // The intermediate notification that the message is on its way.
  smpp::Pdu EnRoute() const;

 private:
  smpp::Pdu make(smpp::MessageState state, std::uint8_t esmClass) const;

  const smpp::Pdu& m_submit;
  const std::string m_id;
  const ReceiptForm m_form;
  const std::string m_date;
  const bool m_ucs2;
};

}  // namespace smsc_sim
