// talvo-sms inspect: how a text will go out under the current settings,
// before anything is sent.

#include <iostream>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/exit_codes.h"
#include "cli/inspect_steps.h"
#include "cli/line_breaks.h"
#include "cli/transport_settings.h"
#include "common/utf8.h"

namespace talvo::cli {
namespace {

const char* const kHelp =
    "usage: talvo-sms inspect TEXT|- [--json] [--keep-line-breaks] [--set key=value]...\n"
    "                         [--config FILE]\n"
    "\n"
    "Shows how TEXT (UTF-8) would go out under the current transport settings (the\n"
    "settings file, TALVO_SMPP_OPTIONS, --set): the coding and the character that\n"
    "chose it, the parts with their octets in hex (header first), what is left in\n"
    "the last part, and a part that ends early so as not to cut a GSM escape or a\n"
    "surrogate pair. Nothing is sent; no connection is made. Line breaks go as send\n"
    "sends them: removed from a text sent in 8 bits, unless --keep-line-breaks.\n"
    "Exit codes: 0 shown, 1 the text cannot be sent or a setting is bad, 2 bad arguments.\n"
    "\n"
    "example: talvo-sms inspect 'Caf\xC3\xA9 \xE2\x82\xAC"
    "5' --set default_alphabet=latin1\n";

}  // namespace

int Inspect(int argc, char** argv, int first) {
  const Arguments args =
      ParseArguments(argc, argv, first, {"set"}, {"help", "json", "keep-line-breaks"});
  if (args.Has("help")) {
    std::cout << kHelp;
    return kExitOk;
  }
  if (args.Positional.size() != 1) throw EUsage("inspect takes one TEXT");
  ApplyCommonOptions(args);
  // As the library reads them: a bad line of the settings file is told and
  // ignored, and what was asked for by name (the variable, --set) stops it.
  const smpp::LoadedSettings settings = TransportSettings();
  for (const auto& line : settings.IgnoredLines) std::cerr << "talvo-sms: " << line << "\n";
  if (settings.Error) {
    std::cerr << "talvo-sms: " << *settings.Error << "\n";
    return kExitError;
  }
  const std::u16string typed = FromUtf8(ReadText(args.Positional[0]));
  const LineBreaks breaks = LineBreaksOf(typed, args.Has("keep-line-breaks"));
  auto inspection =
      InspectText(AsSent(typed, breaks), breaks, settings.Settings.Session.Submit.Coding);
  if (!inspection) {
    std::cerr << "talvo-sms: the text is too long to send\n";
    return kExitError;
  }
  // Told as send tells it, and among the notes of what is shown.
  if (breaks == LineBreaks::Removed) {
    if (args.Has("json")) TellLineBreaksRemoved();
    inspection->Notes.insert(inspection->Notes.begin(), kLineBreaksRemoved);
  }
  for (const auto& line : settings.IgnoredLines) inspection->Notes.push_back(line);
  std::cout << (args.Has("json") ? InspectionJson(*inspection) + "\n"
                                 : InspectionText(*inspection));
  return kExitOk;
}

}  // namespace talvo::cli
