// talvo-sms send: one message, and its story until the wanted outcome.

#include <iostream>
#include <iterator>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/console_client.h"
#include "cli/exit_codes.h"
#include "cli/json_events.h"
#include "cli/line_breaks.h"
#include "cli/outgoing_checks.h"
#include "cli/send_output.h"
#include "cli/transport_settings.h"
#include "common/utf8.h"

namespace talvo::cli {
namespace {

const char* const kHelp =
    "usage: talvo-sms send TO TEXT [--wait accepted|delivered|none] [--timeout 60s]\n"
    "                      [--server HOST:PORT] [--user NAME] [--set key=value]...\n"
    "                      [--password-file FILE|-] [--config FILE] [--keep-line-breaks]\n"
    "                      [--json | --quiet]\n"
    "\n"
    "Connects, sends TEXT (UTF-8; '-' reads it from standard input) to TO, prints the\n"
    "message's story as the window logs it, and exits when the wanted outcome came:\n"
    "  --wait accepted   the engine took it (the default)\n"
    "  --wait delivered  it reached the phone\n"
    "  --wait none       once it is handed over\n"
    "Line breaks are removed from a text sent in 8 bits, as the window removes them\n"
    "(said on standard error); --keep-line-breaks sends such a text as UCS-2 instead.\n"
    "--json writes one object an event on standard output, as listen --json does\n"
    "(created, accepted, refused, receipt, message, driver_event, error), then\n"
    "{\"type\":\"result\",\"sms_id\":...,\"outcome\":...,\"exit\":N}; the story goes to\n"
    "standard error. --quiet prints only errors; the exit code tells the outcome.\n"
    "Exit codes: 0 done, 3 login refused, 4 no connection, 5 message refused,\n"
    "6 undeliverable, 7 timeout, 9 outcome unknown, 130 interrupted, 2 bad arguments\n"
    "(an empty TO or a text too long to send among them), 1 bad settings or other errors.\n"
    "\n"
    "example: talvo-sms send +4917012345678 'Hello from the shell' --wait delivered\n";

// What the message came to, as the exit code; says on standard error why a
// wanted outcome did not come.
int exitCode(Outcome outcome, bool came, bool interrupted, bool linkDown, bool wantsDelivery,
             const std::string& wanted) {
  if (outcome == Outcome::Refused) return kExitRefused;
  if (outcome == Outcome::Undeliverable) return kExitUndeliverable;
  if (outcome == Outcome::Unknown) return kExitUnknown;
  if (outcome == Outcome::NoReceipt && wantsDelivery) {
    std::cerr << "talvo-sms: accepted, but no receipt is awaited for it (see the note above)\n";
    return kExitTimeout;
  }
  if (came) return kExitOk;
  if (interrupted) return kExitInterrupted;
  if (linkDown) {
    std::cerr << "talvo-sms: no " << wanted << ", and the link to the message engine is down\n";
    return kExitNoConnection;
  }
  std::cerr << "talvo-sms: no " << wanted << "\n";
  return kExitTimeout;
}

}  // namespace

int Send(int argc, char** argv, int first, const InterruptWatcher& interrupts) {
  const Arguments args = ParseArguments(
      argc, argv, first, {"wait", "timeout", "set", "password-file", "server", "user"},
      {"help", "keep-line-breaks", "json", "quiet"});
  if (args.Has("help")) {
    std::cout << kHelp;
    return kExitOk;
  }
  if (args.Positional.size() != 2) throw EUsage("send takes TO and TEXT");
  if (args.Positional[1] == "-" && args.Get("password-file") == "-") {
    throw EUsage("the text and the password cannot both come from standard input");
  }
  const std::string wait = args.Get("wait", "accepted");
  if (wait != "accepted" && wait != "delivered" && wait != "none") {
    throw EUsage("--wait must be accepted, delivered or none, not '" + wait + "'");
  }
  const auto timeout = ParseDuration("timeout", args.Get("timeout", "60s"));
  const std::string text = ReadText(args.Positional[1]);
  ApplyCommonOptions(args);
  const smpp::SessionSettings settings = CheckedSettings();
  if (wait == "delivered") {
    // Refused at once, rather than waited for until the timeout.
    if (const std::string why = WhyNoReceipts(settings); !why.empty()) {
      throw EUsage("--wait delivered waits for a receipt, but " + why);
    }
  }

  // What the library would refuse at once is a bad argument, told before
  // any login.
  const std::u16string to = FromUtf8(args.Positional[0]);
  CheckRecipient(to);
  const std::u16string wide = FromUtf8(text);
  const LineBreaks breaks = LineBreaksOf(wide, args.Has("keep-line-breaks"));
  PlanText(wide, breaks, settings.Submit.Coding);

  const bool json = args.Has("json"), quiet = args.Has("quiet");
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // With --json the objects alone go to standard output, the story (unless
  // --quiet) to standard error.
  std::ostream nowhere(nullptr);  // a quiet story, told to no one
  ConsoleClient client(interrupts, quiet ? &nowhere : json ? &std::cerr : &std::cout);
  if (json) {
    WriteEventsAsJson(client, std::cout);
  } else if (quiet) {
    WriteErrorsOnly(client, std::cerr);
  }
  if (const auto failed = client.ConnectOrExitCode(kExitInterrupted)) return *failed;
  if (breaks == LineBreaks::Removed && !quiet) TellLineBreaksRemoved();
  const std::string id = client.Send(to, wide, breaks == LineBreaks::KeptAsUcs2);
  if (json) std::cout << MessageEventObject("created", id) << std::endl;
  const auto reached = [&] {
    const Outcome* o = client.Find(id);
    if (!o) return false;
    switch (*o) {
      case Outcome::Created:
        return wait == "none";
      case Outcome::Accepted:
      case Outcome::Transmitted:
        return wait != "delivered";
      default:
        return true;
    }
  };
  bool came = true;
  if (wait == "none") {
    winapi::ProcessMessages();  // a refusal made at once is told
  } else {
    came = client.RunUntil(reached, deadline);
  }
  const bool interrupted = client.Interrupted();
  const bool linkDown = !client.Online();
  client.Disconnect();
  // Read after the disconnect: an answer that came while unbinding counts,
  // and one that never came makes the outcome unknown.
  const Outcome outcome = *client.Find(id);
  const int code =
      exitCode(outcome, came || wait == "none", interrupted, linkDown, wait == "delivered",
               wait + " outcome within " + args.Get("timeout", "60s"));
  if (json) std::cout << ResultObject(id, &outcome, code) << std::endl;
  return code;
}

}  // namespace talvo::cli
