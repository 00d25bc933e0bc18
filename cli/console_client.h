#pragma once

// A TTalvoSMSServer on a console message loop: it connects, sends, tells the
// story in the window's words (UTF-8, one line each) and keeps what each
// message came to, for the sub-commands to wait on.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <ostream>
#include <string>

#include "cli/interrupts.h"
#include "cli/outcome.h"
#include "cli/sms_id_map.h"
#include "component/TalvoSMSServer.h"

namespace talvo::cli {

class ConsoleClient {
 public:
  // What it keeps of each message it sends: its outcome, for Find, so that
  // only ours are told; or nothing, for a sub-command that keeps its own
  // (load, with a million waiting): then every outcome and reason is told,
  // and the sub-command tells ours from others'.
  enum class Keeps { Outcomes, Nothing };

  // story: where the lines go (null: nowhere).
  ConsoleClient(const InterruptWatcher& interrupts, std::ostream* story,
                Keeps keeps = Keeps::Outcomes);
  ~ConsoleClient();
  ConsoleClient(const ConsoleClient&) = delete;
  ConsoleClient& operator=(const ConsoleClient&) = delete;

  enum class Login { Online, Refused, NoConnection, Interrupted };
  Login Connect();
  // Connect for a sub-command: nothing when online, else its exit code
  // (whenInterrupted for Ctrl-C). Without a story to tell it in, the reason
  // goes to standard error.
  std::optional<int> ConnectOrExitCode(int whenInterrupted);
  // Unbinds and waits (a little) for the engine to let go.
  void Disconnect();
  std::string Send(const std::u16string& to, const std::u16string& text, bool asUcs2 = false);

  // Runs the message loop until done(), the deadline or an interrupt; true
  // when done.
  bool RunUntil(const std::function<bool()>& done, std::chrono::steady_clock::time_point deadline);
  bool Interrupted() const { return m_interrupts.Interrupted(); }
  bool Online() const { return m_online; }

  // What a message came to, when it is one of ours (and outcomes are kept).
  const Outcome* Find(const std::string& smsId) const;
  TTalvoSMSServer& Server() { return *m_server; }

  // For the sub-commands that watch more than the story.
  std::function<void(const std::string& smsId, Outcome outcome)> OnOutcome;
  // The engine's reason for refusing one of ours, just before its Refused.
  std::function<void(const std::string& smsId, const std::string& reason)> OnRefusalReason;
  // And what a receipt said of why one of ours was not delivered.
  std::function<void(const std::string& smsId, const std::string& reason)> OnUndeliverableReason;
  // An error (told in the story too): for those that tell no story.
  std::function<void(std::int32_t code, const std::string& message)> OnErrorTold;
  // What the transport notes (told in the story too).
  std::function<void(const std::string& text)> OnDriverEvent;
  std::function<void(const std::u16string& from, const std::u16string& to,
                     const std::u16string& text, const std::u16string& type)>
      OnReceived;

 private:
  void tell(const std::u16string& line);
  void reached(const std::string& smsId, Outcome outcome);
  bool ours(const std::string& smsId) const;
  std::u16string address() const;

  const InterruptWatcher& m_interrupts;
  std::ostream* m_story;
  const Keeps m_keeps;
  std::unique_ptr<TTalvoSMSServer> m_server;
  SmsIdMap<Outcome> m_outcomes;
  bool m_online = false;
  // The engine the transport's last note named as in use (servers=); the
  // story names it in place of the login's address.
  std::string m_engineInUse;
  bool m_ended = false;  // the last login attempt ended without going online
};

}  // namespace talvo::cli
