// talvo-sms listen: incoming messages and receipts until interrupted.

#include <iostream>
#include <map>
#include <memory>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/console_client.h"
#include "cli/exit_codes.h"
#include "cli/iso_time.h"
#include "cli/json_events.h"
#include "cli/json_text.h"
#include "cli/transport_settings.h"
#include "common/utf8.h"
#include "transport/smpp/session_events.h"

namespace talvo::cli {
namespace {

const char* const kHelp =
    "usage: talvo-sms listen [--json] [--server HOST:PORT] [--user NAME]\n"
    "                        [--set key=value]... [--password-file FILE|-]\n"
    "                        [--config FILE]\n"
    "\n"
    "Connects and prints every incoming message and receipt until Ctrl-C, which\n"
    "unbinds and exits 0. Plain lines are the window's; with --json, one object a\n"
    "line, each with the time it arrived (\"at\", ISO 8601 UTC, ms):\n"
    "{\"type\":\"message\",\"at\":...,\"from\":...,\"to\":...,\"text\":...,\"coding\":...} or\n"
    "{\"type\":\"receipt\",\"at\":...,\"sms_id\":...,\"outcome\":\"transmitted|delivered|\n"
    "undeliverable\",\"status\":\"ENROUTE|DELIVRD|the engine's state and error\"} or,\n"
    "for a receipt no message of this program awaits (with bind=rx, or before it\n"
    "sends), at once: {\"type\":\"receipt\",\"at\":...,\"sms_id\":null,\"message_id\":...,\n"
    "\"outcome\":...,\"status\":...,\"state\":...,\"error\":...,\"done\":...} or\n"
    "{\"type\":\"alert\",\"at\":...,\"phone\":...,\"availability\":\"available|denied|\n"
    "unavailable\",\"for\":...} (the engine says a phone can be reached again).\n"
    "With the connection lost it keeps reconnecting.\n"
    "Exit codes: 0 interrupted, 3 login refused, 4 no connection, 2 bad arguments.\n"
    "\n"
    "example: talvo-sms listen --json --set bind=rx\n";

}  // namespace

int Listen(int argc, char** argv, int first, const InterruptWatcher& interrupts) {
  const Arguments args = ParseArguments(
      argc, argv, first, {"set", "password-file", "server", "user"}, {"help", "json"});
  if (args.Has("help")) {
    std::cout << kHelp;
    return kExitOk;
  }
  if (!args.Positional.empty()) throw EUsage("listen takes no words, only options");
  ApplyCommonOptions(args);
  CheckedSettings();
  const bool json = args.Has("json");

  // With --json the story goes to standard error, the objects alone to
  // standard output.
  ConsoleClient client(interrupts, json ? &std::cerr : &std::cout);
  client.Server().SetAutoReconnectIfLinkDown(true);
  if (json) {
    client.OnReceived = [](const std::u16string& from, const std::u16string& to,
                           const std::u16string& text, const std::u16string& type) {
      std::cout << "{\"type\":\"message\",\"at\":\"" << IsoTimeMs()
                << "\",\"from\":" << JsonString(ToUtf8(from))
                << ",\"to\":" << JsonString(ToUtf8(to)) << ",\"text\":" << JsonString(ToUtf8(text))
                << ",\"coding\":" << JsonString(ToUtf8(type)) << "}" << std::endl;
    };
    // What the engine's receipt said of a failure, which comes just before
    // the failure itself.
    auto reasons = std::make_shared<std::map<std::string, std::string>>();
    auto story = client.Server().OnSMSUndeliverableReason;
    client.Server().OnSMSUndeliverableReason = [story, reasons](const std::string& id,
                                                                const std::string& reason) {
      if (story) story(id, reason);
      (*reasons)[id] = reason;
    };
    auto receipt = [reasons](const std::string& id, Outcome outcome) {
      const char* word = OutcomeWord(outcome);
      if (!word) return;
      std::string status = outcome == Outcome::Delivered     ? "DELIVRD"
                           : outcome == Outcome::Transmitted ? "ENROUTE"
                                                             : "UNDELIV";
      if (const auto it = reasons->find(id); it != reasons->end()) {
        status = it->second;
        reasons->erase(it);
      }
      std::cout << "{\"type\":\"receipt\",\"at\":\"" << IsoTimeMs()
                << "\",\"sms_id\":" << JsonString(id) << ",\"outcome\":\"" << word
                << "\",\"status\":" << JsonString(status) << "}" << std::endl;
    };
    client.OnDriverEvent = [](const std::string& text) {
      if (const auto unawaited = smpp::ReadUnawaitedReceiptText(text)) {
        std::cout << UnawaitedReceiptObject(*unawaited) << std::endl;
        return;
      }
      if (const auto alert = smpp::ReadAlertText(text)) {
        std::cout << "{\"type\":\"alert\",\"at\":\"" << IsoTimeMs()
                  << "\",\"phone\":" << JsonString(alert->Phone)
                  << ",\"availability\":" << JsonString(alert->Availability)
                  << ",\"for\":" << JsonString(alert->For) << "}" << std::endl;
        return;
      }
      std::cout << "{\"type\":\"driver_event\",\"at\":\"" << IsoTimeMs()
                << "\",\"text\":" << JsonString(text) << "}" << std::endl;
    };
    client.Server().OnSMSTransmitted = [receipt](const std::string& id) {
      receipt(id, Outcome::Transmitted);
    };
    client.Server().OnSMSDelivered = [receipt](const std::string& id) {
      receipt(id, Outcome::Delivered);
    };
    client.Server().OnSMSUndeliverable = [receipt](const std::string& id) {
      receipt(id, Outcome::Undeliverable);
    };
  }
  if (const auto failed = client.ConnectOrExitCode(kExitOk)) return *failed;
  // Until Ctrl-C, or until what reads the output has gone (listen | head -1):
  // either way the engine is unbound.
  client.RunUntil([] { return !std::cout.good(); }, std::chrono::steady_clock::time_point::max());
  client.Disconnect();
  return kExitOk;
}

}  // namespace talvo::cli
