/*
 * Builds the connection settings in layers: built-in values first, then one settings file, then
 * environment variables, each written over the last. LoadConnectionDefaults drives this, walking
 * the places in order, handing the first file that opens to ParseConnectionDefaults and sending
 * the variables through the same apply step as the file's lines. A single TConnectionDefaults
 * value travels through it all, so a rejected line or variable adds a sentence to Problems while
 * the settings gathered so far stay. The other half works out from file modes, owners and the
 * account databases who else may read or change a file, and answers with a reason, or with an
 * empty string when it finds none.
 */
#include "component/connection_defaults.h"

#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace talvo {
namespace {

constexpr const char* kFileName = "talvo-defaults.conf";  // beside the program

// The variable that names the file, when one does.
const char* namingVariable() {
  // The order is the precedence: TALVO_CONFIG wins when both are set. A variable set to empty text
  // counts as unset, so the search goes on to the next one.
  for (const char* variable : {"TALVO_CONFIG", "TALVO_DEFAULTS_FILE"}) {
    if (const char* named = std::getenv(variable); named && *named) return variable;
  }
  return nullptr;
}

// The result is a view into the caller's text, valid only as long as that text. Stripping "\r"
// lets files with CRLF line ends parse like any other.
std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

// Writes port only on success, so a rejected value leaves the earlier port standing. Signs and
// inner spaces are refused; leading zeros are not: "00080" gives 80.
bool parsePort(std::string_view value, std::int32_t& port) {
  std::int32_t parsed = 0;
  // Five digits hold the largest port and keep parsed at 99999 or less, so the multiplication
  // below cannot overflow.
  if (value.empty() || value.size() > 5) return false;
  for (const char c : value) {
    if (c < '0' || c > '9') return false;
    parsed = parsed * 10 + (c - '0');
  }
  if (parsed < 1 || parsed > 65535) return false;
  port = parsed;
  return true;
}

// Applies one setting, or says why it cannot be applied (empty when it
// was). The reason never quotes the key or the value.
std::string apply(TConnectionDefaults& d, std::string_view key, std::string_view value) {
  if (key == "ServerIP") {
    d.ServerIP = value;
  } else if (key == "ServerPort") {
    if (!parsePort(value, d.ServerPort)) return "ServerPort must be a number from 1 to 65535";
  } else if (key == "UserName") {
    d.UserName = value;
  } else if (key == "UserPassword") {
    d.UserPassword = value;
  } else {
    return "unknown setting (the keys are ServerIP, ServerPort, UserName and UserPassword)";
  }
  return {};
}

std::filesystem::path programFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

// Root's files are the system's, which every user trusts anyway.
bool trustedOwner(uid_t owner) { return owner == 0 || owner == ::geteuid(); }

// A user's private group (named as the user, with no other member), as
// systems with a umask of 002 give each user: writable by it is by the user
// alone.
bool privateGroup(gid_t gid, uid_t owner) {
  // The passwd and group calls keep their results in separate storage, so both pointers can be
  // used together.
  const passwd* user = ::getpwuid(owner);
  const group* g = ::getgrgid(gid);
  // An owner or group missing from the databases counts as not private. For owner ann with primary
  // group ann, an empty member list or one naming just ann passes; adding bob fails.
  if (!user || !g || user->pw_gid != gid || std::string(user->pw_name) != g->gr_name) return false;
  for (char** member = g->gr_mem; *member; ++member) {
    if (std::string(*member) != user->pw_name) return false;
  }
  return true;
}

// Debian's group of every user.
constexpr std::uint32_t kUsersGroup = 100;

// When the file cannot be opened the text stays empty, and LoginUidMin then gives its default.
std::uint32_t systemUidMin() {
  std::ifstream file("/etc/login.defs");
  std::ostringstream text;
  text << file.rdbuf();
  return LoginUidMin(text.str());
}

// The system's accounts, with those the group lists by name that a listing
// of every account leaves out (a directory may not list all of them).
std::vector<TAccount> accountsOf(const group& g) {
  std::vector<TAccount> accounts;
  ::setpwent();
  // Each entry is copied at once, because the next call may reuse the storage user points to.
  while (const passwd* user = ::getpwent()) {
    accounts.push_back({user->pw_name, user->pw_uid, user->pw_gid});
  }
  ::endpwent();
  for (char** member = g.gr_mem; *member; ++member) {
    const bool listed = std::any_of(accounts.begin(), accounts.end(),
                                    [&](const TAccount& a) { return a.Name == *member; });
    // The lookup is skipped for a name already listed, so no account is added twice. A name that
    // this lookup does not find either stays out, and WhyAGroupIsACatchAll reports it as not
    // known.
    if (const passwd* user = listed ? nullptr : ::getpwnam(*member)) {
      accounts.push_back({user->pw_name, user->pw_uid, user->pw_gid});
    }
  }
  return accounts;
}

std::string whyTheGroupMayNotRead(gid_t gid, uid_t owner) {
  const group* g = ::getgrgid(gid);
  if (!g) return "its group " + std::to_string(gid) + " may read it, and no such group is known";
  // Copies the group into plain data, so that the decision itself is made by a function that does
  // not touch the system's databases.
  TGroup readers{g->gr_name, g->gr_gid, {}};
  for (char** member = g->gr_mem; *member; ++member) readers.Members.emplace_back(*member);
  return WhyAGroupIsACatchAll(readers, accountsOf(*g), owner, ::geteuid(), systemUidMin());
}

}  // namespace

