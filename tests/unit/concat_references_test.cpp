// Concatenation references: counted up for each destination from the
// process's random start, written alike into 8-bit and 16-bit headers and
// sar parameters, and taken only by a text that splits.

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <variant>
#include <vector>

#include "transport/smpp/submission.h"

namespace {

using namespace smpp;

TEST(ConcatReferences, EachDestinationCountsUpFromTheStartAndWraps) {
  ConcatReferences references(0xFFFE);
  EXPECT_EQ(references.Next("+4917012345678"), 0xFFFE);
  EXPECT_EQ(references.Next("+4917012345678"), 0xFFFF);
  EXPECT_EQ(references.Next("+4917012345678"), 0x0000) << "round past the top";
  EXPECT_EQ(references.Next("+4917099999999"), 0xFFFE) << "another destination counts on its own";
  EXPECT_EQ(references.Next("+4917012345678"), 0x0001);
}

std::vector<Pdu> pdusOf(const OutgoingMessage& message) {
  std::vector<Pdu> pdus;
  for (const std::string& part : message.Parts) {
    pdus.push_back(
        DecodeOne(std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size())).Pdu);
  }
  return pdus;
}

// The reference each part carries, as a phone reads it.
std::vector<std::uint16_t> referencesOf(const OutgoingMessage& message) {
  std::vector<std::uint16_t> found;
  for (const Pdu& pdu : pdusOf(message)) {
    const auto part = ReadIncoming(pdu).Part;
    found.push_back(part ? part->Reference : 0xBAD);
  }
  return found;
}

TEST(ConcatReferences, ASplitTakesTheNextOfItsDestinationInEveryMode) {
  // clang-format off
  const struct { const char* why; LongMessages mode; std::uint16_t first, second; } rows[] = {
      {"8-bit header: the low octet", LongMessages::Udh8,  0x34, 0x35},
      {"16-bit header",               LongMessages::Udh16, 0x1234, 0x1235},
      {"sar parameters",              LongMessages::Sar,   0x1234, 0x1235},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ConcatReferences references(0x1234);
    SubmitSettings settings;
    settings.Coding.Long = row.mode;
    TextMessage message{"1", "", "+4917012345678", std::u16string(200, u'a')};
    TextMessage shortOne{"2", "", "+4917012345678", u"one part"};
    const auto first = PrepareSubmission(message, references, settings);
    ASSERT_TRUE(std::holds_alternative<OutgoingMessage>(first));
    ASSERT_TRUE(
        std::holds_alternative<OutgoingMessage>(PrepareSubmission(shortOne, references, settings)));
    const auto second = PrepareSubmission(message, references, settings);
    EXPECT_EQ(referencesOf(std::get<OutgoingMessage>(first)),
              (std::vector<std::uint16_t>{row.first, row.first}));
    EXPECT_EQ(referencesOf(std::get<OutgoingMessage>(second)),
              (std::vector<std::uint16_t>{row.second, row.second}))
        << "the one-part message between them took none";
  }
}

TEST(ConcatReferences, AWholeMessagePayloadTakesNone) {
  ConcatReferences references(7);
  SubmitSettings settings;
  settings.Coding.Long = LongMessages::Payload;
  const TextMessage message{"1", "", "+4917012345678", std::u16string(400, u'a')};
  const auto sent = PrepareSubmission(message, references, settings);
  ASSERT_TRUE(std::holds_alternative<OutgoingMessage>(sent));
  EXPECT_EQ(std::get<OutgoingMessage>(sent).Parts.size(), 1u);
  EXPECT_EQ(references.Next("+4917012345678"), 7);
}

}  // namespace
