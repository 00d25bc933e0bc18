/*
 * Checks how connection settings are put together: built-in values first, then a file of key =
 * value lines, then environment variables, each source overriding the one before it key by key.
 * Parsing is tested on text in memory, loading with real files, modes and variables, which belong
 * to the whole process and so have to be undone after a test. Input that cannot be used goes into
 * Problems, and the value set before it stays. Later tests cover who may read a password kept in a
 * file, first with made-up accounts and then with the system's own, and the order in which
 * settings files are looked for.
 */
#include "component/connection_defaults.h"

#include <gmock/gmock.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

namespace {

using talvo::ParseConnectionDefaults;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

// Later tests compare with these same values to show that a rejected or absent setting changed
// nothing, so a new default port has to be changed there too.
TEST(ConnectionDefaults, BuiltInValuesCarryNoPassword) {
  const talvo::TConnectionDefaults d;
  EXPECT_EQ(d.ServerIP, "127.0.0.1");
  EXPECT_EQ(d.ServerPort, 9334);
  EXPECT_EQ(d.UserName, "admin");
  EXPECT_EQ(d.UserPassword, "");
}

TEST(ConnectionDefaults, FileSetsEachKeyAndSkipsCommentsAndBlanks) {
  const auto d = ParseConnectionDefaults(
      "# engine\n\n  ServerIP = 10.0.0.5 \r\nServerPort=2775\nUserName = op\nUserPassword = a b\n",
      "test.conf");
  EXPECT_EQ(d.ServerIP, "10.0.0.5");
  EXPECT_EQ(d.ServerPort, 2775);
  EXPECT_EQ(d.UserName, "op");
  EXPECT_EQ(d.UserPassword, "a b");
}

TEST(ConnectionDefaults, MissingKeysKeepTheirDefaults) {
  const auto d = ParseConnectionDefaults("UserName = x\n", "test.conf");
  EXPECT_EQ(d.ServerPort, 9334);
  EXPECT_EQ(d.ServerIP, "127.0.0.1");
}

TEST(ConnectionDefaults, BadLinesAreReportedByFileAndLineAndChangeNothing) {
  // clang-format off
  const struct {
    const char* text;
    const char* problem;
    const char* why;
  } rows[] = {
      {"ServerIP = x\nServerPort = 0\n", "test.conf:2: ServerPort must be a number from 1 to 65535", "port 0"},
      {"ServerPort = 65536\n",            "test.conf:1: ServerPort must be",                         "above the range"},
      {"ServerPort = 12a\n",              "test.conf:1: ServerPort must be",                         "not a number"},
      {"ServerPort = -1\n",               "test.conf:1: ServerPort must be",                         "negative"},
      {"Colour = crimson\n",              "test.conf:1: unknown setting",                            "unknown key"},
      {"\n\njust words\n",              "test.conf:3: expected 'key = value'",                     "no equals sign"},
      {"UserPassword: Hunter2=xyz\n",     "test.conf:1: unknown setting",                            "a mistyped password line"},
      {"UserPassword Hunter2\n",          "test.conf:1: expected 'key = value'",                     "a password line without '='"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const auto d = ParseConnectionDefaults(row.text, "test.conf");
    // Exactly one problem is required, and it is an ASSERT because the checks below index
    // Problems[0].
    ASSERT_THAT(d.Problems, ElementsAre(HasSubstr(row.problem)));
    EXPECT_THAT(d.Problems[0], HasSubstr("ignored"));
    EXPECT_EQ(d.ServerPort, 9334) << "a bad port keeps the built-in one";
    EXPECT_EQ(d.UserPassword, "");
    // The words come from different rows and all are looked for in each row, so a new row with a
    // telling value needs its word added here.
    for (const char* secret : {"Hunter2", "xyz", "words", "crimson"}) {
      EXPECT_THAT(d.Problems[0], Not(HasSubstr(secret))) << "nothing of the line is quoted";
    }
  }
}

TEST(ConnectionDefaults, TheTransportSectionIsCollectedWithWhereEachLineStands) {
  const auto d = ParseConnectionDefaults(
      "UserName = op\n[transport]\nwindow = 20\n# note\nenquire_link_ms=0\nnot an option\n"
      "[printer]\ncolour = red\n",
      "t.conf");
  EXPECT_EQ(d.UserName, "op");
  ASSERT_EQ(d.TransportOptions.size(), 2u);
  EXPECT_EQ(d.TransportOptions[0].Key, "window");
  EXPECT_EQ(d.TransportOptions[0].Value, "20");
  // The place is kept with the option so that an error found later can still name it: ApplyOption
  // takes the same file:line form as its last argument and puts it before its message.
  EXPECT_EQ(d.TransportOptions[0].Where, "t.conf:3");
  EXPECT_EQ(d.TransportOptions[1].Where, "t.conf:5");
  EXPECT_THAT(d.Problems, ElementsAre(HasSubstr("t.conf:6: expected 'key = value'"),
                                      HasSubstr("t.conf:7: unknown section")))
      << "the unknown section's lines are not reported one by one";
}

TEST(ConnectionDefaults, GoodLinesAroundABadOneStillApply) {
  const auto d =
      ParseConnectionDefaults("UserName = op\nServerPort = x\nServerIP = 10.1.1.1\n", "t.conf");
  EXPECT_EQ(d.UserName, "op");
  EXPECT_EQ(d.ServerIP, "10.1.1.1");
  EXPECT_EQ(d.ServerPort, 9334);
  EXPECT_THAT(d.Problems, ElementsAre(HasSubstr("t.conf:2:")));
}

// A defaults file and the variables, set for one test and restored after.
class DefaultsEnvironment : public ::testing::Test {
 protected:
  // Runs after a failed ASSERT or a skip as well, so one test's variables and file do not reach
  // the next. Removing a path that was never written is not an error, which the test without a
  // file of its own relies on.
  void TearDown() override {
    for (const char* v : {"TALVO_DEFAULTS_FILE", "TALVO_SERVER_IP", "TALVO_SERVER_PORT",
                          "TALVO_USER_NAME", "TALVO_USER_PASSWORD"}) {
      unsetenv(v);
    }
    std::filesystem::remove(path);
  }

  void writeFile(const std::string& text, std::filesystem::perms perms) {
    // The temporary stream is closed at the end of this statement, so the text is on disk before
    // the mode is set and the file is loaded. The mode is then set outright, whatever the umask
    // gave a new file. Tables call this again for the same path, which works without root because
    // each mode used includes owner write.
    std::ofstream(path) << text;
    std::filesystem::permissions(path, perms);
    setenv("TALVO_DEFAULTS_FILE", path.c_str(), 1);
  }

  // The process id keeps test programs running at the same time from writing each other's file.
  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("talvo-defaults-test-" + std::to_string(::getpid()) + ".conf");
};

// Mode 0600.
constexpr auto kOwnerOnly =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
// Mode 0644.
constexpr auto kWorldReadable =
    kOwnerOnly | std::filesystem::perms::group_read | std::filesystem::perms::others_read;

// Each value comes from a different mix of sources: the address from the file alone, the password
// from the variable over the file's, and the port from the variable over the built-in 9334.
TEST_F(DefaultsEnvironment, VariablesOverrideTheFileKeyByKey) {
  writeFile("ServerIP = 10.0.0.1\nUserPassword = from-file\n", kOwnerOnly);
  setenv("TALVO_USER_PASSWORD", "from-env", 1);
  setenv("TALVO_SERVER_PORT", "2776", 1);
  const auto d = talvo::LoadConnectionDefaults();
  EXPECT_EQ(d.ServerIP, "10.0.0.1");
  EXPECT_EQ(d.UserPassword, "from-env");
  EXPECT_EQ(d.ServerPort, 2776);
  EXPECT_THAT(d.Problems, IsEmpty());
}

// The file is applied before the variables, so a variable that cannot be used leaves 2775 from the
// file and not the built-in 9334. The message starts with the variable's name where a file problem
// has its file and line.
TEST_F(DefaultsEnvironment, ABadVariableIsReportedByNameAndIgnored) {
  writeFile("ServerPort = 2775\n", kOwnerOnly);
  setenv("TALVO_USER_PASSWORD", "from-env", 1);
  setenv("TALVO_SERVER_PORT", "abc", 1);
  const auto d = talvo::LoadConnectionDefaults();
  EXPECT_EQ(d.ServerPort, 2775) << "the file's port stays";
  ASSERT_THAT(d.Problems, ElementsAre(HasSubstr("TALVO_SERVER_PORT: ServerPort must be")));
  EXPECT_THAT(d.Problems[0], Not(HasSubstr("abc")));
  EXPECT_THAT(d.Problems[0], Not(HasSubstr("from-env"))) << "never shows a password";
}

// A file asked for by name is reported when it cannot be read, and loading still returns usable
// settings instead of throwing.
TEST_F(DefaultsEnvironment, ANamedFileThatCannotBeReadLeavesTheBuiltInSettings) {
  setenv("TALVO_DEFAULTS_FILE", "/nonexistent/talvo.conf", 1);
  const auto d = talvo::LoadConnectionDefaults();
  EXPECT_EQ(d.ServerPort, 9334);
  EXPECT_EQ(d.UserPassword, "");
  EXPECT_THAT(d.Problems, ElementsAre(HasSubstr("/nonexistent/talvo.conf: cannot read")));
}

// Two things have to come together for a report: a password in the file and a mode that lets
// others read it. The second row is mode 0604, so the bit for others counts even when the group
// has none.
TEST_F(DefaultsEnvironment, APasswordOthersMayReadIsReported) {
  const struct {
    const char* text;
    std::filesystem::perms perms;
    bool reported;
    const char* why;
  } rows[] = {
      {"UserPassword = s3cret\n", kWorldReadable, true, "password, readable by all"},
      {"UserPassword = s3cret\n", kOwnerOnly | std::filesystem::perms::others_read, true,
       "password, readable by others but not the group"},
      {"UserPassword = s3cret\n", kOwnerOnly, false, "password, owner only"},
      {"ServerPort = 2775\n", kWorldReadable, false, "no password in the file"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    writeFile(row.text, row.perms);
    const auto d = talvo::LoadConnectionDefaults();
    if (row.reported) {
      ASSERT_THAT(d.Problems, ElementsAre(HasSubstr("readable by its owner only")));
      EXPECT_THAT(d.Problems[0], HasSubstr(path.string()));
      EXPECT_THAT(d.Problems[0], Not(HasSubstr("s3cret")));
      EXPECT_EQ(d.UserPassword, "s3cret") << "still used: the warning is not a refusal";
    } else {
      EXPECT_THAT(d.Problems, IsEmpty());
    }
  }
}

// A settings file a service reads (root:talvo 0640) may be read by its
// group unless that group is a catch-all: users, or one a login account
// other than the owner and the one running the program is in.
TEST(GroupReaders, AGroupIsACatchAllWhenALoginAccountBesidesOursIsInIt) {
  // Fixed accounts keep the rule apart from whatever the machine has. Their uids lie on both sides
  // of the usual 1000: talvo at 998 and legacy at 600 are below it, alice at 1000 is the first on
  // the login side.
  const std::vector<talvo::TAccount> accounts = {
      {"root", 0, 0},     {"talvo", 998, 998},   {"postgres", 101, 104},   {"alice", 1000, 1000},
      {"bob", 1001, 100}, {"carol", 1002, 1002}, {"nobody", 65534, 65534}, {"legacy", 600, 600},
  };
  // clang-format off
  const struct {
    // Name, gid and listed members. An account can be in a group in two ways, listed as a member
    // or with the group as its primary one, and the rows try both. Name users or gid 100 is enough
    // by itself, whoever is in the group. A listed name with no account, such as ghost, is
    // reported and not passed over, as it has no uid to judge it by.
    talvo::TGroup group;
    // The uids of owner and running are excused: alice, uid 1000, listed in talvo is reported with
    // 0 and 0, but not once either of them is 1000. Any other account counts from uidMin up, so
    // legacy at 600 counts under 500 and not under 1000. Root is excused even at 0.
    std::uint32_t owner, running, uidMin;
    const char* reason;  // what it says; empty: not a catch-all
    const char* why;
  } rows[] = {
      {{"talvo", 998, {"talvo"}},            0,    0,    1000, "",                                      "root:talvo 0640 read by root under sudo"},
      {{"talvo", 998, {}},                   0,    998,  1000, "",                                      "read by the service, whose primary group it is"},
      {{"ssl-cert", 103, {"postgres"}},      0,    0,    1000, "",                                      "a system account listed"},
      {{"root", 0, {}},                      0,    1000, 1000, "",                                      "root's own group"},
      {{"root", 0, {"root"}},                1000, 1000, 0,    "",                                      "root never counts, whatever UID_MIN says"},
      {{"users", 100, {}},                   0,    0,    1000, "its group users is every user's",       "users"},
      {{"users", 1500, {}},                  0,    0,    1000, "its group users is every user's",       "users, by name"},
      {{"staff", 100, {}},                   0,    0,    1000, "its group staff is every user's",       "gid 100, by number"},
      {{"talvo", 998, {"talvo", "alice"}},   0,    0,    1000, "its group talvo may read it, and the login account alice, uid 1000, is in it",
                                                                                                        "a login account listed"},
      {{"talvo", 998, {"alice"}},            1000, 0,    1000, "",                                      "the owner listed"},
      {{"talvo", 998, {"alice"}},            0,    1000, 1000, "",                                      "the one running it listed"},
      {{"carol", 1002, {}},                  0,    0,    1000, "its group carol may read it, and it is the primary group of the login account carol, uid 1002, too",
                                                                                                        "a login account's primary group"},
      {{"carol", 1002, {}},                  1002, 0,    1000, "",                                      "the owner's primary group"},
      {{"nogroup", 65534, {}},               0,    0,    1000, "the login account nobody, uid 65534,",  "every uid from UID_MIN up is a login account's"},
      {{"legacy", 600, {}},                  0,    0,    1000, "",                                      "uid 600 is a system account's by default"},
      {{"legacy", 600, {}},                  0,    0,    500,  "the login account legacy, uid 600,",    "but a login account's when UID_MIN is 500"},
      {{"talvo", 998, {"ghost"}},            0,    0,    1000, "its group talvo may read it, and ghost, an account not known, is in it",
                                                                                                        "a member no account has"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string why =
        talvo::WhyAGroupIsACatchAll(row.group, accounts, row.owner, row.running, row.uidMin);
    // An empty reason needs an exact comparison, because HasSubstr with an empty string matches
    // any text.
    if (*row.reason == '\0') {
      EXPECT_EQ(why, "");
    } else {
      EXPECT_THAT(why, HasSubstr(row.reason));
    }
  }
}

TEST(GroupReaders, LoginAccountsStartAtTheSystemsUidMin) {
  // The function takes the text and not a path, so the system's own settings play no part. The key
  // has to match whole, so SUB_UID_MIN is not taken for UID_MIN. A missing, commented out or
  // unreadable number gives 1000, and a comment after the number is ignored.
  const struct {
    const char* loginDefs;
    std::uint32_t uidMin;
  } rows[] = {
      {"UID_MIN\t\t\t 1000\nUID_MAX 60000\n", 1000},
      {"# comment\nSUB_UID_MIN 100000\nUID_MIN 500\n", 500},
      {"#UID_MIN 500\n", 1000},
      {"UID_MIN 500 # local accounts\n", 500},
      {"UID_MIN abc\n", 1000},
      {"UID_MIN\n", 1000},
      {"", 1000},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.loginDefs);
    EXPECT_EQ(talvo::LoginUidMin(row.loginDefs), row.uidMin);
  }
}

// The same rule on this system's own groups and accounts: rows whose group
// it lacks are left out. Handing a file to a group takes root, who runs the
// test as an operator runs talvo-sms under sudo.
TEST_F(DefaultsEnvironment, AGroupMayReadAPasswordUnlessItIsACatchAll) {
  if (::geteuid() != 0) GTEST_SKIP() << "chown to another group takes root";
  // Mode 0640: others have no access, so only the choice of group can decide the outcome.
  const auto groupReadable = kOwnerOnly | std::filesystem::perms::group_read;
  // A login account's primary group, if the system has a login account.
  std::string login, loginGroup;
  ::setpwent();
  // Takes the first account with a uid from 1000 to 59999 whose primary group exists. If there is
  // none, both strings stay empty and the last row below is left out.
  while (const passwd* user = ::getpwent()) {
    const group* g = ::getgrgid(user->pw_gid);
    if (user->pw_uid >= 1000 && user->pw_uid < 60000 && g) {
      // The names are copied because the lookup functions return pointers to storage that a later
      // lookup may overwrite.
      login = user->pw_name;
      loginGroup = g->gr_name;
      break;
    }
  }
  ::endpwent();
  const struct {
    std::string group;   // by name; the file's owner is root
    std::string reason;  // what the problem says; empty: none
    const char* why;
  } rows[] = {
      {"root", "", "root's own group, with no one else in it"},
      {"users", "its group users is every user's", "the catch-all group"},
      {"ssl-cert", "", "a group that lists a service's account (postgres)"},
      {"redis", "", "a service's primary group, read by root under sudo"},
      {loginGroup, "the login account " + login, "a login account's primary group"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // The empty name stands for no login account found, so it is not looked up.
    const group* g = row.group.empty() ? nullptr : ::getgrnam(row.group.c_str());
    if (!g) continue;
    writeFile("UserPassword = s3cret\n", groupReadable);
    // Rewriting the file keeps the group the row before gave it, so the group is set again each
    // time. The gid is read from g before loading, since a group lookup made meanwhile may reuse
    // what g points to.
    ASSERT_EQ(::chown(path.c_str(), 0, g->gr_gid), 0);
    const auto d = talvo::LoadConnectionDefaults();
    if (row.reason.empty()) {
      EXPECT_THAT(d.Problems, IsEmpty());
      continue;
    }
    ASSERT_THAT(d.Problems, ElementsAre(HasSubstr(row.reason)));
    EXPECT_THAT(d.Problems[0], HasSubstr("(chmod 640)"));
  }
  // The service itself, running as the user whose group it is, reads it.
  const passwd* service = ::getpwnam("redis");
  if (!service) return;
  writeFile("UserPassword = s3cret\n", groupReadable);
  ASSERT_EQ(::chown(path.c_str(), 0, service->pw_gid), 0);
  // Giving up root cannot be taken back, so a child does it and the test itself stays root.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group has to change first: after setuid to an ordinary user the process may no longer
    // set its group. The child ends with 2 when it could not switch, 1 when the file is complained
    // about and 0 when it is not. It uses _exit so that it does not run the test program's own
    // exit handlers.
    const bool set = ::setgid(service->pw_gid) == 0 && ::setuid(service->pw_uid) == 0;
    ::_exit(!set ? 2 : talvo::WhyOthersMayRead(path.string()).empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the service's own group, read by the service";
}

// Relies on no variable naming a file and on no user or system settings file being there, as
// either would be read before the one beside the program.
TEST(ConnectionDefaults, ShippedFileBesideTheProgramHoldsTheEngineLoginForItsOwnerOnly) {
  const auto d = talvo::LoadConnectionDefaults();
  EXPECT_EQ(d.UserName, "admin");
  EXPECT_EQ(d.UserPassword, "tkw586");
  EXPECT_THAT(d.Problems, IsEmpty()) << "the build installs it readable by its owner only";
}

// The settings are looked for where users keep them: a file named by a
// variable alone; else the user's, the system's, then the build tree's.
TEST(SettingsLookup, TheFirstFileThatExistsInOrderIsRead) {
  const auto home =
      std::filesystem::temp_directory_path() / ("talvo-lookup-" + std::to_string(::getpid()));
  const auto xdg = home / "xdg";
  std::filesystem::create_directories(xdg / "talvo");
  std::filesystem::create_directories(home / ".config" / "talvo");
  // Each file holds a port of its own, so the port loaded tells which file was read.
  std::ofstream(xdg / "talvo" / "talvo.conf") << "ServerPort = 1001\n";
  std::ofstream(home / ".config" / "talvo" / "talvo.conf") << "ServerPort = 1002\n";
  std::ofstream(home / "named.conf") << "ServerPort = 1003\n";
  const struct {
    const char* why;
    std::vector<std::pair<const char*, std::string>> environment;
    // The places tried, in order, the last being the file read. The row with a relative
    // XDG_CONFIG_HOME expects only the path under HOME: the relative one is not even tried.
    std::vector<std::string> looked;
    std::int32_t port;
  } rows[] = {
      {"TALVO_CONFIG names the one file",
       {{"TALVO_CONFIG", (home / "named.conf").string()}},
       {(home / "named.conf").string()},
       1003},
      {"the older name still does",
       {{"TALVO_DEFAULTS_FILE", (home / "named.conf").string()}},
       {(home / "named.conf").string()},
       1003},
      {"XDG_CONFIG_HOME first",
       {{"XDG_CONFIG_HOME", xdg.string()}},
       {(xdg / "talvo/talvo.conf").string()},
       1001},
      {"else ~/.config",
       {{"HOME", home.string()}},
       {(home / ".config/talvo/talvo.conf").string()},
       1002},
      {"a relative XDG_CONFIG_HOME is not used",
       {{"XDG_CONFIG_HOME", "relative"}, {"HOME", home.string()}},
       {(home / ".config/talvo/talvo.conf").string()},
       1002},
  };
  const char* kept[] = {"HOME", "XDG_CONFIG_HOME", "TALVO_CONFIG", "TALVO_DEFAULTS_FILE"};
  // An optional tells a variable that was not set from one set to nothing. The value is copied
  // because changing the environment may invalidate the pointer from getenv.
  std::vector<std::optional<std::string>> saved;
  for (const char* v : kept) {
    const char* value = std::getenv(v);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // Everything is cleared before each row, so that a variable of the row before, which might
    // rank higher, cannot decide this one.
    for (const char* v : kept) unsetenv(v);
    for (const auto& [variable, value] : row.environment) setenv(variable, value.c_str(), 1);
    const auto d = talvo::LoadConnectionDefaults();
    // Holds only while TALVO_SERVER_PORT is not set, since that variable would override the port
    // of any file.
    EXPECT_EQ(d.ServerPort, row.port);
    EXPECT_EQ(d.Looked, row.looked) << "the first that exists ends the search";
    EXPECT_EQ(d.Source.string(), row.looked.back());
  }
  for (const char* v : kept) unsetenv(v);
  // This home has no settings, so the search runs through to its end, provided the machine has no
  // /etc/talvo/talvo.conf to stop it.
  setenv("HOME", (home / "nobody").string().c_str(), 1);
  const auto none = talvo::LoadConnectionDefaults();
  // Only the first place and the last two are fixed here; others may lie between them.
  ASSERT_GE(none.Looked.size(), 3u);
  EXPECT_EQ(none.Looked.front(), (home / "nobody/.config/talvo/talvo.conf").string());
  EXPECT_EQ(none.Looked[none.Looked.size() - 2], "/etc/talvo/talvo.conf");
  EXPECT_THAT(none.Looked.back(), ::testing::EndsWith("/talvo-defaults.conf"))
      << "beside the program";
  for (std::size_t i = 0; i < std::size(kept); ++i) {
    if (saved[i])
      setenv(kept[i], saved[i]->c_str(), 1);
    else
      unsetenv(kept[i]);
  }
  std::filesystem::remove_all(home);
}

}  // namespace
