// The probe's messages: made into PDUs as the client makes them (and the
// Latin-1 one said outright), the script the learning steps rely on, and
// the parts throttling sends again.

#include "cli/probe_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "tests/unit/probe_recorded.h"

namespace talvo::cli {
namespace {

using namespace std::chrono_literals;
using testing::SubmitAnswer;

std::vector<smpp::Pdu> pdusOf(const ProbeMessage& message, const std::string& to = "+10000000000") {
  auto made = ProbePdus(message, to, 1);
  if (const auto* refusal = std::get_if<std::string>(&made)) {
    ADD_FAILURE() << *refusal;
    return {};
  }
  return std::get<std::vector<smpp::Pdu>>(made);
}

const ProbeMessage& scripted(const std::string& name) {
  const auto& script = ProbeScript();
  const auto it = std::find_if(script.begin(), script.end(),
                               [&](const ProbeMessage& m) { return m.Name == name; });
  EXPECT_NE(it, script.end()) << name << " is not in the script";
  return it == script.end() ? script.front() : *it;
}

TEST(ProbeMessage, EachIsMadeAsTheClientMakesIt) {
  struct Row {
    const char* why;
    ProbeMessage message;
    std::size_t parts;
    std::uint8_t dataCoding;
    std::uint8_t registeredDelivery;
  };
  using smpp::LongMessages;
  using smpp::ReceiptRequest;
  const std::u16string longText(170, u'x');
  // clang-format off
  const Row rows[] = {
      {"GSM 7-bit, a final receipt", {"a", u"Talvo probe 2"}, 1, smpp::kCodingGsm7, 0x01},
      {"final and intermediate receipts", {"a", u"Talvo probe 1", false, LongMessages::Udh8, ReceiptRequest::FinalAndIntermediate}, 1, smpp::kCodingGsm7, 0x11},
      {"the pace step's asks no receipt", PaceMessage("pace-8"), 1, smpp::kCodingGsm7, 0x00},
      {"UCS-2 asked for", {"a", u"Talvo probe 3 \u20AC", true}, 1, smpp::kCodingUcs2, 0x01},
      {"long, in parts with a header", {"a", longText, false, LongMessages::Udh8}, 2, smpp::kCodingGsm7, 0x01},
      {"long, in parts with sar TLVs", {"a", longText, false, LongMessages::Sar}, 2, smpp::kCodingGsm7, 0x01},
      {"long, whole in message_payload", {"a", longText, false, LongMessages::Payload}, 1, smpp::kCodingGsm7, 0x01},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const auto pdus = pdusOf(row.message);
    ASSERT_EQ(pdus.size(), row.parts);
    for (const auto& pdu : pdus) {
      EXPECT_EQ(pdu.CommandId, smpp::kSubmitSm);
      EXPECT_EQ(pdu.DestinationAddr, "10000000000");
      EXPECT_EQ(pdu.DataCoding, row.dataCoding);
      EXPECT_EQ(pdu.RegisteredDelivery, row.registeredDelivery);
    }
  }
  const auto udh8 = pdusOf({"a", longText, false, LongMessages::Udh8});
  EXPECT_TRUE(udh8[0].EsmClass & smpp::kEsmUdhi);
  const auto sar = pdusOf({"a", longText, false, LongMessages::Sar});
  EXPECT_TRUE(sar[1].FindTlv(smpp::kTagSarSegmentSeqnum));
  const auto payload = pdusOf({"a", longText, false, LongMessages::Payload});
  EXPECT_TRUE(payload[0].ShortMessage.empty());
  EXPECT_TRUE(payload[0].FindTlv(smpp::kTagMessagePayload));
}

// The client would send "£é" in GSM 7-bit; the probe says Latin-1
// outright, so that the echo shows what the engine makes of data_coding 0.
TEST(ProbeMessage, TheLatin1MessageGoesInDataCoding3) {
  const auto pdus = pdusOf(scripted(kLatin1Message));
  ASSERT_EQ(pdus.size(), 1u);
  EXPECT_EQ(pdus[0].DataCoding, smpp::kCodingLatin1);
  EXPECT_EQ(pdus[0].ShortMessage, "Talvo probe 4 \xA3\xE9");
}

TEST(ProbeMessage, WhatTheClientWouldNotSendIsRefusedWithItsReason) {
  auto made = ProbePdus(PaceMessage("pace-1"), "", 1);
  ASSERT_TRUE(std::holds_alternative<std::string>(made));
  EXPECT_EQ(std::get<std::string>(made), "No recipient");
}

// What the learning steps look for is in the script, as they look for it.
TEST(ProbeMessage, TheScriptHoldsWhatTheLearningStepsAskFor) {
  for (const char* name :
       {kUcs2Message, kLatin1Message, kUdh8Message, kSarMessage, kPayloadMessage}) {
    SCOPED_TRACE(name);
    const auto pdus = pdusOf(scripted(name));
    EXPECT_FALSE(pdus.empty());
  }
  EXPECT_NE(scripted(kLatin1Message).Text.find(kLatin1Marker), std::u16string::npos)
      << "its echo is known by the marker";
  EXPECT_GE(pdusOf(scripted(kUdh8Message)).size(), 2u)
      << "the split message must split, for its receipts to tell one from one a part";
  EXPECT_GE(pdusOf(scripted(kSarMessage)).size(), 2u);
  EXPECT_EQ(pdusOf(scripted(kPayloadMessage)).size(), 1u);
  const auto& script = ProbeScript();
  EXPECT_EQ(std::count_if(script.begin(), script.end(),
                          [](const ProbeMessage& m) {
                            return m.Receipts == smpp::ReceiptRequest::FinalAndIntermediate;
                          }),
            1)
      << "one asks for intermediate receipts";
  EXPECT_TRUE(std::none_of(script.begin(), script.end(), [](const ProbeMessage& m) {
    return m.Receipts == smpp::ReceiptRequest::None;
  })) << "the wait for receipts counts on each";
}

class ThrottledPartsTest : public ::testing::Test {
 protected:
  // A message of three parts sent under 3, 4 and 5; part 1 went again under
  // 9 after an earlier throttling answer.
  void SetUp() override {
    m_message = testing::Message("long, sar", 3);
    m_message.Sequences = {3, 9, 5};
  }
  void answer(std::uint32_t sequence, std::uint32_t status) {
    m_message.Answers.push_back(SubmitAnswer(sequence, status, status ? "" : "1"));
    m_message.AnsweredAt.push_back(smpp::Clock::time_point() + sequence * 1ms);
  }

