#include "transport/smpp/session_events.h"

#include "transport/smpp/message_coding.h"

namespace smpp {
namespace {

constexpr std::string_view kAlertStart = "Alert from the message engine: ";
constexpr std::string_view kIs = " is ";
constexpr std::string_view kFor = ", for ";

}  // namespace

Alert ReadAlert(const Pdu& alertNotification) {
  Alert alert;
  alert.Phone = FormatAddress(alertNotification.SourceAddrTon, alertNotification.SourceAddr);
  alert.For = FormatAddress(alertNotification.DestAddrTon, alertNotification.DestinationAddr);
  // Without ms_availability_status the phone is available.
  unsigned status = 0;
  if (const Tlv* tlv = alertNotification.FindTlv(kTagMsAvailabilityStatus);
      tlv && tlv->Value.size() == 1) {
    status = static_cast<unsigned char>(tlv->Value[0]);
  }
  constexpr const char* kWords[] = {"available", "denied", "unavailable"};
  alert.Availability =
      status < std::size(kWords) ? kWords[status] : "status " + std::to_string(status);
  return alert;
}

std::string AlertText(const Alert& alert) {
  std::string text(kAlertStart);
  text.append(alert.Phone).append(kIs).append(alert.Availability);
  if (!alert.For.empty()) text.append(kFor).append(alert.For);
  return text;
}

std::optional<Alert> ReadAlertText(std::string_view text) {
  if (!text.starts_with(kAlertStart)) return std::nullopt;
  text.remove_prefix(kAlertStart.size());
  const auto is = text.find(kIs);
  if (is == std::string_view::npos) return std::nullopt;
  Alert alert;
  alert.Phone = text.substr(0, is);
  text.remove_prefix(is + kIs.size());
  const auto forAt = text.find(kFor);
  alert.Availability = text.substr(0, forAt);
  if (forAt != std::string_view::npos) alert.For = text.substr(forAt + kFor.size());
  return alert;
}

}  // namespace smpp
