#include "cli/console_client.h"

#include <algorithm>

#include <iostream>

#include "cli/exit_codes.h"
#include "cli/json_events.h"
#include "cli/visible_text.h"
#include "common/engine_in_use.h"
#include "common/no_receipt.h"
#include "common/story_lines.h"
#include "common/unknown_outcome.h"
#include "common/utf8.h"
#include "transport/smpp/session_events.h"

namespace talvo::cli {
namespace {

using Clock = std::chrono::steady_clock;

std::u16string wide(const std::string& narrow) { return winapi::WidenAnsi(narrow); }

bool final(Outcome o) {
  return o == Outcome::Delivered || o == Outcome::Undeliverable || o == Outcome::Refused ||
         o == Outcome::Unknown || o == Outcome::NoReceipt;
}

// Time for the engine to answer an unbind before we leave without it.
constexpr auto kUnbindWait = std::chrono::seconds(3);

}  // namespace

ConsoleClient::ConsoleClient(const InterruptWatcher& interrupts, std::ostream* story, Keeps keeps)
    : m_interrupts(interrupts),
      m_story(story),
      m_keeps(keeps),
      m_server(std::make_unique<TTalvoSMSServer>(nullptr)) {
  TTalvoSMSServer& s = *m_server;
  s.OnServerConnecting = [this] { tell(story::Connecting(address())); };
  s.OnServerConnected = [this] {
    m_online = true;
    tell(story::Connected(address()));
  };
  s.OnServerCouldNotConnect = [this] {
    m_ended = true;
    tell(story::CouldNotConnect(address()));
  };
  s.OnServerDisconnected = [this] {
    m_online = false;
    m_ended = true;
    tell(story::Disconnected(address()));
  };
  s.OnError = [this](std::int32_t code, const std::string& message) {
    tell(story::Error(wide(std::to_string(code)), wide(message)));
    if (OnErrorTold) OnErrorTold(code, message);
    if (const auto id = UnknownOutcomeSmsId(message); code == kErrorUnknown && !id.empty()) {
      reached(std::string(id), Outcome::Unknown);
    }
  };
  s.OnSMSAccepted = [this](const std::string& id) {
    tell(story::Accepted(wide(id)));
    reached(id, Outcome::Accepted);
  };
  s.OnSMSTransmitted = [this](const std::string& id) {
    tell(story::Transmitted(wide(id)));
    reached(id, Outcome::Transmitted);
  };
  s.OnSMSDelivered = [this](const std::string& id) {
    tell(story::Delivered(wide(id)));
    reached(id, Outcome::Delivered);
  };
  s.OnSMSUndeliverable = [this](const std::string& id) {
    tell(story::Undeliverable(wide(id)));
    reached(id, Outcome::Undeliverable);
  };
  s.OnDriverEvent = [this](const std::string& text) {
    if (const auto receipt = smpp::ReadUnawaitedReceiptText(text)) {
      tell(wide(UnawaitedReceiptLine(*receipt)));
    } else {
      tell(story::DriverEvent(wide(text)));
    }
    if (const auto engine = EngineInUseAddress(text); !engine.empty()) {
      m_engineInUse = std::string(engine);
    }
    if (OnDriverEvent) OnDriverEvent(text);
    if (const auto id = NoReceiptSmsId(text); !id.empty()) {
      reached(std::string(id), Outcome::NoReceipt);
    }
  };
  s.OnSMSRejectedReason = [this](const std::string& id, const std::string& reason) {
    tell(story::RejectedReason(wide(id), wide(reason)));
    if (OnRefusalReason && ours(id)) OnRefusalReason(id, reason);
  };
  s.OnSMSUndeliverableReason = [this](const std::string& id, const std::string& reason) {
    tell(story::UndeliverableReason(wide(id), wide(reason)));
    if (OnUndeliverableReason && ours(id)) OnUndeliverableReason(id, reason);
  };
  s.OnSMSRejected = [this](const std::string& id) {
    tell(story::Rejected(wide(id)));
    reached(id, Outcome::Refused);
  };
  s.OnSMSReceived = [this](const std::u16string& from, const std::u16string& to,
                           const std::u16string& text, const std::u16string& type,
                           const std::u16string&) {
    tell(story::Received(from, text));
    if (OnReceived) OnReceived(from, to, text, type);
  };
}

ConsoleClient::~ConsoleClient() = default;

std::u16string ConsoleClient::address() const {
  if (!m_engineInUse.empty()) return wide(m_engineInUse);
  return wide(m_server->ServerIP() + ":" + std::to_string(m_server->ServerPort()));
}

void ConsoleClient::tell(const std::u16string& line) {
  if (m_story) *m_story << ToUtf8(EscapeControls(line)) << std::endl;
}

bool ConsoleClient::ours(const std::string& smsId) const {
  return m_keeps == Keeps::Nothing || m_outcomes.Contains(smsId);
}

void ConsoleClient::reached(const std::string& smsId, Outcome outcome) {
  if (m_keeps == Keeps::Nothing) {
    if (OnOutcome) OnOutcome(smsId, outcome);
    return;
  }
  Outcome* known = m_outcomes.Find(smsId);
  if (!known) return;         // not sent by us
  if (final(*known)) return;  // a late en-route report changes nothing
  *known = outcome;
  if (OnOutcome) OnOutcome(smsId, outcome);
}

const Outcome* ConsoleClient::Find(const std::string& smsId) const {
  return m_outcomes.Find(smsId);
}

// done() is tested first, so a condition already met counts as success even after an interrupt or
// past the deadline. False covers both of those; a caller that must tell them apart asks
// Interrupted().
bool ConsoleClient::RunUntil(const std::function<bool()>& done, Clock::time_point deadline) {
  for (;;) {
    if (done()) return true;
    if (Interrupted() || Clock::now() >= deadline) return false;
    // In slices, so that a far deadline (listen's) cannot overflow.
    const auto left = std::min<Clock::duration>(deadline - Clock::now(), std::chrono::hours(1));
    // The cast cuts fractions off: with 0.4 ms left it gives 0, and the added millisecond keeps
    // the loop from spinning until the deadline.
    winapi::ProcessMessagesUntil(
        [&] { return done() || Interrupted(); },
        std::chrono::duration_cast<std::chrono::milliseconds>(left) + std::chrono::milliseconds(1));
  }
}

ConsoleClient::Login ConsoleClient::Connect() {
  // Cleared before activating, or the end of an earlier connection would finish this wait at once.
  m_ended = false;
  m_server->SetActive(true);
  // The transport gives up by itself (connect_timeout_ms); this only guards
  // against waiting for ever.
  RunUntil([this] { return m_online || m_ended; }, Clock::now() + std::chrono::hours(1));
  // The flags decide, not RunUntil's result, so a login that succeeded just as an interrupt came
  // still counts as online.
  if (m_online) return Login::Online;
  if (Interrupted()) {
    Disconnect();
    return Login::Interrupted;
  }
  return m_server->LastErrorCode() == kErrorInvalidUser ? Login::Refused : Login::NoConnection;
}

// An empty result means the login worked and the command goes on; a number is the exit code to
// return.
std::optional<int> ConsoleClient::ConnectOrExitCode(int whenInterrupted) {
  const Login login = Connect();
  if (login == Login::Online) return std::nullopt;
  if (login == Login::Interrupted) return whenInterrupted;
  // With a story the callbacks have already written about the failure, so stderr is used only
  // without one.
  if (!m_story) std::cerr << "talvo-sms: " << m_server->LastErrorMessage() << "\n";
  return login == Login::Refused ? kExitLoginRefused : kExitNoConnection;
}

void ConsoleClient::Disconnect() {
  // Both are tested, as the connection may still be marked online when the component is no longer
  // active. With neither there is nothing to close.
  if (!m_server->Active() && !m_online) return;
  m_server->SetActive(false);
  // Not RunUntil: an interrupt has already come, and the unbind still goes.
  winapi::ProcessMessagesUntil([this] { return !m_online; }, kUnbindWait);
}

std::string ConsoleClient::Send(const std::u16string& to, const std::u16string& text, bool asUcs2) {
  // As UCS-2 even when every character fits in 8 bits: its line breaks stay.
  const std::string id = asUcs2 ? m_server->SendSMSAsUCS2(to, text) : m_server->SendSMS(to, text);
  if (m_keeps == Keeps::Outcomes) m_outcomes.Insert(id, Outcome::Created);
  tell(story::Created(wide(id)));
  return id;
}

}  // namespace talvo::cli
