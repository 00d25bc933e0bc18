// Engines lose receipts. With receipt_query_after_ms the client asks after
// each late one with query_sm and tells what the engine answers; without
// it, a lost receipt leaves its message waiting.

#include <set>
#include <string>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/integration/simulator_fixture.h"

namespace {

using sim_fixture::EnvelopeOf;
using sim_fixture::Online;

// The SMS ids of final receipts, by outcome ("0" delivered, "2" not).
std::multiset<std::string> finalReceipts(const peer::TransportClient& client, const char* outcome) {
  std::multiset<std::string> ids;
  for (const auto& n : client.OfType("envelope")) {
    const auto e = EnvelopeOf(n);
    if (e.MessageType == "DELIVERYREPORT" && e.Message == outcome) ids.insert(e.CallbackId);
  }
  return ids;
}

TEST(LostReceipts, EachLostReceiptIsAskedForAndToldOnce) {
  constexpr int kMessages = 40;
  Online s({"--lose-receipts", "100", "--fail-percent", "25", "--stats"},
           "receipt_query_after_ms=300;intermediate_receipts=0");
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_EQ(s.client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT", "x"), "accepted");
  }
  ASSERT_TRUE(s.client.WaitUntil([&] {
    return s.client.Count("sendSuccess") == kMessages &&
           finalReceipts(s.client, "0").size() + finalReceipts(s.client, "2").size() ==
               std::size_t{kMessages};
  })) << finalReceipts(s.client, "0").size()
      << " delivered, " << finalReceipts(s.client, "2").size() << " undeliverable";
  // Against what the simulator took: every one, each told once.
  EXPECT_EQ(sim_fixture::FinalStat(s.sim, s.client, "submits", kMessages),
            std::to_string(kMessages));
  std::multiset<std::string> told = finalReceipts(s.client, "0");
  told.merge(finalReceipts(s.client, "2"));
  EXPECT_EQ(std::set<std::string>(told.begin(), told.end()).size(), told.size())
      << "none told twice";
  EXPECT_GT(finalReceipts(s.client, "2").size(), 0u) << "undeliverable told as such";
  EXPECT_EQ(s.client.Count("unknownError"), 0u);
}

TEST(LostReceipts, AnEngineThatDoesNotAnswerQueriesIsToldOnce) {
  // No record of its messages to answer from: every query_sm is refused.
  Online s({"--lose-receipts", "100", "--query-records", "0"},
           "receipt_query_after_ms=200;intermediate_receipts=0");
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(s.client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT", "x"), "accepted");
  }
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("unknownError") >= 1; }));
  const auto errors = s.client.OfType("unknownError");
  ASSERT_EQ(errors.size(), 1u) << "told once";
  EXPECT_THAT(errors[0].Data, ::testing::HasSubstr("query_sm"));
  EXPECT_THAT(errors[0].Data, ::testing::HasSubstr("ESME_RQUERYFAIL"));
  EXPECT_TRUE(finalReceipts(s.client, "0").empty());
}

}  // namespace
