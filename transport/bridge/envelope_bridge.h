#pragma once

// The one place where the library's text interface meets the protocol
// core: "envelope" requests become text messages, and the session's typed
// events become the info types and data texts of notifications (envelopes
// for incoming messages and delivery reports).

#include <cstdint>
#include <string>
#include <variant>

#include "transport/smpp/receipt_tracker.h"
#include "transport/smpp/session_events.h"
#include "transport/smpp/submission.h"

namespace smpp {

// A notification for the driver's owner.
struct Notification {
  const char* Type;  // one of the info types of talvoclient_vocabulary.h
  std::string Data;
  // Not a notification but a mark behind one: once the owner has handled
  // everything before it, the session is told (ack=after_handling).
  std::uint64_t HandledMark = 0;
  bool operator==(const Notification& other) const {
    return std::string_view(Type) == other.Type && Data == other.Data;
  }
};

// The message an "envelope" request asks to send, or why it cannot be
// read as one: a malformed envelope, an unsupported message type, a UCS-2
// body that is not marked hexadecimal. The SMS id is the envelope's
// CallbackId, else its Id.
std::variant<TextMessage, std::string> ReadEnvelope(const char* text);

Notification ConnectionNotification(const ConnectionEvent& event);
Notification SubmittedNotification(const std::string& smsId, const std::string& messageIds);
Notification SubmitFailedNotification(const std::string& smsId, const std::string& reason);
// An envelope of type SMS:TEXT, or SMS:TEXT:UCS2 with a hexadecimal body
// when the text needs more than 8 bits; owner is the envelope's Owner.
Notification IncomingNotification(const IncomingMessage& message, const std::string& owner);
// A DELIVERYREPORT envelope whose CallbackId is the SMS id.
Notification ReceiptNotification(const ReceiptReport& report, const std::string& owner);
Notification WarningNotification(std::string text);
// A receipt no message here awaits: an optional driver event that names it
// in the words ReadUnawaitedReceiptText reads, since it has no SMS id for a
// delivery report to carry.
Notification UnawaitedReceiptNotification(const Receipt& receipt);

}  // namespace smpp
