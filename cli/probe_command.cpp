// talvo-sms probe: its options, and the report of the run (cli/probe_run.h)
// on the console and in the file asked for.

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <stdexcept>
#include <string>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/file_safety.h"
#include "cli/interrupts.h"
#include "cli/probe_run.h"
#include "cli/transport_settings.h"
#include "component/connection_defaults.h"

namespace talvo::cli {
namespace {

// The figures here are repeated from code: 20 messages and 10 a second are the fallbacks Probe
// hands to args.Get, and the exit codes are those the command ends with. Change the text and the
// code together.
const char* const kHelp =
    "usage: talvo-sms probe --to NUMBER [--messages N] [--max-rate R] [--yes]\n"
    "                       [--report FILE.json|FILE.html] [--server HOST:PORT]\n"
    "                       [--user NAME] [--password-file FILE|-] [--set key=value]...\n"
    "                       [--config FILE]\n"
    "\n"
    "Learns a new engine's habits in a short scripted conversation: which binds it\n"
    "takes (and how it answers them), how its message ids look and whether it\n"
    "repeats them, how its receipts name messages (as answered, in the other base,\n"
    "or by ids no answer gave), their form, one per split message or one per part,\n"
    "whether they come before the answers and whether intermediate ones come,\n"
    "which codings and ways of sending long texts it takes and, when the text comes\n"
    "back (an echoing number, or your own with a receiving bind), whether long\n"
    "texts arrive joined and what data_coding 0 means to it, where throttling\n"
    "starts (in steps each held for a second, never past --max-rate, 10 a second\n"
    "by default) and how it keeps the link alive. It concludes only from what it\n"
    "saw: each finding comes with the PDUs that showed it; what it could not learn\n"
    "is said, with why; last, the settings that fit, to paste into the settings\n"
    "file. A connection that cannot be had is said, and it goes on with the rest.\n"
    "It sends at most N messages (20), only to NUMBER, and says so before it\n"
    "starts; from a terminal it goes on only with --yes. It reads the settings as\n"
    "send does (the settings file, TALVO_SMPP_OPTIONS, --set): TLS (tls=1 and its\n"
    "options), system_type, and how messages are addressed.\n"
    "Exit codes: 0 done, 3 every bind refused, 4 no connection, 130 interrupted\n"
    "(what was learnt is still printed), 2 bad arguments, 1 bad settings or a report\n"
    "that cannot be written.\n"
    "\n"
    "example: talvo-sms probe --to +4917012345678 --messages 10 --yes\n";

}  // namespace

// Checks everything that can be checked locally (options, report path, settings, consent) before
// probe.Run() is called, so that a mistake costs no message. Bad arguments leave as EUsage and an
// unwritable report path as runtime_error, both for the caller to turn into an exit code.
int Probe(int argc, char** argv, int first, const InterruptWatcher& interrupts) {
  const Arguments args = ParseArguments(
      argc, argv, first,
      {"to", "messages", "max-rate", "report", "server", "user", "password-file", "set"},
      {"help", "yes"});
  // Asked first, so that --help works without --to.
  if (args.Has("help")) {
    std::cout << kHelp;
    return kExitOk;
  }
  if (!args.Positional.empty()) throw EUsage("probe takes options only");
  if (!args.Has("to")) throw EUsage("probe needs --to NUMBER: the one number it may send to");
  const std::string to = args.Get("to");
  // Numbers outside the ranges given here (1 to 1000 messages, 1 to 100000 a second) are not meant
  // to get through, so the budget fits an int and the rate is never zero, which matters because
  // the pace step divides by it.
  const int budget = static_cast<int>(ParseNumber("messages", args.Get("messages", "20"), 1, 1000));
  const double maxRate =
      static_cast<double>(ParseNumber("max-rate", args.Get("max-rate", "10"), 1, 100000));
  const std::string report = args.Get("report");
  if (!report.empty()) {
    if (!report.ends_with(".json") && !report.ends_with(".html")) {
      throw EUsage("--report takes a FILE.json or a FILE.html, not '" + report + "'");
    }
    // Found out now, before any message goes.
    const bool existed = std::filesystem::exists(report);
    // A file that cannot be written is not a bad argument (1, as for load).
    if (!std::ofstream(report, std::ios::app)) {
      throw std::runtime_error("--report: cannot write " + report + ": nothing was sent");
    }
    // Append mode leaves an existing report's contents alone but creates a missing file. That
    // empty file is taken away again, so a run that ends at the missing --yes or without a
    // connection leaves none behind.
    if (!existed) std::filesystem::remove(report);
  }
  // Must stay ahead of the two loads below: neither is handed args, so the options can reach them
  // only through what this call sets up.
  ApplyCommonOptions(args);
  const smpp::LibrarySettings settings = CheckedTransportSettings().Settings;
  ProbeTarget target;
  target.Login = LoadConnectionDefaults();
  target.Tls = settings.Tls;
  target.SystemType = settings.Session.SystemType;
  target.Submit = settings.Session.Submit;
  target.ConnectTimeout = settings.Session.ConnectTimeout;
  // Refers into target, which is moved into the ProbeRun further down: do not use login after
  // that.
  const TConnectionDefaults& login = target.Login;
  std::cout << "talvo-sms probe: " << login.ServerIP << ":" << login.ServerPort
            << (target.Tls.Enabled ? " over TLS" : "") << " as " << login.UserName
            << "; it will send at most " << budget << " messages, all to " << to << "\n";
  // Only a terminal on standard input needs --yes; a run from a pipe or a scheduler goes on
  // without it. The line above is printed first so that the user sees what they would agree to.
  if (isatty(STDIN_FILENO) && !args.Has("yes")) {
    std::cerr << "talvo-sms probe: add --yes to go on (it sends real messages)\n";
    return kExitUsage;
  }
  if (target.Tls.Enabled && !target.Tls.Verify) {
    std::cerr << "talvo-sms probe: the TLS certificate of "
              << (target.Tls.ServerName.empty() ? login.ServerIP : target.Tls.ServerName)
              << " is not verified (tls_verify=0)\n";
  }
  ProbeRun probe(std::move(target), to, budget, maxRate,
                 [&interrupts] { return interrupts.Interrupted(); });
  const int code = probe.Run();
  // Without a connection there is nothing to report, so nothing is printed or written. The other
  // codes, every bind refused included, go on to the report and are returned after it.
  if (code == kExitNoConnection) return code;
  if (code == kExitInterrupted) std::cout << "interrupted: what was learnt so far\n";
  probe.Report().Print(std::cout);
  // The ending was checked at the start, so what is not .json is .html here. If the write fails,
  // kExitError replaces the run's own code, though the console already has the report.
  if (!report.empty()) {
    // Its owner's alone, as load's report is: it names the account and the number.
    if (!WritePrivateFile(report, report.ends_with(".json")
                                      ? probe.Report().Json(probe.Subject())
                                      : probe.Report().Html(probe.Subject()))) {
      std::cerr << "talvo-sms: cannot write " << report << "\n";
      return kExitError;
    }
    std::cout << "report written to " << report << "\n";
  }
  return code;
}

}  // namespace talvo::cli
