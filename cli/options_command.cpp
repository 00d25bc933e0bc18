// talvo-sms options: every transport option, its unit, default, range and
// meaning, as the library reads them.

#include <iostream>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/option_reference.h"

namespace talvo::cli {
namespace {

const char* const kHelp =
    "usage: talvo-sms options [--keys | --roff]\n"
    "\n"
    "Lists every transport option: the settings file's [transport] lines,\n"
    "TALVO_SMPP_OPTIONS and --set take them as key=value. Each comes with the\n"
    "values the library takes (asked of its own checks), its unit, its default and\n"
    "what it does. --keys prints the keys alone, one a line; --roff the list as man\n"
    "page items (what talvo.conf(5) holds).\n"
    "Exit codes: 0 done, 2 bad arguments.\n"
    "\n"
    "example: talvo-sms options | grep -A1 '^receipt'\n";

}  // namespace

int Options(int argc, char** argv, int first) {
  const Arguments args = ParseArguments(argc, argv, first, {}, {"help", "keys", "roff"});
  if (args.Has("help")) {
    std::cout << kHelp;
    return kExitOk;
  }
  if (!args.Positional.empty()) throw EUsage("options takes no words");
  if (args.Has("keys") && args.Has("roff"))
    throw EUsage("options takes --keys or --roff, not both");
  PrintOptions(std::cout, args.Has("keys")   ? OptionsForm::Keys
                          : args.Has("roff") ? OptionsForm::Roff
                                             : OptionsForm::Table);
  return kExitOk;
}

}  // namespace talvo::cli
