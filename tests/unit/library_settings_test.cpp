// The library's settings: one reading of the settings file's [transport]
// section, TALVO_SMPP_OPTIONS and text A, each later source winning, by one
// validator for the session's options and the library's own.

#include "transport/io/library_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

namespace {

using namespace smpp;
using talvo::TTransportOption;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using ::testing::Not;
using Lines = std::vector<std::string>;

// Sets (or, given null, clears) a variable for as long as it lives, then
// puts back what was there: the test run sets TALVO_SMPP_OPTIONS itself.
class ScopedVariable {
 public:
  ScopedVariable(const char* name, const char* value) : m_name(name) {
    if (const char* was = std::getenv(name)) m_was = was;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  ~ScopedVariable() {
    if (m_was) {
      setenv(m_name, m_was->c_str(), 1);
    } else {
      unsetenv(m_name);
    }
  }
  ScopedVariable(const ScopedVariable&) = delete;
  ScopedVariable& operator=(const ScopedVariable&) = delete;

 private:
  const char* m_name;
  std::optional<std::string> m_was;
};

// A line that cannot be read is not repeated, and a URL's credentials never:
// any of it may be a password, and errors go to logs and screens.
TEST(TransportOptions, ErrorsNeverRepeatWhatMayBeAPassword) {
  // clang-format off
  const struct {
    const char* why;
    const char* options;
    const char* message;  // all of it, after "VAR: "
  } rows[] = {
      {"a password pasted as a key",  "UserPassword: Hunter2=xyz", "a line that is no transport option"},
      {"a line without '='",          "Hunter2",                   "a transport option that is not key=value"},
      {"a URL with a password",       "receipt_store=redis://:Hunter2@127.0.0.1:6379",
       "transport option receipt_store must be redis://HOST:PORT[/DB] without a user or password (the password goes in TALVO_REDIS_PASSWORD), not 'redis://***@127.0.0.1:6379'"},
      {"a URL with a user and a password", "receipt_store=redis://me:Hunter2@host:6379/1",
       "transport option receipt_store must be redis://HOST:PORT[/DB] without a user or password (the password goes in TALVO_REDIS_PASSWORD), not 'redis://***@host:6379/1'"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    try {
      ApplyLibraryOptions({}, row.options, "VAR");
      ADD_FAILURE() << "accepted";
    } catch (const ESettingsError& e) {
      EXPECT_EQ(std::string(e.what()), std::string("VAR: ") + row.message);
      EXPECT_THAT(e.what(), Not(HasSubstr("Hunter2")));
    }
  }
}

TEST(TransportOptions, BadValuesNameTheirSourceTheKeyAndTheRange) {
  // clang-format off
  const struct {
    const char* options;
    const char* where;
    const char* message;
  } rows[] = {
      {"window=0",                     "t.conf:4", "t.conf:4: transport option window must be a whole number from 1 to 1000, not '0'"},
      {"window=12x",                   "",         "transport option window must be a whole number from 1 to 1000, not '12x'"},
      {"colour=red",                   "VAR",      "VAR: unknown transport option 'colour'"},
      {"receipt_ids=sometimes",        "",         "receipt_ids must be one of learn, as_given, other_base, not 'sometimes'"},
      {"window",                       "",         "a transport option that is not key=value"},
      {"reconnect_min_ms=5000;reconnect_max_ms=1000", "", "reconnect_max_ms must not be below reconnect_min_ms"},
      {"throttle_pause_ms=500;throttle_pause_max_ms=100", "", "throttle_pause_max_ms must not be below throttle_pause_ms"},
      {"max_rate=-1",                  "",         "max_rate must be a whole number from 0 to 1000000, not '-1'"},
      {"source_ton=7",                 "",         "source_ton must be auto or a whole number from 0 to 6, not '7'"},
      {"dest_npi=x",                   "",         "dest_npi must be auto or a whole number from 0 to 18, not 'x'"},
      {"service_type=LONGER",          "",         "service_type must be at most 5 characters, not 'LONGER'"},
      {"system_type=",                 "",         "system_type is empty"},
      {"source_addr=123456789012345678901", "",    "source_addr must be at most 20 characters"},
      {"validity_period=31d",          "",         "validity_period must be a whole number of s, m, h or d from 1 s to 30 days"},
      {"validity_period=1w",           "",         "validity_period must be a whole number of s, m, h or d"},
      {"validity_period=h",            "",         "validity_period must be a whole number of s, m, h or d"},
      {"registered_delivery=always",   "",         "must be one of final, final+intermediate, failure, none, not 'always'"},
      {"default_alphabet=utf8",        "",         "must be one of gsm7, latin1, ascii, not 'utf8'"},
      {"latin1=1",                     "",         "latin1 must be one of off, on, not '1'"},
      {"long_messages=split",          "",         "must be one of udh8, udh16, sar, payload, not 'split'"},
      // The library's own options, refused in the same words.
      {"tls=yes",                      "VAR",      "VAR: transport option tls must be a whole number from 0 to 1, not 'yes'"},
      {"tls_cert_file=c.pem",          "",         "transport options tls_cert_file and tls_key_file go together"},
      {"trace=",                       "",         "transport option trace is empty"},
      {"trace_max_bytes=100",          "",         "trace_max_bytes must be a whole number from 4096 to 1000000000000, not '100'"},
      {"metrics_listen=localhost:9100", "",        "metrics_listen must be an IP address and a port, e.g. 127.0.0.1:9100, not 'localhost:9100'"},
      {"metrics_listen=0.0.0.0:9100",  "",         "metrics_listen must be a loopback address (127.0.0.1 or ::1) unless metrics_listen_any=1, not '0.0.0.0:9100'"},
      {"idle_spin_us=10001",           "",         "idle_spin_us must be a whole number from 0 to 10000, not '10001'"},
      {"receipt_store=disk",           "",         "receipt_store must be memory, file:PATH or redis://HOST:PORT[/DB], not 'disk'"},
      {"receipt_store=redis://host",   "",         "receipt_store must be memory, file:PATH or redis://HOST:PORT[/DB], not 'redis://host'"},
      {"receipt_store=file:",          "",         "receipt_store must be memory, file:PATH or redis://HOST:PORT[/DB], not 'file:'"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    try {
      ApplyLibraryOptions({}, row.options, row.where);
      ADD_FAILURE() << "accepted";
    } catch (const ESettingsError& e) {
      EXPECT_THAT(e.what(), HasSubstr(row.message));
    }
  }
}

TEST(TransportOptions, TheLibrarysOwnOptionsGoToTheLibrarysSettings) {
  const LibrarySettings s = ApplyLibraryOptions(
      {},
      "tls=1;tls_verify=0;tls_ca_file=ca.pem;tls_server_name=smsc.example;tls_cert_file=c.pem;"
      "tls_key_file=k.pem;trace=-;trace_max_bytes=8192;metrics_listen=[::1]:0;"
      "receipt_store=redis://db:6380/2;idle_spin_us=0;window=3");
  EXPECT_TRUE(s.Tls.Enabled);
  EXPECT_FALSE(s.Tls.Verify);
  EXPECT_EQ(s.Tls.CaFile, "ca.pem");
  EXPECT_EQ(s.Tls.ServerName, "smsc.example");
  EXPECT_EQ(s.Tls.CertFile, "c.pem");
  EXPECT_EQ(s.Tls.KeyFile, "k.pem");
  EXPECT_EQ(s.TracePath, "-");
  EXPECT_TRUE(s.Session.TracePdus) << "the session hands over what the trace writes";
  EXPECT_EQ(s.TraceMaxBytes, 8192u);
  EXPECT_EQ(s.MetricsListen, "[::1]:0");
  EXPECT_EQ(s.IdleSpin.count(), 0) << "the I/O thread sleeps at once";
  EXPECT_GT(LibrarySettings().IdleSpin.count(), 0);
  ASSERT_TRUE(s.ReceiptStore.Redis);
  EXPECT_EQ(s.ReceiptStore.Redis->Host, "db");
  EXPECT_EQ(s.ReceiptStore.Redis->Port, 6380);
  EXPECT_EQ(s.ReceiptStore.Redis->Database, 2);
  EXPECT_EQ(s.Session.Window, 3u) << "the session's options in the same text";
  EXPECT_FALSE(LibrarySettings().Session.TracePdus);
  EXPECT_EQ(
      ApplyLibraryOptions({}, "metrics_listen=0.0.0.0:9100;metrics_listen_any=1").MetricsListen,
      "0.0.0.0:9100")
      << "another address when asked for";
  const LibrarySettings memory =
      ApplyLibraryOptions(s, "receipt_store=file:/var/r.db;receipt_store=memory");
  EXPECT_TRUE(memory.ReceiptStore.Path.empty() && !memory.ReceiptStore.Redis)
      << "a later store replaces an earlier one whole";
}

// A relative file store goes in the user's state folder; with no folder
// to put it in (a service account without HOME), the program still works,
// with receipts awaited in memory, and says why.
TEST(TransportOptions, AFileStoreWithNoFolderFallsBackToMemoryWithAReason) {
  std::optional<LibrarySettings> nowhere, placed;
  {
    const ScopedVariable home("HOME", nullptr);
    const ScopedVariable state("XDG_STATE_HOME", nullptr);
    nowhere = ApplyLibraryOptions({}, "receipt_store=file:receipts.db");
  }
  {
    const ScopedVariable state("XDG_STATE_HOME", "/var/lib/x");
    placed = ApplyLibraryOptions({}, "receipt_store=file:receipts.db");
  }
  EXPECT_TRUE(nowhere->ReceiptStore.Path.empty());
  EXPECT_THAT(nowhere->ReceiptStore.Unplaced, HasSubstr("neither XDG_STATE_HOME nor HOME is set"));
  EXPECT_EQ(placed->ReceiptStore.Path, "/var/lib/x/talvo/receipts.db");
  EXPECT_TRUE(placed->ReceiptStore.Unplaced.empty());
}

TEST(TransportSettingsLoad, EachLaterSourceWinsOptionByOption) {
  const std::vector<TTransportOption> file = {{"window", "20", "t.conf:2"},
                                              {"enquire_link_ms", "5000", "t.conf:3"},
                                              {"trace", "file.trace", "t.conf:4"}};
  const LoadedSettings loaded = LoadLibrarySettings(
      file, " window = 30 ;receipt_ids=other_base;trace=var.trace", "enquire_link_ms=0");
  ASSERT_FALSE(loaded.Error) << *loaded.Error;
  EXPECT_TRUE(loaded.IgnoredLines.empty());
  const SessionSettings& s = loaded.Settings.Session;
  EXPECT_EQ(s.Window, 30u) << "the variable over the file";
  EXPECT_EQ(s.EnquireLinkInterval.count(), 0) << "text A over both";
  EXPECT_EQ(s.Receipts.Ids, ReceiptIds::OtherBase);
  EXPECT_EQ(s.ResponseTimeout.count(), 60'000) << "the rest keeps its default";
  EXPECT_EQ(loaded.Settings.TracePath, "var.trace") << "the library's options likewise";
  EXPECT_THAT(
      loaded.Applied,
      ElementsAreArray({"window=20", "enquire_link_ms=5000", "trace=file.trace", "window=30",
                        "receipt_ids=other_base", "trace=var.trace", "enquire_link_ms=0"}));
}

// A bad line of the settings file is ignored, as a bad line of its main
// section is; what the program names itself (the variable, A) stops every
// connect, and then none of it applies.
TEST(TransportSettingsLoad, WhatCannotBeUsedIsIgnoredOrStopsByWhereItCameFrom) {
  using File = std::vector<TTransportOption>;
  const struct {
    const char* why;
    File file;
    std::optional<const char*> variable;
    const char* textA;
    std::size_t window;
    Lines ignored;
    const char* error;  // empty: none
    Lines applied;
  } rows[] = {
      {"a bad line of the file, and the line after it",
       File{{"window", "0", "t.conf:3"}, {"window", "7", "t.conf:4"}},
       std::nullopt,
       "",
       7,
       {"t.conf:3: transport option window must be a whole number from 1 to 1000, not '0'; the "
        "line is ignored"},
       "",
       {"window=7"}},
      {"a line that is no option is not repeated",
       File{{"UserPassword: Hunter2", "x", "t.conf:5"}},
       std::nullopt,
       "",
       10,
       {"t.conf:5: a line that is no transport option; the line is ignored"},
       "",
       {}},
      {"a bad variable: none of it, nor A",
       File{{"window", "7", "t.conf:3"}},
       "window=9;colour=red",
       "window=11",
       7,
       {},
       "TALVO_SMPP_OPTIONS: unknown transport option 'colour'",
       {"window=7"}},
      {"a bad A: nor the variable before it",
       File{},
       "window=9",
       "window=0",
       10,
       {},
       "transport option window must be a whole number from 1 to 1000, not '0'",
       {}},
      {"options that contradict across sources",
       File{{"reconnect_min_ms", "5000", "t.conf:3"}},
       "reconnect_max_ms=1000",
       "",
       10,
       {},
       "transport option reconnect_max_ms must not be below reconnect_min_ms",
       {"reconnect_min_ms=5000"}},
      {"lines of the file alone that contradict",
       File{{"reconnect_min_ms", "5000", "t.conf:3"}, {"reconnect_max_ms", "1000", "t.conf:4"}},
       std::nullopt,
       "",
       10,
       {},
       "transport option reconnect_max_ms must not be below reconnect_min_ms",
       {"reconnect_min_ms=5000", "reconnect_max_ms=1000"}},
      {"an empty variable names nothing", File{}, "", "", 10, {}, "", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const LoadedSettings loaded = LoadLibrarySettings(
        row.file, row.variable ? std::optional<std::string_view>(*row.variable) : std::nullopt,
        row.textA);
    EXPECT_EQ(loaded.Settings.Session.Window, row.window);
    EXPECT_EQ(loaded.IgnoredLines, row.ignored);
    EXPECT_EQ(loaded.Error.value_or(""), row.error);
    EXPECT_EQ(loaded.Applied, row.applied);
    for (const auto& line : loaded.IgnoredLines) EXPECT_THAT(line, Not(HasSubstr("Hunter2")));
  }
}

// The account's password is never repeated, wherever it was typed: as a
// key of its own (a plain word, which an unknown key is otherwise named
// by), inside a value that cannot be used, or inside one that can.
TEST(TransportSettingsLoad, ThePasswordIsNeverRepeatedWhereverItWasTyped) {
  using File = std::vector<TTransportOption>;
  const struct {
    const char* why;
    File file;
    const char* variable;
    const char* ignored;  // the one line ignored; empty: none
    const char* error;    // empty: none
    Lines applied;
  } rows[] = {
      {"as a key of the file",
       File{{"Hunter2", "1", "t.conf:7"}},
       "",
       "t.conf:7: unknown transport option '***'; the line is ignored",
       "",
       {}},
      {"as a key of the variable",
       File{},
       "Hunter2=1",
       "",
       "TALVO_SMPP_OPTIONS: unknown transport option '***'",
       {}},
      {"inside a value that cannot be used",
       File{},
       "window=Hunter2",
       "",
       "TALVO_SMPP_OPTIONS: transport option window must be a whole number from 1 to 1000, not "
       "'***'",
       {}},
      {"inside a value of the file that can",
       File{{"trace", "/tmp/Hunter2.log", "t.conf:2"}},
       "",
       "",
       "",
       {"trace=/tmp/***.log"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const LoadedSettings loaded = LoadLibrarySettings(row.file, row.variable, "", {"Hunter2"});
    EXPECT_EQ(loaded.IgnoredLines, *row.ignored ? Lines{row.ignored} : Lines{});
    EXPECT_EQ(loaded.Error.value_or(""), row.error);
    EXPECT_EQ(loaded.Applied, row.applied);
  }
  const ScopedVariable store("TALVO_REDIS_PASSWORD", "Redis5ecret");
  const ScopedVariable options("TALVO_SMPP_OPTIONS", "Redis5ecret=1");
  EXPECT_EQ(LoadLibrarySettings({}).Error.value_or(""),
            "TALVO_SMPP_OPTIONS: unknown transport option '***'")
      << "the store's password too";
}

TEST(TransportSettingsLoad, TheVariableIsReadFromTheEnvironment) {
  const std::vector<TTransportOption> file = {{"window", "20", "t.conf:2"}};
  {
    const ScopedVariable options("TALVO_SMPP_OPTIONS", "window=30");
    EXPECT_EQ(LoadLibrarySettings(file).Settings.Session.Window, 30u);
    EXPECT_EQ(LoadLibrarySettings(file, "window=40").Settings.Session.Window, 40u);
  }
  const ScopedVariable none("TALVO_SMPP_OPTIONS", nullptr);
  EXPECT_EQ(LoadLibrarySettings(file).Settings.Session.Window, 20u);
}

}  // namespace
