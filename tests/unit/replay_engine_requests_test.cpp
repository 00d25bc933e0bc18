// What the engine sends of its own in a replay is compared as its answers
// are: the same ones cancel out, the rest differ field by field, and a
// receipt held from the account's earlier sessions is no difference.

#include "cli/engine_requests.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transport/smpp/receipt.h"

namespace talvo::cli {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using Run = EngineRequests::Run;

// The last argument is the same for each receipt, so two of them differ only by id and state, and
// a difference found in a test comes from one of those.
smpp::Pdu receipt(const std::string& id, smpp::MessageState state) {
  smpp::Pdu pdu;
  pdu.CommandId = smpp::kDeliverSm;
  pdu.EsmClass = smpp::kEsmDeliveryReceipt;
  pdu.SourceAddr = "+4917012345678";
  pdu.ShortMessage = smpp::FormatReceiptText(id, state, "2612161200");
  return pdu;
}

// Carries no receipt flag in EsmClass, so it stands for an ordinary message beside the receipts.
smpp::Pdu incoming(const std::string& text, std::uint8_t coding = 0) {
  smpp::Pdu pdu;
  pdu.CommandId = smpp::kDeliverSm;
  pdu.SourceAddr = "+4917012345678";
  pdu.DataCoding = coding;
  pdu.ShortMessage = text;
  return pdu;
}

TEST(EngineRequests, TheSameCancelOutAndTheRestDifferFieldByField) {
  using enum smpp::MessageState;
  EngineRequests e;
  // Ids differ between runs; receipts name each run's own.
  e.Answered(Run::Recorded, "1A");
  e.Answered(Run::Now, "2B");
  e.Sent(Run::Recorded, incoming("hello"));
  e.Sent(Run::Recorded, receipt("1A", Delivered));
  e.Sent(Run::Now, receipt("2B", Undeliverable));  // and before the message this time
  e.Sent(Run::Now, incoming("hello"));
  // Both receipts name an id answered in their own run, so neither is held. The two hellos cancel
  // out, and the receipts left over pair up as one difference told in two lines: a heading and the
  // field that changed.
  const auto c = e.Compare();
  EXPECT_EQ(c.Differences, 1) << "the message matched wherever it came";
  ASSERT_EQ(c.Lines.size(), 2u);
  EXPECT_EQ(c.Lines[0], "the engine's deliver_sm differs");
  EXPECT_THAT(c.Lines[1], HasSubstr("stat:DELIVRD")) << "field: recorded → now";
  EXPECT_THAT(c.Lines[1], HasSubstr("stat:UNDELIV"));
  EXPECT_EQ(c.HeldNow, 0u);
}

TEST(EngineRequests, ReceiptsHeldFromEarlierSessionsAreCountedApart) {
  using enum smpp::MessageState;
  // clang-format off
  const struct {
    const char* why;
    std::string answered, receiptId;
    // How many receipts HeldNow must count: 1 when no answer of the run matches the receipt's id,
    // else 0. Ids are matched by value as well as by text: 1A read as hex is 1 * 16 + 10 = 26.
    std::size_t held;
  } rows[] = {
      {"a receipt for a message of this run", "1A", "1A", 0},
      {"its id in the other base",            "1A", "26", 0},
      {"its id in another case and padded",   "1a", "0001A", 0},
      {"a message no answer of the run named", "1A", "99", 1},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EngineRequests e;
    e.Answered(Run::Now, row.answered);
    e.Sent(Run::Now, receipt(row.receiptId, Delivered));
    const auto c = e.Compare();
    EXPECT_EQ(c.HeldNow, row.held);
    EXPECT_EQ(c.Differences, row.held ? 0 : 1) << "recorded none: sent one more";
  }
  // No answer is given in either run, so each receipt is held on its own side. Their ids differ,
  // yet they are not set against each other; only the two equal messages are compared, and they
  // cancel.
  EngineRequests both;
  both.Sent(Run::Recorded, receipt("77", Delivered));  // held in the recording too
  both.Sent(Run::Now, receipt("88", Delivered));
  both.Sent(Run::Now, incoming("x"));
  both.Sent(Run::Recorded, incoming("x"));
  const auto c = both.Compare();
  EXPECT_EQ(c.Differences, 0);
  EXPECT_THAT(c.Lines, IsEmpty());
  EXPECT_EQ(c.HeldRecorded, 1u);
  EXPECT_EQ(c.HeldNow, 1u);
}

TEST(EngineRequests, WhatCameMoreOrFewerTimesIsToldAsSentOrNot) {
  EngineRequests fewer;
  fewer.Sent(Run::Recorded, incoming("only then"));
  auto c = fewer.Compare();
  EXPECT_EQ(c.Differences, 1);
  // ElementsAre with a single matcher also demands that there is exactly one line.
  EXPECT_THAT(c.Lines, ElementsAre(HasSubstr("the engine did not send (it did when recorded): "
                                             "deliver_sm")));
  EngineRequests more;
  more.Sent(Run::Recorded, incoming("twice"));
  more.Sent(Run::Now, incoming("twice"));
  more.Sent(Run::Now, incoming("twice"));
  // One of the two sent now cancels against the recorded one, which leaves 2 - 1 = 1 to tell.
  c = more.Compare();
  EXPECT_EQ(c.Differences, 1);
  EXPECT_THAT(c.Lines,
              ElementsAre(HasSubstr("the engine sent (it did not when recorded): deliver_sm")));
}

}  // namespace
}  // namespace talvo::cli
