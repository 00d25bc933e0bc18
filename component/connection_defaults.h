#pragma once

// Where the connection settings of a new component come from.
//
// The settings file (key = value lines, "#" starts a comment) is the one
// named by TALVO_CONFIG (or, its older name, TALVO_DEFAULTS_FILE); else the
// first that exists of $XDG_CONFIG_HOME/talvo/talvo.conf (~/.config when
// unset), PREFIX/etc/talvo/talvo.conf for an install under another prefix
// than /usr, /etc/talvo/talvo.conf (the package's), and talvo-defaults.conf
// beside the running program (the build tree's).
// Its keys, each optional:
//   ServerIP      text, default "127.0.0.1"
//   ServerPort    1..65535, default 9334
//   UserName      text, default "admin"
//   UserPassword  text, default empty (the shipped file sets the engine's)
// The environment variables TALVO_SERVER_IP, TALVO_SERVER_PORT,
// TALVO_USER_NAME and TALVO_USER_PASSWORD override the file, key by key.
// After a line "[transport]" the lines are the transport library's options
// (key = value, as in TALVO_SMPP_OPTIONS); the library validates them.
//
// Reading never fails: what cannot be used is left at its previous value and
// described in Problems, for the component to report when it is activated.

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace talvo {

// One line of the [transport] section, with where it stands.
struct TTransportOption {
  std::string Key;
  std::string Value;
  std::string Where;  // "file:line"
};

struct TConnectionDefaults {
  std::string ServerIP = "127.0.0.1";
  std::int32_t ServerPort = 9334;
  std::string UserName = "admin";
  std::string UserPassword;
  std::vector<TTransportOption> TransportOptions;
  // The file read, or none; and where the settings were looked for, in
  // order, for a user whose login fails to be told.
  std::filesystem::path Source;
  std::vector<std::string> Looked;
  // One sentence per line or variable that was not used, naming the file and
  // line or the variable. None quotes the line: any part of it may be a
  // password.
  std::vector<std::string> Problems;
};

// Reads the defaults file's text over defaults; source names it in problems.
TConnectionDefaults ParseConnectionDefaults(std::string_view text, const std::string& source,
                                            TConnectionDefaults defaults = {});

// Where the settings file is looked for now, in order; a file named by a
// variable is the one place.
std::vector<std::filesystem::path> ConnectionDefaultsPlaces();

// Where the settings came from, in a sentence: the file read, or where no
// file was found.
std::string SettingsOrigin(const TConnectionDefaults& defaults);

// Reads the file that applies now and the environment. A file that sets a
// password while other users may read it is a problem too.
TConnectionDefaults LoadConnectionDefaults();

}  // namespace talvo
