#include "transport/smpp/receipt.h"

#include <algorithm>
#include <cctype>
#include <iterator>

#include "common/ascii.h"

namespace smpp {
namespace {

// SMPP 3.4, 5.2.28: message_state values and their receipt-text names.
constexpr const char* kStateNames[] = {
    "", "ENROUTE", "DELIVRD", "EXPIRED", "DELETED", "UNDELIV", "ACCEPTD", "UNKNOWN", "REJECTD",
};

// Only text is lowered, so prefix must already be in lower case or it can't match.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (talvo::LowerAscii(text[i]) != prefix[i]) return false;
  }
  return true;
}

}  // namespace

std::string_view StateName(MessageState state) {
  const auto v = static_cast<std::size_t>(state);
  // The table is indexed by the wire value, so its order must follow MessageState; 0 and anything
  // from 9 up give an empty name.
  return v < std::size(kStateNames) ? kStateNames[v] : "";
}

std::string FormatReceiptText(std::string_view id, MessageState state, std::string_view date,
                              std::string_view error) {
  std::string text = "id:";
  text.append(id);
  text += " sub:001 dlvrd:";
  text += state == MessageState::Delivered ? "001" : "000";
  text += " submit date:";
  text.append(date);
  text += " done date:";
  text.append(date);
  text += " stat:";
  text.append(StateName(state));
  text += " err:";
  text.append(error);
  text += " text:";
  return text;
}

bool IsReceipt(const Pdu& deliverSm) {
  const std::uint8_t type = deliverSm.EsmClass & kEsmTypeMask;
  return type == kEsmDeliveryReceipt || type == kEsmIntermediateNotification;
}

Receipt ParseReceiptText(std::string_view text) {
  // One pass over the words: a field is "name:" where it starts a word, up
  // to the next blank, and the first of each name counts. The done date is
  // the "date:" after the word "done" (the submit date has one too).
  static constexpr std::string_view kNames[] = {"id:", "stat:", "err:", "date:"};
  constexpr std::size_t kDate = 3;
  std::string_view values[std::size(kNames)];
  bool found[std::size(kNames)] = {};
  std::size_t missing = std::size(kNames);
  std::string_view previous;
  for (std::size_t start = 0; missing > 0;) {
    const std::size_t blank = text.find(' ', start);
    const std::string_view word =
        text.substr(start, blank == std::string_view::npos ? blank : blank - start);
    for (std::size_t n = 0; n < std::size(kNames); ++n) {
      if (found[n] || !startsWithNoCase(word, kNames[n])) continue;
      if (n == kDate && !(previous.size() == 4 && startsWithNoCase(previous, "done"))) continue;
      values[n] = word.substr(kNames[n].size());
      found[n] = true;
      --missing;
      break;
    }
    if (blank == std::string_view::npos) break;
    previous = word;
    start = blank + 1;
  }
  Receipt receipt{std::string(values[0]), std::string(values[1]), std::string(values[2]),
                  std::string(values[kDate])};
  std::transform(receipt.State.begin(), receipt.State.end(), receipt.State.begin(),
                 talvo::UpperAscii);
  return receipt;
}

std::string ReceiptReason(const Receipt& receipt) {
  // Shown to the user and carried in an envelope field that is not
  // escaped: what the engine wrote is kept to letters and digits.
  auto plain = [](std::string_view text) {
    std::string out;
    // The limit counts characters before filtering, so fewer than 32 may remain.
    for (const char c : text.substr(0, 32)) {
      if (std::isalnum(static_cast<unsigned char>(c))) out += c;
    }
    return out;
  };
  std::string reason = plain(receipt.State);
  if (const std::string error = plain(receipt.Error); !error.empty()) {
    // The blank goes in only between two parts: an empty state with error "001" gives "err:001".
    if (!reason.empty()) reason += ' ';
    reason += "err:";
    reason += error;
  }
  return reason;
}

std::optional<Receipt> ParseReceipt(const Pdu& deliverSm, const CodingSettings& coding) {
  // data_sm has no short_message: its text comes in message_payload.
  std::string_view text = deliverSm.ShortMessage;
  if (const Tlv* payload = text.empty() ? deliverSm.FindTlv(kTagMessagePayload) : nullptr) {
    text = payload->Value;
  }
  // UCS-2 (some engines write receipts so), and GSM codes one per octet,
  // which differ from ASCII where ids may have them ("_" is 0x11, "@"
  // 0x00), are read as characters first. Receipts of any other coding are
  // read as they come, as engines write them in ASCII.
  std::string decoded;
  if (deliverSm.DataCoding == kCodingUcs2 ||
      (deliverSm.DataCoding == kCodingIa5 && coding.DataCoding1 == DefaultAlphabet::Gsm7)) {
    for (const char16_t c : DecodeIncoming(text, deliverSm.DataCoding, false, coding).Text) {
      decoded += c <= 0xFF ? static_cast<char>(c) : '?';
    }
    text = decoded;
  }
  Receipt receipt = ParseReceiptText(text);
  if (const Tlv* id = deliverSm.FindTlv(kTagReceiptedMessageId)) {
    std::string value = id->Value;
    while (!value.empty() && value.back() == '\0') value.pop_back();  // a C-octet string
    if (!value.empty()) receipt.MessageId = std::move(value);
  }
  if (const Tlv* state = deliverSm.FindTlv(kTagMessageState); state && state->Value.size() == 1) {
    const auto v = static_cast<unsigned char>(state->Value[0]);
    if (v >= 1 && v <= 8) receipt.State = kStateNames[v];
  }
  if (receipt.MessageId.empty()) return std::nullopt;
  return receipt;
}

std::optional<DeliveryOutcome> ReceiptOutcome(std::string_view state) {
  if (state == "ENROUTE" || state == "ACCEPTD" || state == "ACCEPTED") {
    return DeliveryOutcome::EnRoute;
  }
  if (state == "DELIVRD" || state == "DELIVERED") return DeliveryOutcome::Delivered;
  // UNKNOWN counts as final here, so ReceiptTracker stops awaiting the message; an unlisted state
  // yields nothing and leaves it waiting.
  if (state == "UNDELIV" || state == "EXPIRED" || state == "REJECTD" || state == "DELETED" ||
      state == "UNKNOWN" || state == "UNDELIVERABLE" || state == "REJECTED") {
    return DeliveryOutcome::Failed;
  }
  return std::nullopt;
}

}  // namespace smpp
