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
// password while other users may read it (WhyOthersMayRead) is a problem
// too.
TConnectionDefaults LoadConnectionDefaults();

// Whether a file that holds or steers a secret (the settings file, which
// names the engine the password goes to; a password file) is kept as it
// should be: others who may change it may send the password elsewhere,
// others who may read it have it. The one place these rules are.
//
// Why users other than the file's owner (the user running the program, or
// root) may change path: it is writable by its group (unless that is the
// owner's private group) or by others, it is owned by another user, or its
// folder lets others replace it (writable by them without the sticky bit,
// or owned by another user). Empty when none may, or when path cannot be
// looked at.
std::string WhyOthersMayChange(const std::string& path);
// Why users other than the file's owner, root and the user running the
// program may read path: it is readable by every user, or by a group that
// is a catch-all (WhyAGroupIsACatchAll). A service's group may read it
// (0640, root:talvo for a service that runs as talvo, read by talvo or by
// root under sudo). Empty when no one else may.
std::string WhyOthersMayRead(const std::string& path);

// An account, and a group with the names listed as its members, as the
// system's databases give them.
struct TAccount {
  std::string Name;
  std::uint32_t Uid = 0;
  std::uint32_t Gid = 0;  // its primary group
};
struct TGroup {
  std::string Name;
  std::uint32_t Gid = 0;
  std::vector<std::string> Members;
};

// Why a group that may read a file of owner's is a catch-all: it is users
// (gid 100), or a login account (uid of at least uidMin) other than the
// owner and the user running the program is in it, listed or by having it
// as primary group; a listed name no account has counts as one. System
// accounts (a service's user) may be in it. Empty when it is not.
std::string WhyAGroupIsACatchAll(const TGroup& group, const std::vector<TAccount>& accounts,
                                 std::uint32_t owner, std::uint32_t running, std::uint32_t uidMin);

// The least uid of a login account, as /etc/login.defs' text sets UID_MIN;
// 1000 when it does not.
std::uint32_t LoginUidMin(std::string_view loginDefs);

}  // namespace talvo
