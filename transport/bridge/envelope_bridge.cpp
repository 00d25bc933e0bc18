#include "transport/bridge/envelope_bridge.h"

#include <algorithm>

#include "component/envelope_id.h"
#include "component/message_text_codec.h"
#include "component/talvoclient_vocabulary.h"
#include "component/unEnvelope.h"
#include "platform/winapi/winapi.h"

namespace smpp {
namespace {

// UCS-2 takes four hex digits a unit: "00410042" passes as two units, "004" fails on length. An
// empty string passes too, so a body may be the marker alone.
bool isUcs2Hex(std::string_view hex) {
  return hex.size() % 4 == 0 &&
         std::all_of(hex.begin(), hex.end(), [](char c) { return talvo::HexDigitValue(c) >= 0; });
}

// The id comes first, so "7" and "101" give "7;101". Nothing is escaped: a semicolon in the rest
// stays as it is.
std::string joined(const std::string& smsId, const std::string& rest) {
  std::string data;
  data.reserve(smsId.size() + 1 + rest.size());
  data += smsId;
  data += ';';
  data += rest;
  return data;
}

}  // namespace

std::variant<TextMessage, std::string> ReadEnvelope(const char* text) {
  // Scanned, not loaded: every message comes this way, and only five of
  // the fields matter here.
  talvo::TEnvelopeView envelope;
  try {
    envelope = talvo::ScanEnvelope(text ? text : "");
  } catch (const talvo::EConvertError& e) {
    return std::string("Malformed envelope: ") + e.what();
  }
  const std::string type = talvo::ScannedMessageType(envelope);
  TextMessage message;
  if (type == talvo::kTypeText || type == talvo::kTypeGsmText) {
    // A text without entities, as most are, is widened as it stands.
    message.Text = winapi::WidenAnsi(envelope.Message.find('&') == std::string_view::npos
                                         ? envelope.Message
                                         : talvo::XmlUnescape(envelope.Message));
  } else if (type == talvo::kTypeTextUCS2) {
    const std::string body = talvo::XmlUnescape(envelope.Message);
    if (!talvo::HasUCS2Marker(body) ||
        !isUcs2Hex(std::string_view(body).substr(talvo::kUCS2Marker.size()))) {
      return std::string("Message body is not UCS-2 hexadecimal after the _UCS2_ marker");
    }
    message.Text = talvo::DecodeMessageText(body);
    message.MarkedUcs2 = true;
  } else {
    return "Unsupported message type: " + type;
  }
  message.SmsId =
      talvo::XmlUnescape(envelope.CallbackId.empty() ? envelope.Id : envelope.CallbackId);
  message.Originator = talvo::XmlUnescape(envelope.Originator);
  message.Recipient = talvo::XmlUnescape(envelope.Recepient);
  return message;
}

Notification ConnectionNotification(const ConnectionEvent& event) {
  using Kind = ConnectionEvent::Kind;
  switch (event.What) {
    case Kind::Connecting:
      return {talvo::kInfoConnectionState, talvo::kStateConnecting};
    case Kind::Online:
      return {talvo::kInfoConnectionState, talvo::kStateOnline};
    case Kind::Offline:
      return {talvo::kInfoConnectionState, talvo::kStateOffline};
    case Kind::LinkDown:
      return {talvo::kInfoConnectionLinkDown, event.Reason};
    case Kind::LoginRefused:
      return {talvo::kInfoConnectionInvalidUser, event.Reason};
    case Kind::NoResponse:
      return {talvo::kInfoConnectionNoresponse, event.Reason};
    // Leaves the switch to share the final return with any value outside the enumeration.
    case Kind::Failed:
      break;
  }
  return {talvo::kInfoUnknownError, event.Reason};
}

Notification SubmittedNotification(const std::string& smsId, const std::string& messageIds) {
  return {talvo::kInfoSendSuccess, joined(smsId, messageIds)};
}

Notification SubmitFailedNotification(const std::string& smsId, const std::string& reason) {
  return {talvo::kInfoSendFailed, joined(smsId, reason)};
}

Notification IncomingNotification(const IncomingMessage& message, const std::string& owner) {
  talvo::TEnvelope e(owner);
  e.Originator = message.Originator;
  e.Recepient = message.Recipient;
  e.RetryCount = 0;
  // The owner gets the notification as a C string: a text with U+0000 goes
  // in hexadecimal too, or it would end there.
  if (talvo::NeedsUCS2(message.Text) || message.Text.find(u'\0') != std::u16string::npos) {
    e.SetMessageType(talvo::kTypeTextUCS2);
    e.Message = std::string(talvo::kUCS2Marker) + talvo::EncodeUCS2Hex(message.Text);
  } else {
    e.SetMessageType(talvo::kTypeText);
    e.Message = winapi::NarrowAnsi(message.Text);
  }
  return {talvo::kInfoEnvelope, e.ToXml()};
}

Notification ReceiptNotification(const ReceiptReport& report, const std::string& owner) {
  // Written straight: every receipt comes this way, and a TEnvelope built
  // only to be written costs a fresh set of owned fields each time.
  std::string_view body = talvo::kReportUndeliverable;
  if (report.Outcome == DeliveryOutcome::EnRoute) body = talvo::kReportTransmitted;
  if (report.Outcome == DeliveryOutcome::Delivered) body = talvo::kReportDelivered;
  // Why it failed, where a report has room for it: a delivery report's
  // processing status (letters, digits and blanks only).
  const bool reason = report.Outcome == DeliveryOutcome::Failed && !report.Reason.empty();
  // Kept in a named local so that the text outlives the view that refers to it until WriteEnvelope
  // has run.
  const std::string id = talvo::NewEnvelopeId();
  talvo::TEnvelopeView e;
  e.MessageType = talvo::kTypeDeliveryReport;
  e.Owner = owner;
  e.Id = id;
  e.CallbackId = report.SmsId;
  // The cast gives both branches one view type; without it the conditional would build a temporary
  // std::string that dies with this statement.
  e.Status = reason ? std::string_view(report.Reason) : "idle";
  e.Message = body;
  return {talvo::kInfoEnvelope, talvo::WriteEnvelope(e)};
}

Notification WarningNotification(std::string text) {
  return {talvo::kInfoDriverEventDetailed, std::move(text)};
}

Notification UnawaitedReceiptNotification(const Receipt& receipt) {
  return WarningNotification(UnawaitedReceiptText(receipt));
}

}  // namespace smpp
