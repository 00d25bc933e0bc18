// Joining the parts of split incoming messages.

#include "transport/incoming_parts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace smpp;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Clock = IncomingParts::Clock;

Pdu deliverFrom(const std::string& source) {
  Pdu pdu;
  pdu.CommandId = kDeliverSm;
  pdu.SourceAddrTon = 1;
  pdu.SourceAddr = source;
  pdu.DestinationAddr = "100";
  return pdu;
}

IncomingText part(std::u16string text, std::uint16_t reference, std::uint8_t total,
                  std::uint8_t index) {
  return {std::move(text), Concatenation{reference, total, index}};
}

class JoiningParts : public ::testing::Test {
 protected:
  Clock::time_point now = Clock::time_point() + 1000h;
  IncomingParts parts{std::chrono::milliseconds(300'000)};
};

TEST_F(JoiningParts, AWholeMessageComesOutAtOnceWithItsAddressesAsWritten) {
  const auto m = parts.Add(deliverFrom("4917012345678"), {u"Hi", std::nullopt}, now);
  ASSERT_TRUE(m);
  EXPECT_EQ(*m, (IncomingMessage{"+4917012345678", "100", u"Hi"}));
  EXPECT_EQ(parts.Waiting(), 0u);
  EXPECT_TRUE(parts.Add(deliverFrom("1"), part(u"one part of one", 7, 1, 1), now))
      << "one part of one is whole";
}

TEST_F(JoiningParts, PartsInAnyOrderJoinInTheirOwnOrderAndDuplicatesAreIgnored) {
  EXPECT_FALSE(parts.Add(deliverFrom("1"), part(u"c", 9, 3, 3), now));
  EXPECT_FALSE(parts.Add(deliverFrom("1"), part(u"a", 9, 3, 1), now));
  EXPECT_FALSE(parts.Add(deliverFrom("1"), part(u"A", 9, 3, 1), now)) << "a repeated part";
  EXPECT_FALSE(parts.Add(deliverFrom("1"), part(u"x", 9, 3, 4), now)) << "no part 4 of 3";
  const auto m = parts.Add(deliverFrom("1"), part(u"b", 9, 3, 2), now);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Text, u"abc");
  EXPECT_EQ(parts.Waiting(), 0u);
}

TEST_F(JoiningParts, SendersAndReferencesAreKeptApart) {
  EXPECT_FALSE(parts.Add(deliverFrom("1"), part(u"a1", 5, 2, 1), now));
  EXPECT_FALSE(parts.Add(deliverFrom("2"), part(u"b1", 5, 2, 1), now));
  EXPECT_FALSE(parts.Add(deliverFrom("1"), part(u"c1", 6, 2, 1), now));
  const auto m = parts.Add(deliverFrom("2"), part(u"b2", 5, 2, 2), now);
  ASSERT_TRUE(m);
  EXPECT_EQ(m->Text, u"b1b2");
  EXPECT_EQ(parts.Waiting(), 2u);
}

TEST_F(JoiningParts, WhatNeverCompletesComesOutAsFarAsItGot) {
  parts.Add(deliverFrom("1"), part(u"a", 5, 3, 1), now);
  parts.Add(deliverFrom("1"), part(u"c", 5, 3, 3), now);
  parts.Add(deliverFrom("2"), part(u"late", 5, 2, 1), now + 200s);
  EXPECT_THAT(parts.Expire(now + 299s), IsEmpty());
  EXPECT_THAT(parts.Expire(now + 300s), ElementsAre(IncomingMessage{"+1", "100", u"ac"}));
  EXPECT_THAT(parts.TakeAll(), ElementsAre(IncomingMessage{"+2", "100", u"late"}));
  EXPECT_EQ(parts.Waiting(), 0u);
}

}  // namespace
