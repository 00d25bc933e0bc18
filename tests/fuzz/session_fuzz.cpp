// Fuzz target for the session's state machine: a session is brought online
// with a recording host, given messages, and then fed whatever the input holds as
// the engine's answers, receipts and incoming messages, with time passing
// and the owner handling what came in between. Whatever the engine sends,
// the session must stay within its window, answer each awaited deliver_sm at
// most once, and report every message handed to it exactly once.
//
// The input is read as steps: a first byte chooses what happens (bytes from
// the engine, time passing, the owner handling something, a new message, the
// link lost), the rest of the step is its argument.

#include <algorithm>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <span>
#include <string>
#include <variant>

#include "common/unknown_outcome.h"
#include "tests/unit/session_fixture.h"
#include "transport/smpp/session.h"
#include "transport/smpp/submission.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

smpp::SessionSettings settings() {
  smpp::SessionSettings s;
  s.Window = 4;
  return s;
}

// What the session has told so far, checked as it comes: each message's
// outcome once, for messages handed to it, and each awaited deliver_sm
// announced once.
class Outcomes {
 public:
  explicit Outcomes(const session_fixture::RecordingHost& host) : m_host(host) {}

  void Handed(const std::string& smsId) { m_handed.insert(smsId); }
  void Withdrawn(const std::string& smsId) { m_handed.erase(smsId); }
  void CheckNew() {
    for (; m_notes < m_host.notes.size(); ++m_notes) {
      const auto& note = m_host.notes[m_notes];
      // An outcome the engine never gave is told as an error naming the
      // message.
      const auto unknown = talvo::UnknownOutcomeSmsId(note.Data);
      if (note.Type == "Error" && !unknown.empty()) {
        check(m_handed.count(std::string(unknown)) == 1);
        check(++m_outcomes[std::string(unknown)] == 1);
        continue;
      }
      if (note.Type != "Submitted" && note.Type != "SubmitFailed") continue;
      const std::string smsId = note.Data.substr(0, note.Data.find(';'));
      check(m_handed.count(smsId) == 1);
      check(++m_outcomes[smsId] == 1);
    }
    for (; m_tokens < m_host.awaiting.size(); ++m_tokens) {
      check(m_awaiting.insert(m_host.awaiting[m_tokens]).second);
    }
  }
  bool AllTold() const { return m_outcomes.size() == m_handed.size(); }

 private:
  const session_fixture::RecordingHost& m_host;
  std::size_t m_notes = 0, m_tokens = 0;
  std::set<std::string> m_handed;
  std::map<std::string, int> m_outcomes;
  std::set<std::uint64_t> m_awaiting;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  session_fixture::SessionRig rig(settings(), 1);
  Outcomes outcomes(rig.host);
  // Online, so that the engine's bytes meet a bound session.
  rig.bindOne();
  check(rig.session.CurrentState() == smpp::Session::State::Online);

  int messages = 0;
  auto submit = [&] {
    const std::string smsId = "sms-" + std::to_string(++messages);
    outcomes.Handed(smsId);
    smpp::TextMessage text;
    text.SmsId = smsId;
    text.Recipient = "+4917012345678";
    text.Text = messages % 3 ? u"hello" : std::u16string(200, u'x');  // some split
    auto prepared =
        smpp::PrepareSubmission(text, static_cast<std::uint16_t>(messages), settings().Submit);
    if (auto* message = std::get_if<smpp::OutgoingMessage>(&prepared)) {
      rig.session.Submit(std::move(*message), rig.now);
    } else {
      outcomes.Withdrawn(smsId);
    }
  };
  for (int i = 0; i < 3; ++i) submit();
  outcomes.CheckNew();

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
        rig.session.Received(argument, rig.now);
        break;
      case 3:  // time passes: up to a few minutes
        rig.now += std::chrono::milliseconds((length ? argument[0] : 1) * 997);
        rig.session.Tick(rig.now);
        break;
      case 4:  // the owner handles what came
        for (std::size_t i = 0, n = rig.host.awaiting.size(); i < n; ++i) {
          rig.session.Handled(rig.host.awaiting[i], rig.now);
        }
        break;
      case 5:
        if (messages < 40) submit();
        break;
      case 6:  // the link goes
        rig.session.Lost("reset", rig.now);
        break;
      case 7:
        rig.session.Output().clear();  // written
        break;
    }
    outcomes.CheckNew();
    // The window, and at most an enquire_link and an unbind beside it.
    check(rig.session.Outstanding() <= settings().Window + 2);
  }
  rig.session.Disconnect(rig.now);
  rig.session.Tick(rig.now + std::chrono::hours(1));
  outcomes.CheckNew();
  check(outcomes.AllTold());  // none left untold
  return 0;
}
