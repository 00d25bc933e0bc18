// Joining the parts of split incoming messages.

#include "transport/smpp/incoming_parts.h"
#include "transport/smpp/message_coding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace {

using namespace smpp;
using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Clock = IncomingParts::Clock;

// Type of number 1 is international, which is why the messages expected from this sender carry a
// plus sign.
Pdu deliverFrom(const std::string& source) {
  Pdu pdu;
  pdu.CommandId = kDeliverSm;
  pdu.SourceAddrTon = 1;
  pdu.SourceAddr = source;
  pdu.DestinationAddr = "100";
  return pdu;
}

// The order is reference, total, index, so part(u"b", 9, 3, 2) is part 2 of 3 under reference 9.
IncomingText part(std::u16string text, std::uint16_t reference, std::uint8_t total,
                  std::uint8_t index) {
  return {std::move(text), Concatenation{reference, total, index}};
}

IncomingMessage from(const std::string& source, std::u16string text) {
  return {"+" + source, "100", std::move(text)};
}

class JoiningParts : public ::testing::Test {
 protected:
  // Moved by hand only: the tests add seconds to it where they need time to pass.
  Clock::time_point now = Clock::time_point() + 1000h;
  IncomingParts parts{IncomingPartsLimits{}};
};

TEST_F(JoiningParts, AWholeMessageComesOutAtOnceWithItsAddressesAsWritten) {
  EXPECT_THAT(parts.Add(deliverFrom("4917012345678"), {u"Hi", std::nullopt}, now),
              ElementsAre(from("4917012345678", u"Hi")));
  EXPECT_EQ(parts.Waiting(), 0u);
  EXPECT_THAT(parts.Add(deliverFrom("1"), part(u"one of one", 7, 1, 1), now),
              ElementsAre(from("1", u"one of one")));
}

// The second part 1, "A", arrives while the message is still waiting. The first one to come is
// kept, so the result is "abc" and not "Abc".
TEST_F(JoiningParts, PartsInAnyOrderJoinInTheirOwnOrderAndDuplicatesAreIgnored) {
  EXPECT_THAT(parts.Add(deliverFrom("1"), part(u"c", 9, 3, 3), now), IsEmpty());
  EXPECT_THAT(parts.Add(deliverFrom("1"), part(u"a", 9, 3, 1), now), IsEmpty());
  EXPECT_THAT(parts.Add(deliverFrom("1"), part(u"A", 9, 3, 1), now), IsEmpty()) << "a repeat";
  EXPECT_THAT(parts.Add(deliverFrom("1"), part(u"b", 9, 3, 2), now),
              ElementsAre(from("1", u"abc")));
  EXPECT_EQ(parts.Waiting(), 0u);
  // What a finished message held has to be given back, or the byte bound would slowly fill up with
  // messages long gone.
  EXPECT_EQ(parts.HeldBytes(), 0u);
}

