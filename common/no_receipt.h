#pragma once

// An accepted message for which no receipt is awaited any more: none came
// in time, too many wait, or the engine gave its id to another message too.
// Told as a note naming it, so that whoever waits for its receipt stops.
// The texts are made and read here, so that whoever tells them and whoever
// counts them agree.

#include <string>
#include <string_view>

namespace talvo {

inline constexpr std::string_view kNoReceiptCame = "No receipt came for SMS ID ";
inline constexpr std::string_view kNoReceiptRoom = "Stopped waiting for the receipt of SMS ID ";
inline constexpr std::string_view kNoReceiptAwaited = "No receipt is awaited for SMS ID ";

// "No receipt came for SMS ID 42 in time": its receipt's time is over.
inline std::string NoReceiptCameText(std::string_view smsId) {
  return std::string(kNoReceiptCame).append(smsId).append(" in time");
}
// "Stopped waiting for the receipt of SMS ID 42: more than 10 messages await receipts".
inline std::string NoReceiptRoomText(std::string_view smsId, std::size_t capacity) {
  return std::string(kNoReceiptRoom)
      .append(smsId)
      .append(": more than ")
      .append(std::to_string(capacity))
      .append(" messages await receipts");
}
// "No receipt is awaited for SMS ID 42: why".
inline std::string NoReceiptAwaitedText(std::string_view smsId, std::string_view why) {
  return std::string(kNoReceiptAwaited).append(smsId).append(": ").append(why);
}

// The SMS id any of these texts names; empty for any other text.
inline std::string_view NoReceiptSmsId(std::string_view text) {
  const struct {
    std::string_view Head, Tail;
  } forms[] = {{kNoReceiptCame, " in time"}, {kNoReceiptRoom, ": "}, {kNoReceiptAwaited, ": "}};
  for (const auto& form : forms) {
    if (!text.starts_with(form.Head)) continue;
    const auto end = text.find(form.Tail, form.Head.size());
    if (end == std::string_view::npos) return {};
    return text.substr(form.Head.size(), end - form.Head.size());
  }
  return {};
}

}  // namespace talvo
