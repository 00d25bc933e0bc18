#include "cli/json_events.h"

#include "cli/iso_time.h"
#include "cli/json_text.h"
#include "common/utf8.h"
#include "platform/winapi/winapi.h"

namespace talvo::cli {
namespace {

std::string head(const char* type) {
  return std::string("{\"type\":\"") + type + "\",\"at\":\"" + IsoTimeMs() + "\"";
}

// The component's narrow text (the narrow code page), as UTF-8.
std::string utf8(const std::string& narrow) { return ToUtf8(winapi::WidenAnsi(narrow)); }

}  // namespace

const char* OutcomeWord(Outcome o) {
  switch (o) {
    case Outcome::Transmitted:
      return "transmitted";
    case Outcome::Delivered:
      return "delivered";
    case Outcome::Undeliverable:
      return "undeliverable";
    default:
      return nullptr;
  }
}

std::string MessageObject(const std::u16string& from, const std::u16string& to,
                          const std::u16string& text, const std::u16string& coding) {
  return head("message") + ",\"from\":" + JsonString(ToUtf8(from)) +
         ",\"to\":" + JsonString(ToUtf8(to)) + ",\"text\":" + JsonString(ToUtf8(text)) +
         ",\"coding\":" + JsonString(ToUtf8(coding)) + "}";
}

std::string ReceiptObject(const std::string& smsId, Outcome outcome, const std::string& reason) {
  const char* word = OutcomeWord(outcome);
  if (!word) return {};
  std::string status = !reason.empty()                   ? utf8(reason)
                       : outcome == Outcome::Delivered   ? "DELIVRD"
                       : outcome == Outcome::Transmitted ? "ENROUTE"
                                                         : "UNDELIV";
  return head("receipt") + ",\"sms_id\":" + JsonString(smsId) + ",\"outcome\":\"" + word +
         "\",\"status\":" + JsonString(status) + "}";
}

std::string UnawaitedReceiptObject(const smpp::Receipt& receipt) {
  const char* outcome = "unknown";
  if (const auto o = smpp::ReceiptOutcome(receipt.State)) {
    outcome = *o == smpp::DeliveryOutcome::EnRoute     ? "transmitted"
              : *o == smpp::DeliveryOutcome::Delivered ? "delivered"
                                                       : "undeliverable";
  }
  return head("receipt") +
         ",\"sms_id\":null,\"message_id\":" + JsonString(utf8(receipt.MessageId)) +
         ",\"outcome\":\"" + outcome + "\",\"status\":" + JsonString(smpp::ReceiptReason(receipt)) +
         ",\"state\":" + JsonString(receipt.State) + ",\"error\":" + JsonString(receipt.Error) +
         ",\"done\":" + JsonString(receipt.Done) + "}";
}

std::string UnawaitedReceiptLine(const smpp::Receipt& receipt) {
  const std::string status = smpp::ReceiptReason(receipt);
  return "Receipt from the message engine for message ID " + receipt.MessageId +
         " (not sent by this program): " + (status.empty() ? "no state given" : status) +
         (receipt.Done.empty() ? "" : ", done " + receipt.Done);
}

std::string DriverEventObject(const std::string& text) {
  return head("driver_event") + ",\"text\":" + JsonString(utf8(text)) + "}";
}

std::string ErrorObject(std::int32_t code, const std::string& text) {
  return head("error") + ",\"code\":" + std::to_string(code) +
         ",\"text\":" + JsonString(utf8(text)) + "}";
}

std::string MessageEventObject(const char* type, const std::string& smsId,
                               const std::string& reason) {
  return head(type) + ",\"sms_id\":" + JsonString(smsId) +
         (reason.empty() ? std::string() : ",\"reason\":" + JsonString(utf8(reason))) + "}";
}

}  // namespace talvo::cli