TEST_F(JoiningParts, APartThatBelongsNowhereIsAMessageOfItsOwn) {
  // clang-format off
  const struct { std::uint8_t index; const char* why; } rows[] = {
      {0, "numbered 0"},
      {4, "above its total of 3"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_THAT(parts.Add(deliverFrom("1"), part(u"kept", 9, 3, row.index), now),
                ElementsAre(from("1", u"kept")));
    EXPECT_EQ(parts.Waiting(), 0u);
  }
}

// Reference 9 is used by two messages in turn. After "ab" is reported, a repeat of "b" is
// recognised by its text and dropped, while "x" under the same number starts a new message.
TEST_F(JoiningParts, APartRepeatedAfterItsMessageWasReportedIsDroppedButANewMessageIsNot) {
  parts.Add(deliverFrom("1"), part(u"a", 9, 2, 1), now);
  ASSERT_THAT(parts.Add(deliverFrom("1"), part(u"b", 9, 2, 2), now), ElementsAre(from("1", u"ab")));
  EXPECT_THAT(parts.Add(deliverFrom("1"), part(u"b", 9, 2, 2), now + 1s), IsEmpty());
  EXPECT_EQ(parts.Waiting(), 0u) << "no new message waits for it";
  EXPECT_EQ(parts.DuplicatesDropped(), 1u);
  // The same reference come round again with other text is a new message.
  EXPECT_THAT(parts.Add(deliverFrom("1"), part(u"x", 9, 2, 1), now + 2s), IsEmpty());
  EXPECT_THAT(parts.Add(deliverFrom("1"), part(u"y", 9, 2, 2), now + 2s),
              ElementsAre(from("1", u"xy")));
  // Once the timeout has passed a repeat is no longer recognised.
  parts.Expire(now + 2s + 300s);
  // "xy" was reported at 2 seconds and the look at 302 seconds made the joiner forget it, so this
  // "y" counts as the first part of a message still to come.
  EXPECT_THAT(parts.Add(deliverFrom("1"), part(u"y", 9, 2, 2), now + 303s), IsEmpty());
  EXPECT_EQ(parts.Waiting(), 1u);
}

// Sender and reference together tell messages apart. Sender 2 completes its reference 5, while
// sender 1 still has references 5 and 6 open, which makes the two that wait.
TEST_F(JoiningParts, SendersAndReferencesAreKeptApart) {
  parts.Add(deliverFrom("1"), part(u"a1", 5, 2, 1), now);
  parts.Add(deliverFrom("2"), part(u"b1", 5, 2, 1), now);
  parts.Add(deliverFrom("1"), part(u"c1", 6, 2, 1), now);
  EXPECT_THAT(parts.Add(deliverFrom("2"), part(u"b2", 5, 2, 2), now),
              ElementsAre(from("2", u"b1b2")));
  EXPECT_EQ(parts.Waiting(), 2u);
}

// As far as it got, and said to be incomplete: each missing part marked
// where it belongs, and which parts came.
TEST_F(JoiningParts, WhatNeverCompletesComesOutAsFarAsItGotAndSaysSo) {
  parts.Add(deliverFrom("1"), part(u"a", 5, 3, 1), now);
  parts.Add(deliverFrom("1"), part(u"c", 5, 3, 3), now);
  parts.Add(deliverFrom("2"), part(u"late", 5, 2, 2), now + 200s);
  EXPECT_THAT(parts.Expire(now + 299s), IsEmpty());
  // The first message reaches its 300 seconds here. The one from sender 2 is only 100 seconds old
  // and stays until TakeAll, which takes it out whatever its age.
  const auto expired = parts.Expire(now + 300s);
  ASSERT_EQ(expired.size(), 1u);
  EXPECT_EQ(expired[0].Text, u"a[part 2 of 3 missing]c");
  EXPECT_EQ(expired[0].Incomplete, "parts 1, 3 of 3");
  const auto taken = parts.TakeAll();
  ASSERT_EQ(taken.size(), 1u);
  EXPECT_EQ(taken[0].Text, u"[part 1 of 2 missing]late");
  EXPECT_EQ(taken[0].Incomplete, "part 2 of 2");
  EXPECT_EQ(parts.Waiting(), 0u);
}

// Ten UTF-16 characters are 20 octets, so 1000 octets hold 50 messages, well before the bound of
// 100 messages is reached. Were the 255 declared parts paid for in advance, the bound would be met
// far sooner.
TEST(JoiningPartsBounded, MemoryFollowsWhatArrivedAndTheOldestMakeRoom) {
  const auto now = Clock::time_point() + 1000h;
  IncomingPartsLimits limits;
  limits.MaxMessages = 100;
  limits.MaxBytes = 1000;
  IncomingParts parts(limits);
  std::size_t out = 0;
  // Each round uses a new reference, so no part joins an earlier one and each of them opens a
  // message.
  for (std::uint16_t i = 0; i < 1000; ++i) {
    // Each declares 255 parts and brings one of ten characters.
    out += parts.Add(deliverFrom("1"), part(std::u16string(10, u'x'), i, 255, 1), now).size();
    ASSERT_LE(parts.Waiting(), 50u) << "20 octets each: the byte bound holds first";
    ASSERT_LE(parts.HeldBytes(), 1000u);
  }
  // Making room must not lose anything: with 50 still waiting, the other 950 have to have come out
  // of Add.
  EXPECT_EQ(out + parts.Waiting(), 1000u) << "every one comes out, or still waits";
  EXPECT_TRUE(parts.TakeOverflowNotice());
  EXPECT_FALSE(parts.TakeOverflowNotice()) << "told once";
}

// A concatenation header the engine cut short, or one that cannot be read,
// is no part of anything: the message goes to the owner at once, its text
// after the header as far as it goes, rather than waiting for parts that
// cannot come.
TEST_F(JoiningParts, AMessageWhoseHeaderIsCutShortGoesOutAtOnce) {
  // clang-format off
  const struct { std::string octets; const char* why; } rows[] = {
      {std::string("\x05\x00\x03\x7A\x02", 5),         "the part number missing"},
      {std::string("\x05\x00\x03\x7A", 4),             "the header shorter than it says"},
      {std::string("\x06\x08\x04\x00\x7A\x02", 6),     "a 16-bit reference cut short"},
      {std::string("\x05\x00\x02\x7A\x02Hi", 7),       "a concatenation element of the wrong size"},
      {std::string("\x05\x00\x03\x7A\x02\x00Hi", 8),   "part 0"},
      {std::string("\x05", 1),                          "a header length and nothing more"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Pdu pdu = deliverFrom("1");
    // This flag says that the text begins with a header; without it the header octets would be
    // read as characters.
    pdu.EsmClass = kEsmUdhi;
    pdu.DataCoding = kCodingLatin1;
    // The rows give their lengths explicitly because the headers contain zero octets, at which a
    // plain C string would end. In the first row the header announces 5 octets and only 4 follow.
    pdu.ShortMessage = row.octets;
    const auto out = parts.Add(pdu, ReadIncoming(pdu, DefaultAlphabet::Gsm7), now);
    EXPECT_EQ(out.size(), 1u) << "delivered at once";
    EXPECT_EQ(parts.Waiting(), 0u);
  }
}

}  // namespace
