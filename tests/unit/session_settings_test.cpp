// The session's options: what the core reads of them. How they are read
// from their sources, and the library's own options, are in
// library_settings_test.cpp.

#include "transport/smpp/session_settings.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

using namespace smpp;

TEST(TransportOptions, SubmissionSettingsAreReadAsSmppWantsThem) {
  const std::pair<const char*, const char*> given[] = {
      {"source_addr", "Shop"},
      {"source_ton", "5"},
      {"source_npi", "0"},
      {"dest_ton", "auto"},
      {"dest_npi", "1"},
      {"system_type", "VMA"},
      {"service_type", "CMT"},
      {"registered_delivery", "failure"},
      {"default_alphabet", "latin1"},
      {"latin1", "off"},
      {"long_messages", "sar"},
      {"max_rate", "50"},
  };
  SessionSettings s;
  for (const auto& [key, value] : given) s = ApplyOption(s, key, value, "");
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
  EXPECT_EQ(ApplyOption({}, "intermediate_receipts", "1", "").Submit.Receipts,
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

// TLS, the trace, the metrics endpoint, the receipt store and the I/O
// thread's looking again before it sleeps are the library's: the core has
// no such option (nor reads the environment for one), and says so in the
// words it uses for any unknown key.
TEST(TransportOptions, TheLibrarysOwnOptionsAreUnknownToTheCore) {
  for (const char* key : {"tls", "tls_verify", "tls_ca_file", "tls_server_name", "tls_cert_file",
                          "tls_key_file", "trace", "trace_max_bytes", "metrics_listen",
                          "metrics_listen_any", "receipt_store", "idle_spin_us"}) {
    SCOPED_TRACE(key);
    try {
      ApplyOption({}, key, "1", "VAR");
      ADD_FAILURE() << "accepted";
    } catch (const ESettingsError& e) {
      EXPECT_EQ(std::string(e.what()), "VAR: unknown transport option '" + std::string(key) + "'");
    }
  }
  EXPECT_FALSE(SessionSettings().TracePdus) << "the session hands PDUs over only when asked";
}

}  // namespace