TConnectionDefaults ParseConnectionDefaults(std::string_view text, const std::string& source,
                                            TConnectionDefaults defaults) {
  // Lines before any header are connection settings. No header leads back to that section, so
  // those keys must come first; a later "[transport]" does resume the transport options after an
  // unknown section.
  enum class Section { Connection, Transport, Unknown } section = Section::Connection;
  int lineNumber = 0;
  while (!text.empty()) {
    // Counted before blank lines and comments are skipped, so the number matches what an editor
    // shows.
    ++lineNumber;
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    // A last line without a newline leaves text empty, which ends the loop after that line is
    // handled.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = trim(line);
    // "#" starts a comment only as the first character after trimming. Elsewhere it belongs to the
    // line: "UserPassword = a#b" sets "a#b".
    if (line.empty() || line.front() == '#') continue;
    const std::string where = source + ":" + std::to_string(lineNumber);
    if (line.front() == '[') {
      if (line == "[transport]") {
        section = Section::Transport;
      } else {
        section = Section::Unknown;
        defaults.Problems.push_back(where +
                                    ": unknown section (the one section is [transport]); its "
                                    "lines are ignored");
      }
      continue;
    }
    // Lines under an unknown header are dropped silently, since the header has already been
    // reported once.
    if (section == Section::Unknown) continue;
    // The first "=" splits the line, so a value may contain more of them: "UserPassword = a=b"
    // sets "a=b". An empty value is applied too, and clears a text setting.
    const auto eq = line.find('=');
    std::string why;
    if (eq == std::string_view::npos) {
      why = "expected 'key = value'";
    } else if (section == Section::Transport) {
      // Options are kept unchecked, in file order and with repeats; where lets a later complaint
      // point at the line.
      defaults.TransportOptions.push_back(
          {std::string(trim(line.substr(0, eq))), std::string(trim(line.substr(eq + 1))), where});
    } else {
      why = apply(defaults, trim(line.substr(0, eq)), trim(line.substr(eq + 1)));
    }
    if (!why.empty()) defaults.Problems.push_back(where + ": " + why + "; the line is ignored");
  }
  return defaults;
}

