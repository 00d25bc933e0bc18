// The transport's options: one validator for the settings file, the
// variable and the driver's text, each later source winning.

#include "transport/session_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>

namespace {

using namespace smpp;
using ::testing::HasSubstr;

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
      {"window",                       "",         "transport option 'window' is not key=value"},
      {"reconnect_min_ms=5000;reconnect_max_ms=1000", "", "reconnect_max_ms must not be below reconnect_min_ms"},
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

}  // namespace
