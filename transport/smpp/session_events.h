#pragma once

// What a session tells its host, in the protocol's own terms: how the
// connection fares, what became of each message, and what arrived.

#include <optional>
#include <string>
#include <string_view>

#include "transport/smpp/receipt.h"
#include "transport/smpp/smpp_pdu.h"

namespace smpp {

struct ConnectionEvent {
  enum class Kind {
    Connecting,    // a connection attempt starts
    Online,        // bound
    Offline,       // an attempt failed, or the session ended
    LinkDown,      // an established session was lost; reconnecting follows
    LoginRefused,  // the SMSC refused the bind for the login
    NoResponse,    // no TCP connection, no bind answer or no keep-alive answer in time
    Failed,        // any other failure
  };
  Kind What;
  std::string Reason;  // plain English; empty for Connecting, Online and Offline
  bool operator==(const ConnectionEvent&) const = default;
};

// A short message from the SMSC that is not a receipt, its parts joined.
struct IncomingMessage {
  std::string Originator;  // as a person writes it: "+" before an international number
  std::string Recipient;
  // A part that never came shows as "[part 2 of 3 missing]" in its place.
  std::u16string Text;
  // Which parts came of a split message that never came whole ("parts 1
  // and 3 of 3"); empty when whole.
  std::string Incomplete = {};
  bool operator==(const IncomingMessage&) const = default;
};

// An alert_notification: the SMSC says a phone can be reached again (some
// send one to every bound ESME at each radio contact). It takes no answer.
struct Alert {
  std::string Phone;         // as a person writes it
  std::string For;           // the ESME address it is meant for; may be empty
  std::string Availability;  // "available", "denied", "unavailable" or "status N"
  bool operator==(const Alert&) const = default;
};

Alert ReadAlert(const Pdu& alertNotification);
// How an alert is told, as a driver event: "Alert from the message engine:
// +4917012345678 is available, for 1234". ReadAlertText reads such a text
// back, for whoever shows alerts apart; nothing for any other text.
std::string AlertText(const Alert& alert);
std::optional<Alert> ReadAlertText(std::string_view text);

// A receipt that no message of the session can await (it binds as a
// receiver, or has sent nothing and holds no earlier run's messages): told
// at once as it came, for another program's message, rather than held for
// an answer that will never come. Told as a driver event: "Receipt for
// another program's message: stat:DELIVRD err:000 done:2701022005 id:0A1B";
// the state, error and date in letters and digits only, the id last and as
// given. ReadUnawaitedReceiptText reads such a text back; nothing for any
// other text.
std::string UnawaitedReceiptText(const Receipt& receipt);
std::optional<Receipt> ReadUnawaitedReceiptText(std::string_view text);

}  // namespace smpp
