// The ids step: the form the answers' ids share, told as the client will
// meet them, and ids the engine gives to more than one message.

#include "cli/probe_ids.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/probe_recorded.h"

namespace talvo::cli {
namespace {

using testing::SubmitAnswer;

// One message a part, each accepted with the id given.
std::vector<SentMessage> answeredWith(const std::vector<std::string>& ids) {
  std::vector<SentMessage> sent;
  std::uint32_t sequence = 3;
  for (const auto& id : ids) {
    SentMessage s = testing::Message("m" + id, 1);
    s.Answers.push_back(SubmitAnswer(sequence++, smpp::ESME_ROK, id));
    sent.push_back(s);
  }
  return sent;
}

TEST(ProbeIds, TheFormTheIdsShareIsTold) {
  struct Row {
    const char* why;
    std::vector<std::string> ids;
    std::string text;
  };
  // clang-format off
  const Row rows[] = {
      {"the simulator's plain ids", {"1", "2", "A", "10"}, "answers give hex, upper case, 1 to 2 characters"},
      {"decimal", {"100000000", "100000001"}, "answers give decimal, 9 characters"},
      {"one digit, once", {"7"}, "answers give decimal, 1 characters"},
      {"hex in lower case", {"5f5e100", "5f5e101"}, "answers give hex, lower case, 7 characters"},
      {"hex in both cases", {"5F5E100", "5f5e101"}, "answers give hex, mixed case, 7 characters"},
      {"padded", {"0005F5E100", "0005F5E101"}, "answers give hex, upper case, padded with zeros, 10 characters"},
      {"padded decimal", {"0001", "0002"}, "answers give decimal, padded with zeros, 4 characters"},
      {"a lone zero is no padding", {"0", "1"}, "answers give decimal, 1 characters"},
      {"UUIDs, whose zeros are no padding",
       {"00000000-0000-4000-8000-000005f5e100", "00000000-0000-4000-8000-000005f5e101"},
       "answers give UUIDs, 36 characters"},
      {"one UUID among others is none", {"00000000-0000-4000-8000-000005f5e100", "5F5E101"},
       "answers give hex, mixed case, padded with zeros, 7 to 36 characters"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ProbeReport report;
    LearnIds(answeredWith(row.ids), report);
    ASSERT_FALSE(report.Findings().empty());
    EXPECT_EQ(report.Findings()[0].Topic, "message ids");
    EXPECT_EQ(report.Findings()[0].Text, row.text);
    EXPECT_EQ(report.Findings().size(), 1u) << "no id repeated";
    EXPECT_TRUE(report.Unknown().empty());
  }
}

// Some engines answer with text where the id would be: it is no hex, and
// no receipt can name a message by it.
TEST(ProbeIds, TextInPlaceOfAnIdIsNoNumber) {
  struct Row {
    const char* why;
    std::vector<std::string> ids;
    std::vector<std::string> findings;
  };
  const std::string kText = "msg_id_not_implemented";
  // clang-format off
  const Row rows[] = {
      {"every answer", {kText, kText, kText},
       {"answers give text that is no number in hex or decimal ('msg_id_not_implemented'): no id a "
        "receipt could name",
        "the engine gives one id to several messages (msg_id_not_implemented): no receipt can tell "
        "those messages apart, and the client awaits none for them"}},
      {"one answer of two", {"5F5E100", kText},
       {"answers give hex, upper case, 7 characters",
        "1 of 2 answers give text that is no number in hex or decimal ('msg_id_not_implemented'): "
        "no id a receipt could name"}},
      {"a long decimal id is still a number", {"12345678901234567890123"},
       {"answers give decimal, 23 characters"}},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const auto sent = answeredWith(row.ids);
    ProbeReport report;
    LearnIds(sent, report);
    std::vector<std::string> texts;
    for (const auto& f : report.Findings()) texts.push_back(f.Text);
    EXPECT_EQ(texts, row.findings);
  }
}

// Refusals and answers without an id say nothing of the ids; the first two
// accepted answers are the evidence, wherever they are.
TEST(ProbeIds, OnlyAcceptedIdsCountAndTheFirstTwoShowThem) {
  std::vector<SentMessage> sent(2, testing::Message("m", 2));
  sent[0].Answers = {SubmitAnswer(3, smpp::ESME_RINVDCS, ""), SubmitAnswer(4, smpp::ESME_ROK, "")};
  sent[1].Answers = {SubmitAnswer(5, smpp::ESME_RTHROTTLED, "FF"),
                     SubmitAnswer(6, smpp::ESME_ROK, "1"), SubmitAnswer(7, smpp::ESME_ROK, "2"),
                     SubmitAnswer(8, smpp::ESME_ROK, "3")};
  ProbeReport report;
  LearnIds(sent, report);
  ASSERT_EQ(report.Findings().size(), 1u);
  EXPECT_EQ(report.Findings()[0].Text, "answers give decimal, 1 characters");
  EXPECT_EQ(report.Findings()[0].Evidence,
            (std::vector{Evidence(sent[1].Answers[1]), Evidence(sent[1].Answers[2])}));
}

TEST(ProbeIds, AnIdGivenToSeveralMessagesIsTold) {
  struct Row {
    const char* why;
    std::vector<std::string> ids;
    std::string named;  // the id the finding names
  };
  const Row rows[] = {
      // A GSM core network's SMSC answers every message with "0".
      {"one id for every message", {"0", "0", "0"}, "0"},
      {"the same number written otherwise", {"0A", "a", "B"}, "a"},
      {"the first repeated one is named", {"1", "2", "2", "1"}, "2"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ProbeReport report;
    LearnIds(answeredWith(row.ids), report);
    ASSERT_EQ(report.Findings().size(), 2u);
    EXPECT_EQ(report.Findings()[1].Text,
              "the engine gives one id to several messages (" + row.named +
                  "): no receipt can tell those messages apart, and the client awaits none for "
                  "them");
    EXPECT_TRUE(report.Findings()[1].Evidence.empty());
  }
}

TEST(ProbeIds, WithoutAnAcceptedMessageNothingIsLearnt) {
  SentMessage refused = testing::Message("m", 1);
  refused.Answers = {SubmitAnswer(3, smpp::ESME_RINVDSTADR, "")};
  for (const auto& sent : {std::vector<SentMessage>{}, std::vector{refused}}) {
    ProbeReport report;
    LearnIds(sent, report);
    EXPECT_TRUE(report.Findings().empty());
    EXPECT_EQ(report.Unknown(), std::vector<std::string>{"message ids: no message was accepted"});
  }
}

}  // namespace
}  // namespace talvo::cli
