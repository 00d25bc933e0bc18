#include "transport/smpp/session_events.h"

#include <cctype>

#include "transport/smpp/message_coding.h"

namespace smpp {
namespace {

constexpr std::string_view kAlertStart = "Alert from the message engine: ";
constexpr std::string_view kIs = " is ";
constexpr std::string_view kFor = ", for ";

constexpr std::string_view kReceiptStart = "Receipt for another program's message:";
// The fields in the order they are written; the id, which is the engine's
// to choose, last and to the end.
constexpr std::string_view kReceiptFields[] = {" stat:", " err:", " done:", " id:"};

// What the engine wrote, where a blank would end the field: letters and
// digits only, and at most 32.
std::string plain(std::string_view text) {
  std::string out;
  for (const char c : text.substr(0, 32)) {
    if (std::isalnum(static_cast<unsigned char>(c))) out += c;
  }
  return out;
}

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

std::string UnawaitedReceiptText(const Receipt& receipt) {
  std::string text(kReceiptStart);
  const std::string values[] = {plain(receipt.State), plain(receipt.Error), plain(receipt.Done),
                                receipt.MessageId};
  for (std::size_t i = 0; i < std::size(kReceiptFields); ++i) {
    text.append(kReceiptFields[i]).append(values[i]);
  }
  return text;
}

std::optional<Receipt> ReadUnawaitedReceiptText(std::string_view text) {
  if (!text.starts_with(kReceiptStart)) return std::nullopt;
  text.remove_prefix(kReceiptStart.size());
  std::string_view values[std::size(kReceiptFields)];
  for (std::size_t i = 0; i < std::size(kReceiptFields); ++i) {
    if (!text.starts_with(kReceiptFields[i])) return std::nullopt;
    text.remove_prefix(kReceiptFields[i].size());
    const bool last = i + 1 == std::size(kReceiptFields);
    const std::size_t end = last ? text.size() : text.find(' ');
    if (end == std::string_view::npos) return std::nullopt;
    values[i] = text.substr(0, end);
    text.remove_prefix(end);
  }
  return Receipt{std::string(values[3]), std::string(values[0]), std::string(values[1]),
                 std::string(values[2])};
}

}  // namespace smpp
