#pragma once

// Delivery receipts: a deliver_sm whose esm_class marks it as a receipt
// names the SMSC's message id and the message's state, in optional
// parameters or in the standard receipt text ("id:… sub:… stat:DELIVRD …").

#include <optional>
#include <string>
#include <string_view>

#include "transport/smpp/smpp_pdu.h"

namespace smpp {

struct Receipt {
  std::string MessageId;
  std::string State;  // the receipt text's form: "DELIVRD", "UNDELIV", ...
};

bool IsReceipt(const Pdu& deliverSm);

// The id and state from receipted_message_id and message_state when present,
// else from the receipt text, whose fields may come in any order and may be
// missing. Nothing when no id can be found.
std::optional<Receipt> ParseReceipt(const Pdu& deliverSm);

// Reads "id:" and "stat:" out of a receipt text.
Receipt ParseReceiptText(std::string_view text);

// Where a message stands by a receipt's state.
enum class DeliveryOutcome {
  EnRoute,    // on its way, or accepted by the provider
  Delivered,  // arrived
  Failed,     // undeliverable, expired, rejected or deleted: for good
};

// The outcome of a receipt state; nothing for a state we do not know.
std::optional<DeliveryOutcome> ReceiptOutcome(std::string_view state);

}  // namespace smpp
