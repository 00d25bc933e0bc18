#include "component/connection_defaults.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

namespace {

using talvo::ESettingsError;
using talvo::ParseConnectionDefaults;
using ::testing::HasSubstr;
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

TEST(ConnectionDefaults, BadLinesNameFileAndLine) {
  const struct {
    const char* text;
    const char* message;
  } rows[] = {
      {"ServerIP = x\nServerPort = 0\n",
       "test.conf:2: ServerPort must be a number from 1 to 65535"},
      {"ServerPort = 65536\n", "test.conf:1: ServerPort"},
      {"ServerPort = 12a\n", "test.conf:1: ServerPort"},
      {"ServerPort = -1\n", "test.conf:1: ServerPort"},
      {"Colour = red\n", "test.conf:1: unknown setting 'Colour'"},
      {"\n\njust words\n", "test.conf:3: expected 'key = value'"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    try {
      ParseConnectionDefaults(row.text, "test.conf");
      ADD_FAILURE() << "accepted";
    } catch (const ESettingsError& e) {
      EXPECT_THAT(e.what(), HasSubstr(row.message));
    }
  }
}

TEST(ConnectionDefaults, EnvironmentOverridesTheFileKeyByKey) {
  const auto path = std::filesystem::temp_directory_path() / "talvo-defaults-test.conf";
  std::ofstream(path) << "ServerIP = 10.0.0.1\nUserPassword = from-file\n";
  setenv("TALVO_DEFAULTS_FILE", path.c_str(), 1);
  setenv("TALVO_USER_PASSWORD", "from-env", 1);
  setenv("TALVO_SERVER_PORT", "2776", 1);
  const auto d = talvo::LoadConnectionDefaults();
  EXPECT_EQ(d.ServerIP, "10.0.0.1");
  EXPECT_EQ(d.UserPassword, "from-env");
  EXPECT_EQ(d.ServerPort, 2776);

  setenv("TALVO_SERVER_PORT", "none", 1);
  try {
    talvo::LoadConnectionDefaults();
    ADD_FAILURE() << "accepted a bad port";
  } catch (const ESettingsError& e) {
    EXPECT_THAT(e.what(), HasSubstr("TALVO_SERVER_PORT"));
    EXPECT_THAT(e.what(), Not(HasSubstr("from-env"))) << "never shows a password";
  }
  unsetenv("TALVO_SERVER_PORT");
  unsetenv("TALVO_USER_PASSWORD");
  unsetenv("TALVO_DEFAULTS_FILE");
  std::filesystem::remove(path);
}

TEST(ConnectionDefaults, NamedFileThatCannotBeReadIsAnError) {
  setenv("TALVO_DEFAULTS_FILE", "/nonexistent/talvo.conf", 1);
  EXPECT_THROW(talvo::LoadConnectionDefaults(), ESettingsError);
  unsetenv("TALVO_DEFAULTS_FILE");
}

TEST(ConnectionDefaults, ShippedFileBesideTheProgramHoldsTheEngineLogin) {
  const auto d = talvo::LoadConnectionDefaults();
  EXPECT_EQ(d.UserName, "admin");
  EXPECT_EQ(d.UserPassword, "tkw586");
}

}  // namespace
