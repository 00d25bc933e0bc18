// Fuzz target for the session's state machine: a session is brought online
// with a fake host, given messages, and then fed whatever the input holds as
// the engine's answers, receipts and incoming messages, with time passing
// and the owner handling what came in between. Whatever the engine sends,
// the session must stay within its window, answer each awaited deliver_sm at
// most once, and report every message handed to it exactly once.
//
// The input is read as steps: a first byte chooses what happens (bytes from
// the engine, time passing, the owner handling something, a new message, the
// link lost), the rest of the step is its argument.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "common/unknown_outcome.h"
#include "transport/smpp/session.h"
#include "transport/smpp/submission.h"

namespace {

using namespace std::chrono_literals;

void check(bool condition) {
  if (!condition) std::abort();
}

class Host final : public smpp::SessionHost {
 public:
  void Open(const smpp::Login&, std::size_t) override { ++opened; }
  void Close(std::size_t, std::span<const std::uint8_t>) override {}
  void OnConnection(smpp::ConnectionEvent) override {}
  void OnSubmitted(std::string smsId, std::string) override { told(smsId); }
  void OnSubmitFailed(std::string smsId, std::string) override { told(smsId); }
  void OnIncoming(smpp::IncomingMessage) override {}
  void OnReceipt(smpp::ReceiptReport) override {}
  void OnWarning(std::string) override {}
  void OnError(std::string text) override {
    // An outcome the engine never gave is told as an error naming the message.
    if (const auto id = talvo::UnknownOutcomeSmsId(text); !id.empty()) told(std::string(id));
  }
  void OnAwaitingHandling(std::uint64_t token) override {
    check(awaiting.insert(token).second);  // never the same token twice
  }

  void told(const std::string& smsId) {
    check(handed.count(smsId) == 1);
    check(++outcomes[smsId] == 1);  // each message's outcome once
  }

  int opened = 0;
  std::set<std::string> handed;
  std::map<std::string, int> outcomes;
  std::set<std::uint64_t> awaiting;
};

smpp::SessionSettings settings() {
  smpp::SessionSettings s;
  s.Window = 4;
  return s;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Host host;
  const auto wall = std::chrono::system_clock::time_point() + 500000h;
  smpp::Session session(settings(), host, 1, [&] { return wall; });
  session.SetLogin({"smsc.example", 2775, "user", "secret"});
  auto now = smpp::Clock::time_point() + 1000h;
  session.Connect(now);
  session.Opened(now);
  // The bind's answer, so that the engine's bytes meet an online session.
  smpp::Decoder sent;
  sent.Feed(session.Output());
  session.Output().clear();
  const auto bind = sent.Next();
  check(bind.Status == smpp::DecodeStatus::Complete);
  session.Received(smpp::Encode(smpp::HeaderOnly(smpp::kBindTransceiverResp, bind.Pdu.Sequence)),
                   now);

  int messages = 0;
  auto submit = [&] {
    const std::string smsId = "sms-" + std::to_string(++messages);
    host.handed.insert(smsId);
    smpp::TextMessage text;
    text.SmsId = smsId;
    text.Recipient = "+4917012345678";
    text.Text = messages % 3 ? u"hello" : std::u16string(200, u'x');  // some split
    auto prepared =
        smpp::PrepareSubmission(text, static_cast<std::uint16_t>(messages), settings().Submit);
    if (auto* message = std::get_if<smpp::OutgoingMessage>(&prepared)) {
      session.Submit(std::move(*message), now);
    } else {
      host.handed.erase(smsId);
    }
  };
  for (int i = 0; i < 3; ++i) submit();

  std::size_t at = 0;
  while (at < size) {
    const std::uint8_t step = data[at++];
    const std::size_t length = std::min<std::size_t>(step >> 3, size - at);
    const std::span<const std::uint8_t> argument(data + at, length);
    at += length;
    switch (step & 7) {
      case 0:
      case 1:
      case 2:  // bytes from the engine
        session.Received(argument, now);
        break;
      case 3:  // time passes: up to a few minutes
        now += std::chrono::milliseconds((length ? argument[0] : 1) * 997);
        session.Tick(now);
        break;
      case 4:  // the owner handles what came
        for (const auto token : host.awaiting) session.Handled(token, now);
        break;
      case 5:
        if (messages < 40) submit();
        break;
      case 6:  // the link goes
        session.Lost("reset", now);
        break;
      case 7:
        session.Output().clear();  // written
        break;
    }
    // The window, and at most an enquire_link and an unbind beside it.
    check(session.Outstanding() <= settings().Window + 2);
  }
  session.Disconnect(now);
  session.Tick(now + 1h);
  check(host.outcomes.size() == host.handed.size());  // none left untold
  return 0;
}