  SentMessage m_message;
};

TEST_F(ThrottledPartsTest, ThrottledPartsGoAgainAndTheirAnswersAreTakenOut) {
  answer(3, smpp::ESME_ROK);
  answer(9, smpp::ESME_RTHROTTLED);
  answer(4, smpp::ESME_RTHROTTLED);  // to the part's earlier sequence: nothing to send again
  answer(5, smpp::ESME_RMSGQFUL);    // a full queue throttles too
  const ThrottledParts taken = TakeThrottled(m_message);
  EXPECT_EQ(taken.Parts, (std::vector<std::size_t>{1, 2}));
  ASSERT_TRUE(taken.First);
  EXPECT_EQ(taken.First->Sequence, 9u);
  ASSERT_EQ(m_message.Answers.size(), 1u);
  EXPECT_EQ(m_message.Answers[0].Sequence, 3u);
  EXPECT_EQ(m_message.AnsweredAt, std::vector{smpp::Clock::time_point() + 3ms})
      << "each answer keeps its time";
  EXPECT_FALSE(m_message.Answered());
}

TEST_F(ThrottledPartsTest, RefusalsAreNoThrottling) {
  answer(3, smpp::ESME_ROK);
  answer(9, smpp::ESME_RINVDCS);
  answer(5, smpp::ESME_RSYSERR);
  const ThrottledParts taken = TakeThrottled(m_message);
  EXPECT_TRUE(taken.Parts.empty());
  EXPECT_FALSE(taken.First);
  EXPECT_EQ(m_message.Answers.size(), 3u);
  EXPECT_TRUE(m_message.Answered());
}

}  // namespace
}  // namespace talvo::cli