std::vector<std::filesystem::path> ConnectionDefaultsPlaces() {
  // The single place means no fallback: if the named file cannot be opened, the usual places are
  // not tried.
  if (const char* variable = namingVariable()) return {std::getenv(variable)};
  std::vector<std::filesystem::path> places;
  // A relative XDG_CONFIG_HOME is ignored and HOME is used instead. An absolute one rules HOME
  // out, even if it holds no settings file.
  if (const char* config = std::getenv("XDG_CONFIG_HOME"); config && *config == '/') {
    places.push_back(std::filesystem::path(config) / "talvo" / "talvo.conf");
  } else if (const char* home = std::getenv("HOME"); home && *home == '/') {
    places.push_back(std::filesystem::path(home) / ".config" / "talvo" / "talvo.conf");
  }
  // An install under another prefix keeps its own; a package's is in /etc.
  if (std::string_view(TALVO_SYSCONF_DIR) != "/etc") {
    places.push_back(std::filesystem::path(TALVO_SYSCONF_DIR) / "talvo" / "talvo.conf");
  }
  places.push_back("/etc/talvo/talvo.conf");
  places.push_back(programFolder() / kFileName);
  return places;
}

std::string SettingsOrigin(const TConnectionDefaults& defaults) {
  if (!defaults.Source.empty()) return "the settings came from " + defaults.Source.string();
  std::string looked;
  for (std::size_t i = 0; i < defaults.Looked.size(); ++i) {
    // Three places read "a, b and c": the comma goes before the second, " and " before the last.
    if (i > 0) looked += i + 1 == defaults.Looked.size() ? " and " : ", ";
    looked += defaults.Looked[i];
  }
  return "no settings file was found (looked for " + looked + "): the built-in settings are used";
}

TConnectionDefaults LoadConnectionDefaults() {
  TConnectionDefaults defaults;
  const char* variable = namingVariable();
  for (const auto& path : ConnectionDefaultsPlaces()) {
    // Recorded before the attempt to open, so Looked also contains the file that was finally read.
    defaults.Looked.push_back(path.string());
    std::ifstream file(path);
    if (!file) continue;
    std::ostringstream text;
    text << file.rdbuf();
    // Moving defaults in and taking the result back keeps the Looked entries gathered so far.
    defaults = ParseConnectionDefaults(text.str(), path.string(), std::move(defaults));
    defaults.Source = path;
    // This runs before the environment is applied, so UserPassword can be non-empty here only if
    // the file set it. A password from TALVO_USER_PASSWORD never raises this problem.
    if (const std::string why = defaults.UserPassword.empty() ? "" : WhyOthersMayRead(path);
        !why.empty()) {
      defaults.Problems.push_back(path.string() + " holds a password that other users may read (" +
                                  why +
                                  "): make it readable by its owner only (chmod 600), or by "
                                  "its owner and the service's own group (chmod 640)");
    }
    // Files are not merged: the first one that opens is the only one read, even if it sets just
    // one key.
    break;
  }
  if (variable && defaults.Source.empty()) {
    // A naming variable yields exactly one place, so front() exists and is the named file.
    defaults.Problems.push_back(defaults.Looked.front() +
                                ": cannot read the settings file named by " + variable +
                                "; the built-in settings are used");
  }
  static constexpr struct {
    const char* variable;
    const char* key;
  } kOverrides[] = {{"TALVO_SERVER_IP", "ServerIP"},
                    {"TALVO_SERVER_PORT", "ServerPort"},
                    {"TALVO_USER_NAME", "UserName"},
                    {"TALVO_USER_PASSWORD", "UserPassword"}};
  for (const auto& o : kOverrides) {
    const char* value = std::getenv(o.variable);
    // A variable set to empty text still counts: an empty TALVO_USER_NAME clears the name, while
    // an empty TALVO_SERVER_PORT is reported and the port stays.
    if (!value) continue;
    if (std::string why = apply(defaults, o.key, value); !why.empty()) {
      defaults.Problems.push_back(std::string(o.variable) + ": " + why +
                                  "; the variable is ignored");
    }
  }
  return defaults;
}

