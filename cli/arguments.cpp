/*
 * Splits a command line into options and plain words, checks and converts their values, and hands
 * the settings among them on as environment variables. ParseArguments only sorts the words by the
 * names a command allows; ApplyCommonOptions then checks the shared options and writes the TALVO_
 * variables, so it has to run before the settings are read from them. Bad input of any of these
 * kinds ends in EUsage, with a message meant for the user.
 */
#include "cli/arguments.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include "cli/option_reference.h"
#include "cli/transport_settings.h"
#include "common/utf8.h"
#include "component/connection_defaults.h"
#include "transport/smpp/session_settings.h"

namespace talvo::cli {

// An option given several times keeps all its values in order, and the last one wins here. Code
// that needs each of them, as --set does, reads Options directly.
std::string Arguments::Get(const std::string& name, const std::string& fallback) const {
  const auto it = Options.find(name);
  return it == Options.end() || it->second.empty() ? fallback : it->second.back();
}

Arguments ParseArguments(int argc, char** argv, int first, const std::set<std::string>& valued,
                         const std::set<std::string>& flags) {
  // Every command that reads the settings may be given the file to read.
  std::set<std::string> options = valued;
  if (valued.count("set") || valued.count("password-file")) options.insert("config");
  Arguments args;
  for (int i = first; i < argc; ++i) {
    std::string word = argv[i];
    if (word == "--") {
      // What follows is words, however it begins: a text such as "-5 degrees".
      for (++i; i < argc; ++i) args.Positional.push_back(argv[i]);
      break;
    }
    if (word == "-h" && flags.count("help")) word = "--help";
    if (word.size() > 2 && word.rfind("--", 0) == 0) {
      // --name value, or --name=value
      const auto eq = word.find('=');
      // Only the first '=' splits, so a value may hold more of them: "--set=a=b" gives the name
      // "set" and the value "a=b".
      const std::string name = word.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      if (flags.count(name)) {
        if (eq != std::string::npos) throw EUsage("--" + name + " takes no value");
        // A flag has no value, and the empty entry records that it was given.
        args.Options[name].push_back("");
      } else if (options.count(name)) {
        if (eq != std::string::npos) {
          args.Options[name].push_back(word.substr(eq + 1));
        } else {
          if (i + 1 >= argc) throw EUsage("--" + name + " needs a value");
          // The next word is taken whatever it begins with, which lets "--password-file -" name
          // standard input.
          args.Options[name].push_back(argv[++i]);
        }
      } else {
        throw EUsage("unknown option --" + name);
      }
    } else if (word.size() > 1 && word[0] == '-') {
      // A short option none of the commands has, rather than a word sent as
      // a text or taken as a number.
      throw EUsage("unknown option " + word + " (a word that begins with '-' goes after --)");
    } else {
      args.Positional.push_back(word);  // "-" included: standard input
    }
  }
  return args;
}

// strtod reads the number and leaves unit at what follows: "1.5m" gives 1.5 * 60,000 = 90,000 ms,
// and a bare "30" is seconds. An unknown unit leaves factor at -1 and is refused. The upper limit
// of 1e10 ms, about 115 days, keeps the conversion to long long in range.
std::chrono::milliseconds ParseDuration(const std::string& option, const std::string& text,
                                        bool zeroAllowed) {
  char* unit = nullptr;
  const double value = std::strtod(text.c_str(), &unit);
  const std::string u(unit ? unit : "");
  double factor = -1;
  if (u.empty() || u == "s") factor = 1000;
  if (u == "ms") factor = 1;
  if (u == "m") factor = 60'000;
  if (u == "h") factor = 3'600'000;
  if (unit == text.c_str() || factor < 0 || value < 0 || (value == 0 && !zeroAllowed) ||
      value * factor > 1e10) {
    throw EUsage("--" + option + " must be a duration such as 500ms, 30s or 2m, not '" + text +
                 "'");
  }
  return std::chrono::milliseconds(static_cast<long long>(value * factor));
}

long long ParseNumber(const std::string& option, const std::string& text, long long min,
                      long long max) {
  char* rest = nullptr;
  // strtoll stops at the first character that is no digit, so "12x" leaves rest at the x and is
  // refused. A number too large for long long comes back as the largest one, which fails any
  // smaller max.
  const long long n = std::strtoll(text.c_str(), &rest, 10);
  if (text.empty() || *rest != '\0' || n < min || n > max) {
    throw EUsage("--" + option + " must be a whole number from " + std::to_string(min) + " to " +
                 std::to_string(max) + ", not '" + text + "'");
  }
  return n;
}

std::string ReadText(const std::string& word) {
  std::string text = word;
  // Line ends are dropped only from piped text, where a command such as echo adds one; a text
  // given as a word stays as typed. The byte named in the error counts from 1.
  if (text == "-") {
    text.assign(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
  }
  if (const std::size_t bad = Utf8ErrorAt(text); bad != std::string::npos) {
    throw EUsage("the text is not UTF-8 (byte " + std::to_string(bad + 1) + "): nothing was sent");
  }
  return text;
}

namespace {

void applyConfigOption(const Arguments& args) {
  if (!args.Has("config")) return;
  const std::string path = args.Get("config");
  std::error_code ec;
  // Tested apart from the read below, because on Linux opening a folder as a stream can succeed.
  // With ec, a path that does not exist does not throw here and is refused by the read test
  // instead.
  if (std::filesystem::is_directory(path, ec)) {
    throw EUsage("--config names a folder, not a settings file: " + path);
  }
  if (!std::ifstream(path)) throw EUsage("--config: cannot read " + path);
  // The one file read, as TALVO_CONFIG names it (and before its older name).
  setenv("TALVO_CONFIG", path.c_str(), 1);
}

}  // namespace

// The options are applied one after another, so an error in a later one leaves the variables of
// the earlier ones set. setenv is not thread-safe against other uses of the environment, so call
// this before starting threads that read it.
void ApplyCommonOptions(const Arguments& args) {
  applyConfigOption(args);
  const auto sets = args.Options.find("set");
  if (sets != args.Options.end()) {
    std::string options;
    // The new items go after those already in the variable: "a=1" there and --set b=2 give
    // "a=1;b=2". As ';' separates the items, one inside an item would split it in two, hence the
    // refusal below.
    if (const char* before = std::getenv("TALVO_SMPP_OPTIONS")) options = before;
    for (const auto& item : sets->second) {
      const auto eq = item.find('=');
      if (eq == std::string::npos || item.find(';') != std::string::npos) {
        throw EUsage(
            "--set takes one key=value (without ';')");  // not quoted: it may hold a password
      }
      // Checked here, so that the error names --set rather than the variable.
      try {
        CheckTransportOption(item.substr(0, eq), item.substr(eq + 1), "--set");
      } catch (const smpp::ESettingsError& e) {
        throw EUsage(e.what() + UnknownOptionHint(e.what()));
      }
      if (!options.empty()) options += ';';
      options += item;
    }
    setenv("TALVO_SMPP_OPTIONS", options.c_str(), 1);
  }
  // The engine and the account, named on the command line: through the same
  // variables a user could set, so that they win as those do.
  if (args.Has("server")) {
    const std::string server = args.Get("server");
    // The last colon is the one before the port, so an IPv6 host keeps its own: "[::1]:2775" gives
    // "[::1]" and "2775", and the brackets are taken off before the host is stored.
    const auto colon = server.rfind(':');
    if (colon == std::string::npos || colon == 0 || colon + 1 == server.size()) {
      throw EUsage("--server takes HOST:PORT, not '" + server + "'");
    }
    // Called for its check alone: the port is stored below as the text that was typed.
    ParseNumber("server", server.substr(colon + 1), 1, 65535);
    std::string host = server.substr(0, colon);
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
      host = host.substr(1, host.size() - 2);
    }
    setenv("TALVO_SERVER_IP", host.c_str(), 1);
    setenv("TALVO_SERVER_PORT", server.substr(colon + 1).c_str(), 1);
  }
  if (args.Has("user")) setenv("TALVO_USER_NAME", args.Get("user").c_str(), 1);
  if (args.Has("password-file")) {
    const std::string path = args.Get("password-file");
    std::ifstream file;
    if (path != "-") {
      // As a settings file with a password is: the user's alone, or unused.
      std::string why = WhyOthersMayRead(path);
      if (why.empty()) why = WhyOthersMayChange(path);
      if (!why.empty()) {
        throw EUsage("the password file " + path + " is not yours alone (" + why +
                     "): make it readable and writable by you only (chmod 600)");
      }
      file.open(path);
    }
    std::istream& in = path == "-" ? std::cin : file;
    std::string password;
    // Only the first line is the password. An empty input fails here, while a blank first line
    // counts as an empty password.
    if (!in || !std::getline(in, password)) {
      throw EUsage(path == "-" ? std::string("--password-file -: no password on standard input")
                               : "cannot read the password file " + path);
    }
    // getline removes the '\n' but leaves the '\r' of a file with Windows line ends, which would
    // otherwise become part of the password.
    if (!password.empty() && password.back() == '\r') password.pop_back();
    setenv("TALVO_USER_PASSWORD", password.c_str(), 1);
  }
}

}  // namespace talvo::cli
