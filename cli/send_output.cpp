#include "cli/send_output.h"

#include <map>
#include <memory>

#include "cli/iso_time.h"
#include "cli/json_events.h"
#include "cli/json_text.h"
#include "common/story_lines.h"
#include "common/utf8.h"

namespace talvo::cli {
namespace {

// Calls what was there (the story, and the client's own counting), then more.
template <class Handler, class More>
void after(Handler& handler, More more) {
  handler = [first = handler, more = std::move(more)](const auto&... args) {
    if (first) first(args...);
    more(args...);
  };
}

void line(std::ostream& out, const std::string& object) {
  if (!object.empty()) out << object << std::endl;
}

const char* outcomeName(const Outcome* o) {
  if (!o) return "none";
  switch (*o) {
    case Outcome::Created:
      return "created";
    case Outcome::Accepted:
      return "accepted";
    case Outcome::Transmitted:
      return "transmitted";
    case Outcome::Delivered:
      return "delivered";
    case Outcome::Undeliverable:
      return "undeliverable";
    case Outcome::Refused:
      return "refused";
    case Outcome::Unknown:
      return "unknown";
    case Outcome::NoReceipt:
      return "no receipt to await";
  }
  return "none";
}

}  // namespace

void WriteEventsAsJson(ConsoleClient& client, std::ostream& out) {
  TTalvoSMSServer& s = client.Server();
  // A reason comes just before the outcome it explains.
  auto reasons = std::make_shared<std::map<std::string, std::string>>();
  after(s.OnSMSRejectedReason,
        [reasons](const std::string& id, const std::string& why) { (*reasons)[id] = why; });
  after(s.OnSMSUndeliverableReason,
        [reasons](const std::string& id, const std::string& why) { (*reasons)[id] = why; });
  auto reasonFor = [reasons](const std::string& id) {
    const auto it = reasons->find(id);
    if (it == reasons->end()) return std::string();
    std::string why = std::move(it->second);
    reasons->erase(it);
    return why;
  };
  after(s.OnSMSAccepted,
        [&out](const std::string& id) { line(out, MessageEventObject("accepted", id)); });
  after(s.OnSMSRejected, [&out, reasonFor](const std::string& id) {
    line(out, MessageEventObject("refused", id, reasonFor(id)));
  });
  after(s.OnSMSTransmitted,
        [&out](const std::string& id) { line(out, ReceiptObject(id, Outcome::Transmitted, {})); });
  after(s.OnSMSDelivered,
        [&out](const std::string& id) { line(out, ReceiptObject(id, Outcome::Delivered, {})); });
  after(s.OnSMSUndeliverable, [&out, reasonFor](const std::string& id) {
    line(out, ReceiptObject(id, Outcome::Undeliverable, reasonFor(id)));
  });
  client.OnReceived = [&out](const std::u16string& from, const std::u16string& to,
                             const std::u16string& text, const std::u16string& type) {
    line(out, MessageObject(from, to, text, type));
  };
  client.OnDriverEvent = [&out](const std::string& text) { line(out, DriverEventObject(text)); };
  client.OnErrorTold = [&out](std::int32_t code, const std::string& text) {
    line(out, ErrorObject(code, text));
  };
}

void WriteErrorsOnly(ConsoleClient& client, std::ostream& err) {
  TTalvoSMSServer& s = client.Server();
  client.OnErrorTold = [&err](std::int32_t code, const std::string& text) {
    err << "talvo-sms: "
        << ToUtf8(story::Error(winapi::WidenAnsi(std::to_string(code)), winapi::WidenAnsi(text)))
        << std::endl;
  };
  after(s.OnSMSRejectedReason, [&err](const std::string& id, const std::string& why) {
    err << "talvo-sms: "
        << ToUtf8(story::RejectedReason(winapi::WidenAnsi(id), winapi::WidenAnsi(why)))
        << std::endl;
  });
  after(s.OnSMSUndeliverableReason, [&err](const std::string& id, const std::string& why) {
    err << "talvo-sms: "
        << ToUtf8(story::UndeliverableReason(winapi::WidenAnsi(id), winapi::WidenAnsi(why)))
        << std::endl;
  });
}

std::string ResultObject(const std::string& smsId, const Outcome* outcome, int exitCode) {
  return "{\"type\":\"result\",\"at\":\"" + IsoTimeMs() + "\",\"sms_id\":" + JsonString(smsId) +
         ",\"outcome\":\"" + outcomeName(outcome) + "\",\"exit\":" + std::to_string(exitCode) + "}";
}

}  // namespace talvo::cli