// Checks run from the file to its folder and the first reason found is returned. Mode 0664 passes
// the group check if the group is the owner's private one; 0666 stops at the first check.
std::string WhyOthersMayChange(const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return {};
  if (file.st_mode & S_IWOTH) return "every user may write it";
  if ((file.st_mode & S_IWGRP) && !privateGroup(file.st_gid, file.st_uid)) {
    return "its group may write it";
  }
  if (!trustedOwner(file.st_uid)) return "it belongs to another user";
  // Made absolute first because a bare file name has an empty parent path, which stat could not
  // look up.
  const std::string folder = std::filesystem::absolute(path).parent_path().string();
  struct stat dir {};
  if (::stat(folder.c_str(), &dir) != 0) return {};
  // With the sticky bit (as /tmp has) only a file's owner may remove it.
  const bool sticky = dir.st_mode & S_ISVTX;
  if (!sticky && (dir.st_mode & S_IWOTH)) return "every user may replace it in " + folder;
  if (!sticky && (dir.st_mode & S_IWGRP) && !privateGroup(dir.st_gid, dir.st_uid)) {
    return "the group of " + folder + " may replace it";
  }
  // Checked whether or not the sticky bit is set, as that bit does not stop a folder's owner from
  // removing files in it.
  if (!trustedOwner(dir.st_uid)) return folder + " belongs to another user";
  return {};
}

std::string WhyOthersMayRead(const std::string& path) {
  struct stat file {};
  if (::stat(path.c_str(), &file) != 0) return {};
  if (file.st_mode & S_IROTH) return "every user may read it";
  // Mode 0600 skips this and gives no reason, 0640 is decided by who is in the group, and 0644 has
  // already returned above.
  if (file.st_mode & S_IRGRP) return whyTheGroupMayNotRead(file.st_gid, file.st_uid);
  return {};
}

// With uidMin 1000, a member with uid 998 is passed over as a system account, while one with uid
// 1001 gives a reason unless that is the owner or the running user.
std::string WhyAGroupIsACatchAll(const TGroup& group, const std::vector<TAccount>& accounts,
                                 std::uint32_t owner, std::uint32_t running, std::uint32_t uidMin) {
  if (group.Gid == kUsersGroup || group.Name == "users") {
    return "its group " + group.Name + " is every user's";
  }
  const std::string may = "its group " + group.Name + " may read it, and ";
  // Root, the owner and the one running the program may read it anyway.
  auto someoneElse = [&](const TAccount& a) {
    // Root is excluded by name of its uid because a uidMin of 0 would otherwise let it through the
    // first test.
    return a.Uid >= uidMin && a.Uid != 0 && a.Uid != owner && a.Uid != running;
  };
  // Said inside parentheses: the uid goes between commas.
  auto named = [](const TAccount& a) {
    return "the login account " + a.Name + ", uid " + std::to_string(a.Uid) + ",";
  };
  for (const auto& member : group.Members) {
    const auto account = std::find_if(accounts.begin(), accounts.end(),
                                      [&](const TAccount& a) { return a.Name == member; });
    // Without an account there is no uid to judge, so the name is reported rather than skipped.
    if (account == accounts.end()) return may + member + ", an account not known, is in it";
    if (someoneElse(*account)) return may + named(*account) + " is in it";
  }
  // Accounts whose primary group it is are in it without being listed.
  for (const auto& account : accounts) {
    if (account.Gid == group.Gid && someoneElse(account)) {
      return may + "it is the primary group of " + named(account) + " too";
    }
  }
  return {};
}

// The first usable UID_MIN line decides. "UID_MIN 500 # note" gives 500; a commented-out "#UID_MIN
// 500" has a different first word and is skipped.
std::uint32_t LoginUidMin(std::string_view loginDefs) {
  constexpr std::uint32_t kDefault = 1000;
  std::istringstream lines{std::string(loginDefs)};
  std::string line;
  while (std::getline(lines, line)) {
    std::istringstream words(line);
    std::string key, value, rest;
    // A third word that does not start with "#" makes the line unusable, and the search moves on
    // to later lines.
    if (!(words >> key >> value) || key != "UID_MIN" || (words >> rest && rest.front() != '#')) {
      continue;
    }
    // At most nine digits, so the largest value, 999999999, fits the result and stoul cannot
    // throw. A malformed value ends the search with the default.
    if (value.empty() || value.size() > 9 ||
        value.find_first_not_of("0123456789") != std::string::npos) {
      return kDefault;
    }
    return static_cast<std::uint32_t>(std::stoul(value));
  }
  return kDefault;
}

}  // namespace talvo
