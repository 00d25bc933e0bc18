// Fuzz target for the envelope reader and the message text decoder: any text
// either loads or fails with EConvertError, a scan finds the fields loading
// reads, and whatever loads writes an envelope text that reads back to the
// same fields.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "component/message_text_codec.h"
#include "component/unEnvelope.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  talvo::DecodeMessageText(text);
  talvo::TEnvelope envelope("fuzz");
  try {
    envelope.LoadFromXml(text);
  } catch (const talvo::EConvertError&) {
    // The scan refuses what loading refuses.
    bool refused = false;
    try {
      talvo::ScanEnvelope(text);
    } catch (const talvo::EConvertError&) {
      refused = true;
    }
    check(refused);
    return 0;
  }
  // The one-pass reader agrees with a plain search for each element.
  const auto plain = [&](const char* name) {
    return talvo::XmlUnescape(talvo::ExtractTag(name, text));
  };
  const std::string type = plain("MessageType");
  check(envelope.MessageType == (type.empty() ? "GSMSMS" : type));
  check(envelope.Owner == plain("Owner") && envelope.Id == plain("Id"));
  check(envelope.CallbackId == plain("CallbackId") && envelope.Originator == plain("Originator"));
  check(envelope.Recepient == plain("Recepient") && envelope.Subject == plain("Subject"));
  check(envelope.Message == plain("Message") && envelope.History == plain("History"));
  check(envelope.Status == plain("Status") && envelope.Operator == plain("Operator"));
  check(envelope.RetryCount == talvo::StrToInt(talvo::ExtractTag("RetryCount", text)));

  // The scan finds what loading reads, still escaped.
  const talvo::TEnvelopeView scan = talvo::ScanEnvelope(text);
  check(talvo::XmlUnescape(scan.MessageType) == type);
  check(talvo::ScannedMessageType(scan) == envelope.MessageType);
  check(talvo::XmlUnescape(scan.Owner) == envelope.Owner &&
        talvo::XmlUnescape(scan.Id) == envelope.Id);
  check(talvo::XmlUnescape(scan.CallbackId) == envelope.CallbackId);
  check(talvo::XmlUnescape(scan.Originator) == envelope.Originator);
  check(talvo::XmlUnescape(scan.Recepient) == envelope.Recepient);
  check(talvo::XmlUnescape(scan.Subject) == envelope.Subject);
  check(talvo::XmlUnescape(scan.Message) == envelope.Message);
  check(talvo::XmlUnescape(scan.History) == envelope.History);
  check(talvo::XmlUnescape(scan.Status) == envelope.Status);
  check(talvo::XmlUnescape(scan.Operator) == envelope.Operator);
  check(scan.RetryCount == envelope.RetryCount);

  talvo::TEnvelope again("other");
  again.LoadFromXml(envelope.ToXml());
  check(again.MessageType == envelope.MessageType);
  check(again.Message == envelope.Message);
  check(again.Owner == envelope.Owner);
  check(again.Id == envelope.Id);
  check(again.CallbackId == envelope.CallbackId);
  check(again.Recepient == envelope.Recepient);
  check(again.Originator == envelope.Originator);
  check(again.Subject == envelope.Subject);
  check(again.History == envelope.History);
  check(again.Status == envelope.Status);
  check(again.Operator == envelope.Operator);
  check(again.RetryCount == envelope.RetryCount);
  talvo::DecodeMessageText(envelope.Message);
  return 0;
}
