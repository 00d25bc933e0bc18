// talvo-sms: the component on the command line.

#include <csignal>
#include <iostream>
#include <string>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/interrupts.h"

namespace {

const char* const kUsage =
    "usage: talvo-sms COMMAND [options]   (talvo-sms COMMAND --help for each)\n"
    "\n"
    "  send TO TEXT     send one message and tell its story\n"
    "  listen           print incoming messages and receipts until Ctrl-C\n"
    "  load             send many, with live figures and a report\n"
    "  inspect TEXT     show how a text would go out, sending nothing\n"
    "  replay TRACE     send a recorded trace to an engine and compare its answers\n"
    "  probe            learn a new engine's habits, and the settings that fit them\n"
    "  options          list every transport option, its default and its range\n"
    "\n"
    "Settings come from the first settings file found ($TALVO_CONFIG,\n"
    "~/.config/talvo/talvo.conf, /etc/talvo/talvo.conf, talvo-defaults.conf beside\n"
    "the program) and the TALVO_* variables, as for the window; --server\n"
    "HOST:PORT and --user NAME name the engine and the account, --set key=value sets\n"
    "any transport option (talvo-sms options lists them). A setting that cannot be used stops the "
    "command (exit 1)\n"
    "before it connects. The password comes from the settings file,\n"
    "TALVO_USER_PASSWORD or --password-file FILE, never from the command line.\n";

}  // namespace

// Runs the command named by the first argument and returns its exit status; a std::exception
// thrown by the command becomes one line on standard error and a failing status here.
int main(int argc, char** argv) {
  using namespace talvo::cli;
  // Output to a reader that has gone (| head -1) fails as a write, which a
  // command sees and ends on, unbinding first, rather than killing it.
  std::signal(SIGPIPE, SIG_IGN);
  if (argc >= 2 && std::string(argv[1]) == "--version") {
    std::cout << "talvo-sms " << TALVO_VERSION << "\n";
    return kExitOk;
  }
  // argc is tested first, since without a command argv[1] is a null pointer. Asking for help is a
  // success, while giving no command prints the same text and returns kExitUsage.
  if (argc < 2 || std::string(argv[1]) == "--help" || std::string(argv[1]) == "-h" ||
      std::string(argv[1]) == "help") {
    std::cout << kUsage;
    return argc < 2 ? kExitUsage : kExitOk;
  }
  // Made outside the try block, so that both handlers can name the command.
  const std::string command = argv[1];
  try {
    // The 2 is the place in argv just after the command's name. These three return before the
    // InterruptWatcher below is made, and take none.
    if (command == "inspect") return Inspect(argc, argv, 2);
    if (command == "replay") return Replay(argc, argv, 2);
    if (command == "options") return Options(argc, argv, 2);
    // First, before the library starts its threads.
    const InterruptWatcher interrupts;
    if (command == "send") return Send(argc, argv, 2, interrupts);
    if (command == "listen") return Listen(argc, argv, 2, interrupts);
    if (command == "load") return Load(argc, argv, 2, interrupts);
    if (command == "probe") return Probe(argc, argv, 2, interrupts);
    // Here the usage goes to standard error, not standard output, so a pipe reading the command's
    // results does not get it.
    std::cerr << "talvo-sms: unknown command '" << command << "'\n" << kUsage;
    return kExitUsage;
  } catch (const EUsage& e) {
    // Handlers are tried in order, so this one stands before the general one to give kExitUsage
    // and the pointer to --help, even if EUsage derives from std::exception.
    std::cerr << "talvo-sms " << command << ": " << e.what() << " (see --help)\n";
    return kExitUsage;
  } catch (const std::exception& e) {
    std::cerr << "talvo-sms " << command << ": " << e.what() << "\n";
    return kExitError;
  }
}
