// What the engine says is filed where the learning steps look for it: each
// answer under the message whose part it answers, receipts apart from other
// incoming messages, the keep-alive traffic counted.

#include "cli/probe_transcript.h"

#include <gtest/gtest.h>

#include "tests/unit/probe_recorded.h"

namespace talvo::cli {
namespace {

using namespace std::chrono_literals;
using testing::ReceiptFor;
using testing::Recorded;
using testing::SubmitAnswer;

const smpp::Clock::time_point kStart = smpp::Clock::time_point() + 1h;

class TranscriptTest : public ::testing::Test {
 protected:
  // A message of two parts, sent under sequences 3 and 4, and one of one
  // part under 5.
  void SetUp() override {
    m_split = m_transcript.Add(testing::Message("long, udh8", 2));
    m_transcript.PartSent(m_split, 0, 3, kStart + 1ms);
    m_transcript.PartSent(m_split, 1, 4, kStart + 2ms);
    m_short = m_transcript.Add(testing::Message("UCS-2", 1));
    m_transcript.PartSent(m_short, 0, 5, kStart + 3ms);
  }

  Transcript m_transcript{kStart};
  std::size_t m_split = 0, m_short = 0;
};

TEST_F(TranscriptTest, AnswersGoToTheMessageWhosePartTheyAnswer) {
  m_transcript.File(SubmitAnswer(5, smpp::ESME_ROK, "3"), kStart + 10ms);
  m_transcript.File(SubmitAnswer(4, smpp::ESME_ROK, "2"), kStart + 11ms);
  // A generic_nack answers a part too: it counts as its answer.
  m_transcript.File(smpp::HeaderOnly(smpp::kGenericNack, 3, smpp::ESME_RINVCMDLEN), kStart + 12ms);
  // Answers to sequences of none of ours are let go.
  m_transcript.File(SubmitAnswer(99, smpp::ESME_ROK, "9"), kStart + 13ms);

  const auto& split = m_transcript.Sent()[m_split];
  ASSERT_EQ(split.Answers.size(), 2u);
  EXPECT_EQ(split.Answers[0].MessageId, "2") << "in the order they came";
  EXPECT_EQ(split.Answers[1].CommandId, smpp::kGenericNack);
  EXPECT_EQ(split.AnsweredAt, (std::vector{kStart + 11ms, kStart + 12ms}));
  EXPECT_TRUE(split.Answered());
  const auto& one = m_transcript.Sent()[m_short];
  ASSERT_EQ(one.Answers.size(), 1u);
  EXPECT_EQ(one.Answers[0].MessageId, "3");
}

TEST_F(TranscriptTest, AMessageIsAnsweredOnlyOnceEveryPartIs) {
  m_transcript.File(SubmitAnswer(3, smpp::ESME_ROK, "1"), kStart + 10ms);
  EXPECT_FALSE(m_transcript.Sent()[m_split].Answered());
  m_transcript.File(SubmitAnswer(4, smpp::ESME_ROK, "2"), kStart + 11ms);
  EXPECT_TRUE(m_transcript.Sent()[m_split].Answered());
}

// A part sent again after throttling goes under a new sequence: its new
// answer is the part's.
TEST_F(TranscriptTest, APartSentAgainIsAnsweredUnderItsNewSequence) {
  m_transcript.PartSent(m_split, 1, 6, kStart + 20ms);
  EXPECT_EQ(m_transcript.Sent()[m_split].Sequences, (std::vector<std::uint32_t>{3, 6}));
  m_transcript.File(SubmitAnswer(6, smpp::ESME_ROK, "7"), kStart + 21ms);
  ASSERT_EQ(m_transcript.Sent()[m_split].Answers.size(), 1u);
  EXPECT_EQ(m_transcript.Sent()[m_split].Answers[0].MessageId, "7");
  EXPECT_EQ(m_transcript.SendTimes(),
            (std::vector{kStart + 1ms, kStart + 2ms, kStart + 3ms, kStart + 20ms}));
}

TEST_F(TranscriptTest, ReceiptsAreKeptApartFromOtherIncomingMessages) {
  // The simulator's final receipt for id 100000000, in its text only.
  m_transcript.File(
      Recorded(
          "000000910000000500000000000000050001013130303030303030303030000000000400000000000000"
          "006569643A313030303030303030207375623A30303120646C7672643A303031207375626D69742064"
          "6174653A3237303130323136343320646F6E6520646174653A3237303130323136343320737461743A"
          "44454C49565244206572723A30303020746578743A"),
      kStart + 30ms);
  // Its echo of "Talvo probe 1".
  m_transcript.File(
      Recorded(
          "000000390000000500000000000000010001013130303030303030303030000000000000000000000000"
          "000D54616C766F2070726F62652031"),
      kStart + 31ms);
  // A receipt that names no message at all says nothing the steps can use.
  smpp::Pdu nameless = ReceiptFor("", smpp::MessageState::Delivered, true, false);
  nameless.ShortMessage = "stat:DELIVRD";
  m_transcript.File(nameless, kStart + 32ms);

  ASSERT_EQ(m_transcript.Receipts().size(), 1u);
  EXPECT_EQ(m_transcript.Receipts()[0].Read.MessageId, "100000000");
  EXPECT_EQ(m_transcript.Receipts()[0].Read.State, "DELIVRD");
  EXPECT_EQ(m_transcript.Receipts()[0].At, kStart + 30ms);
  ASSERT_EQ(m_transcript.Incoming().size(), 1u);
  EXPECT_EQ(m_transcript.Incoming()[0].ShortMessage, "Talvo probe 1");
  EXPECT_TRUE(m_transcript.Sent()[m_split].Answers.empty());
}

TEST_F(TranscriptTest, TheKeepAliveTrafficIsCountedBothWays) {
  EXPECT_FALSE(m_transcript.KeepAlive().OursAnswered) << "nothing known before ours is sent";
  m_transcript.OurEnquireLinkSent();
  EXPECT_EQ(m_transcript.KeepAlive().OursAnswered, false);
  m_transcript.File(smpp::HeaderOnly(smpp::kEnquireLink, 7), kStart + 40ms);
  m_transcript.File(smpp::HeaderOnly(smpp::kEnquireLink, 8), kStart + 41ms);
  m_transcript.File(smpp::HeaderOnly(smpp::kEnquireLinkResp, 2), kStart + 42ms);
  const KeepAliveSeen& seen = m_transcript.KeepAlive();
  EXPECT_EQ(seen.EngineEnquireLinks, 2);
  EXPECT_EQ(seen.OursAnswered, true);
  EXPECT_EQ(seen.AnswerEvidence, "enquire_link_resp seq=2 status=ESME_ROK (0x00000000)");
  EXPECT_FALSE(seen.Dropped);
  m_transcript.LinkDropped();
  EXPECT_TRUE(m_transcript.KeepAlive().Dropped);
}

// Requests no step reads are kept, for what the report says of them;
// answers to none of ours and an unbind are not.
TEST_F(TranscriptTest, RequestsNoStepReadsAreKept) {
  m_transcript.File(smpp::HeaderOnly(0x00000007, 9), kStart + 50ms);  // a replace_sm
  m_transcript.File(smpp::HeaderOnly(0x80000103, 4), kStart + 51ms);  // a data_sm_resp
  m_transcript.File(smpp::HeaderOnly(smpp::kUnbind, 10), kStart + 52ms);
  ASSERT_EQ(m_transcript.Unasked().size(), 1u);
  EXPECT_EQ(m_transcript.Unasked()[0].Sequence, 9u);
}

// An alert_notification, an incoming message and a receipt as data_sm are
// filed where the steps read them; a receipt in UCS-2 is read as
// characters, one of data_coding 1 as the settings say.
TEST(Transcript, AlertsAndDataSmAreFiledForTheStepsThatReadThem) {
  smpp::CodingSettings gsm;
  gsm.DataCoding1 = smpp::DefaultAlphabet::Gsm7;
  Transcript transcript(kStart, gsm);
  transcript.File(smpp::HeaderOnly(smpp::kAlertNotification, 9), kStart + 1ms);
  smpp::Pdu message = smpp::HeaderOnly(smpp::kDataSm, 10);
  message.Tlvs.push_back({smpp::kTagMessagePayload, "hello"});
  transcript.File(message, kStart + 2ms);
  smpp::Pdu receipt = ReceiptFor("A1", smpp::MessageState::Delivered, true, false);
  receipt.CommandId = smpp::kDataSm;
  receipt.Tlvs.push_back({smpp::kTagMessagePayload, receipt.ShortMessage});
  receipt.ShortMessage.clear();
  transcript.File(receipt, kStart + 3ms);
  smpp::Pdu ucs2 = ReceiptFor("B_2", smpp::MessageState::Delivered, true, false);
  std::string wide;
  for (const char c : ucs2.ShortMessage) wide += {'\0', c};
  ucs2.ShortMessage = wide;
  ucs2.DataCoding = smpp::kCodingUcs2;
  transcript.File(ucs2, kStart + 4ms);
  smpp::Pdu gsmCodes = ReceiptFor(
      "C\x11"
      "3",
      smpp::MessageState::Delivered, true, false);
  gsmCodes.DataCoding = smpp::kCodingIa5;
  transcript.File(gsmCodes, kStart + 5ms);

  ASSERT_EQ(transcript.Alerts().size(), 1u);
  EXPECT_EQ(transcript.Alerts()[0].Sequence, 9u);
  ASSERT_EQ(transcript.Incoming().size(), 1u);
  EXPECT_EQ(transcript.Incoming()[0].CommandId, smpp::kDataSm);
  ASSERT_EQ(transcript.Receipts().size(), 3u);
  EXPECT_EQ(transcript.Receipts()[0].Read.MessageId, "A1");
  EXPECT_EQ(transcript.Receipts()[1].Read.MessageId, "B_2");
  EXPECT_EQ(transcript.Receipts()[2].Read.MessageId, "C_3");
  EXPECT_TRUE(transcript.Unasked().empty());
}

// A query's answer, or the generic_nack of an engine that does not serve
// query_sm, is filed under the query, not under a message.
TEST_F(TranscriptTest, AQuerysAnswerIsFiledUnderTheQuery) {
  m_transcript.QuerySent("3", 20);
  m_transcript.QuerySent("4", 21);
  smpp::Pdu state = smpp::HeaderOnly(smpp::kQuerySmResp, 20);
  state.MessageState = 2;
  m_transcript.File(state, kStart + 10ms);
  m_transcript.File(smpp::HeaderOnly(smpp::kGenericNack, 21, smpp::ESME_RINVCMDID), kStart + 11ms);
  m_transcript.File(smpp::HeaderOnly(smpp::kQuerySmResp, 99), kStart + 12ms);  // none of ours
  const auto& queries = m_transcript.Queries();
  ASSERT_EQ(queries.size(), 2u);
  ASSERT_TRUE(queries[0].Answer);
  EXPECT_EQ(queries[0].Answer->MessageState, 2u);
  ASSERT_TRUE(queries[1].Answer);
  EXPECT_EQ(queries[1].Answer->CommandId, smpp::kGenericNack);
  EXPECT_TRUE(m_transcript.Sent()[m_split].Answers.empty());
  EXPECT_TRUE(m_transcript.Sent()[m_short].Answers.empty());
}

// The wait for receipts ends once the engine has been quiet a while: any
// PDU it sends counts, and before the first the quiet counts from the start.
TEST_F(TranscriptTest, TheEngineIsLastHeardAtItsLatestPdu) {
  EXPECT_EQ(m_transcript.LastHeard(), kStart);
  m_transcript.File(smpp::HeaderOnly(smpp::kEnquireLink, 7), kStart + 50ms);
  EXPECT_EQ(m_transcript.LastHeard(), kStart + 50ms);
  m_transcript.File(SubmitAnswer(99, smpp::ESME_ROK, "9"), kStart + 60ms);
  EXPECT_EQ(m_transcript.LastHeard(), kStart + 60ms) << "even an answer that is none of ours";
}

}  // namespace
}  // namespace talvo::cli
