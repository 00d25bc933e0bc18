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
    ASSERT_THAT(d.Problems, ElementsAre(HasSubstr(row.problem)));
    EXPECT_THAT(d.Problems[0], HasSubstr("ignored"));
    EXPECT_EQ(d.ServerPort, 9334) << "a bad port keeps the built-in one";
    EXPECT_EQ(d.UserPassword, "");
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
  void TearDown() override {
    for (const char* v : {"TALVO_DEFAULTS_FILE", "TALVO_SERVER_IP", "TALVO_SERVER_PORT",
                          "TALVO_USER_NAME", "TALVO_USER_PASSWORD"}) {
      unsetenv(v);
    }
    std::filesystem::remove(path);
  }

  void writeFile(const std::string& text, std::filesystem::perms perms) {
    std::ofstream(path) << text;
    std::filesystem::permissions(path, perms);
    setenv("TALVO_DEFAULTS_FILE", path.c_str(), 1);
  }

  const std::filesystem::path path =
      std::filesystem::temp_directory_path() /
      ("talvo-defaults-test-" + std::to_string(::getpid()) + ".conf");
};

constexpr auto kOwnerOnly =
    std::filesystem::perms::owner_read | std::filesystem::perms::owner_write;
constexpr auto kWorldReadable =
    kOwnerOnly | std::filesystem::perms::group_read | std::filesystem::perms::others_read;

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

TEST_F(DefaultsEnvironment, ANamedFileThatCannotBeReadLeavesTheBuiltInSettings) {
  setenv("TALVO_DEFAULTS_FILE", "/nonexistent/talvo.conf", 1);
  const auto d = talvo::LoadConnectionDefaults();
  EXPECT_EQ(d.ServerPort, 9334);
  EXPECT_EQ(d.UserPassword, "");
  EXPECT_THAT(d.Problems, ElementsAre(HasSubstr("/nonexistent/talvo.conf: cannot read")));
}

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
// group when that group is the service's own: not the catch-all users, and
// with no one in it but root, the owner and the user running the program.
// Which groups there are is the system's: rows whose group it lacks are
// left out. Handing a file to a group takes root.
TEST_F(DefaultsEnvironment, AGroupMayReadAPasswordWhenItIsTheServicesOwn) {
  if (::geteuid() != 0) GTEST_SKIP() << "chown to another group takes root";
  const auto groupReadable = kOwnerOnly | std::filesystem::perms::group_read;
  const struct {
    const char* group;   // by name; the file's owner is root
    const char* reason;  // what the problem says; empty: none
    const char* why;
  } rows[] = {
      {"root", "", "root's own group, with no one else in it"},
      {"users", "its group users is every user's", "the catch-all group"},
      {"ssl-cert", "and postgres is in it", "a group that lists another member"},
      {"redis", "it is redis's group", "another user's primary group"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const group* g = ::getgrnam(row.group);
    if (!g) continue;
    writeFile("UserPassword = s3cret\n", groupReadable);
    ASSERT_EQ(::chown(path.c_str(), 0, g->gr_gid), 0);
    const auto d = talvo::LoadConnectionDefaults();
    if (*row.reason == '\0') {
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
  const pid_t child = ::fork();
  if (child == 0) {
    const bool set = ::setgid(service->pw_gid) == 0 && ::setuid(service->pw_uid) == 0;
    ::_exit(!set ? 2 : talvo::WhyOthersMayRead(path.string()).empty() ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  EXPECT_EQ(WEXITSTATUS(status), 0) << "the service's own group, read by the service";
}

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
  std::ofstream(xdg / "talvo" / "talvo.conf") << "ServerPort = 1001\n";
  std::ofstream(home / ".config" / "talvo" / "talvo.conf") << "ServerPort = 1002\n";
  std::ofstream(home / "named.conf") << "ServerPort = 1003\n";
  const struct {
    const char* why;
    std::vector<std::pair<const char*, std::string>> environment;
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
  std::vector<std::optional<std::string>> saved;
  for (const char* v : kept) {
    const char* value = std::getenv(v);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
  }
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    for (const char* v : kept) unsetenv(v);
    for (const auto& [variable, value] : row.environment) setenv(variable, value.c_str(), 1);
    const auto d = talvo::LoadConnectionDefaults();
    EXPECT_EQ(d.ServerPort, row.port);
    EXPECT_EQ(d.Looked, row.looked) << "the first that exists ends the search";
    EXPECT_EQ(d.Source.string(), row.looked.back());
  }
  for (const char* v : kept) unsetenv(v);
  setenv("HOME", (home / "nobody").string().c_str(), 1);
  const auto none = talvo::LoadConnectionDefaults();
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
