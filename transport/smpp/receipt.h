#pragma once

// Delivery receipts: a deliver_sm whose esm_class marks it as a receipt
// names the SMSC's message id and the message's state, in optional
// parameters or in the standard receipt text ("id:… sub:… stat:DELIVRD …").

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "transport/smpp/message_coding.h"
#include "transport/smpp/smpp_pdu.h"

namespace smpp {

struct Receipt {
  std::string MessageId;
  std::string State;      // the receipt text's form: "DELIVRD", "UNDELIV", ...
  std::string Error;      // the text's err: field, as written ("000", "001", ...)
  std::string Done = {};  // the text's done date (YYMMDDhhmm[ss]), as written; may be empty
};

// What a receipt says of why a message failed, for the user: its state
// and error code ("UNDELIV err:001"), letters and digits only.
std::string ReceiptReason(const Receipt& receipt);

// message_state values (SMPP 3.4, 5.2.28).
enum class MessageState : std::uint8_t {
  EnRoute = 1,
  Delivered = 2,
  Expired = 3,
  Deleted = 4,
  Undeliverable = 5,
  Accepted = 6,
  Unknown = 7,
  Rejected = 8,
};

// The receipt text's name of a state: "DELIVRD", "UNDELIV", ...
std::string_view StateName(MessageState state);

// The receipt text engines commonly send (SMPP 3.4, appendix B), for one
// message of one part: "id:ID sub:001 dlvrd:001 submit date:DATE done
// date:DATE stat:DELIVRD err:000 text:". date is YYMMDDhhmm.
std::string FormatReceiptText(std::string_view id, MessageState state, std::string_view date,
                              std::string_view error = "000");

bool IsReceipt(const Pdu& deliverSm);

// The id and state from receipted_message_id and message_state when present,
// else from the receipt text (short_message, else message_payload), whose
// fields may come in any order and may be missing; a text of UCS-2 is read
// as such, one of data_coding 1 as coding says the SMSC means it. Nothing
// when no id can be found.
std::optional<Receipt> ParseReceipt(const Pdu& deliverSm, const CodingSettings& coding = {});

// Reads "id:", "stat:", "err:" and the done date out of a receipt text.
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
