// The transport's options: one validator for the settings file, the
// variable and the driver's text, each later source winning.

#include "transport/smpp/session_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <vector>

#include <cstdlib>

namespace {

using namespace smpp;
using ::testing::HasSubstr;
using ::testing::Not;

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
      ApplyOptions({}, row.options, "VAR");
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
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    try {
      ApplyOptions({}, row.options, row.where);
      ADD_FAILURE() << "accepted";
    } catch (const ESettingsError& e) {
      EXPECT_THAT(e.what(), HasSubstr(row.message));
    }
  }
}

TEST(TransportOptions, EachLaterSourceWinsOptionByOption) {
  SessionSettings fromFile = ApplyOption({}, "window", "20", "t.conf:2");
  fromFile = ApplyOption(fromFile, "enquire_link_ms", "5000", "t.conf:3");
  setenv("TALVO_SMPP_OPTIONS", "window=30;receipt_ids=other_base", 1);
  const SessionSettings s = LoadSettings("enquire_link_ms=0", fromFile);
  unsetenv("TALVO_SMPP_OPTIONS");
  EXPECT_EQ(s.Window, 30u) << "the variable over the file";
  EXPECT_EQ(s.EnquireLinkInterval.count(), 0) << "text A over both";
  EXPECT_EQ(s.Receipts.Ids, ReceiptIds::OtherBase);
  EXPECT_EQ(s.ResponseTimeout.count(), 60'000) << "the rest keeps its default";
}

TEST(TransportOptions, SubmissionSettingsAreReadAsSmppWantsThem) {
  const SessionSettings s = ApplyOptions(
      {},
      "source_addr=Shop;source_ton=5;source_npi=0;dest_ton=auto;dest_npi=1;system_type=VMA;"
      "service_type=CMT;registered_delivery=failure;default_alphabet=latin1;latin1=off;"
      "long_messages=sar;max_rate=50");
  EXPECT_EQ(s.Submit.SourceAddr, "Shop");
  EXPECT_EQ(s.Submit.SourceTon, 5);
  EXPECT_EQ(s.Submit.SourceNpi, 0);
  EXPECT_EQ(s.Submit.DestTon, std::nullopt);
  EXPECT_EQ(s.Submit.DestNpi, 1);
  EXPECT_EQ(s.SystemType, "VMA");
  EXPECT_EQ(s.Submit.ServiceType, "CMT");
  EXPECT_EQ(s.Submit.Receipts, ReceiptRequest::Failure);
  EXPECT_EQ(s.Submit.Coding.Alphabet, DefaultAlphabet::Latin1);
  EXPECT_FALSE(s.Submit.Coding.Latin1);
  EXPECT_EQ(s.Submit.Coding.Long, LongMessages::Sar);
  EXPECT_EQ(s.MaxRate, 50u);
  EXPECT_EQ(ApplyOptions({}, "intermediate_receipts=1").Submit.Receipts,
            ReceiptRequest::FinalAndIntermediate);
  EXPECT_EQ(SessionSettings().Submit.Receipts, ReceiptRequest::Final);
}

TEST(TransportOptions, ValidityPeriodsGoInSmppsRelativeForm) {
  // clang-format off
  const struct { const char* value; const char* relative; } rows[] = {
      {"45s",  "000000000045000R"},
      {"90m",  "000000013000000R"},
      {"1h",   "000000010000000R"},
      {"36h",  "000001120000000R"},
      {"2d",   "000002000000000R"},
      {"30d",  "000030000000000R"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.value);
    EXPECT_EQ(ApplyOption({}, "validity_period", row.value, "").Submit.ValidityPeriod,
              row.relative);
  }
}

// A relative file store goes in the user's state folder; with no folder
// to put it in (a service account without HOME), the program still works,
// with receipts awaited in memory, and says why.
TEST(TransportOptions, AFileStoreWithNoFolderFallsBackToMemoryWithAReason) {
  const char* kept[] = {"HOME", "XDG_STATE_HOME"};
  std::vector<std::optional<std::string>> saved;
  for (const char* v : kept) {
    const char* value = std::getenv(v);
    saved.push_back(value ? std::optional<std::string>(value) : std::nullopt);
    unsetenv(v);
  }
  const SessionSettings nowhere = ApplyOptions({}, "receipt_store=file:receipts.db");
  setenv("XDG_STATE_HOME", "/var/lib/x", 1);
  const SessionSettings placed = ApplyOptions({}, "receipt_store=file:receipts.db");
  for (std::size_t i = 0; i < std::size(kept); ++i) {
    if (saved[i]) {
      setenv(kept[i], saved[i]->c_str(), 1);
    } else {
      unsetenv(kept[i]);
    }
  }
  EXPECT_TRUE(nowhere.ReceiptStorePath.empty());
  EXPECT_THAT(nowhere.ReceiptStoreUnplaced, HasSubstr("neither XDG_STATE_HOME nor HOME is set"));
  EXPECT_EQ(placed.ReceiptStorePath, "/var/lib/x/talvo/receipts.db");
  EXPECT_TRUE(placed.ReceiptStoreUnplaced.empty());
}

}  // namespace
