// query_sm: asked after the first message the engine took with an id, from
// the address it went from; receipt_query_after_ms is set only when the
// answer named the message's state.

#include "cli/probe_query.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/unit/probe_recorded.h"

namespace talvo::cli {
namespace {

using ::testing::HasSubstr;
using testing::SubmitAnswer;

// Three messages in sending order: one refused with an empty id, one with no answer at all, one
// taken as 1F. The query must skip the first two and carry the third's id and source, TON 5 and
// TalvoProbe.
TEST(ProbeQuery, TheFirstMessageTakenWithAnIdIsAskedAfter) {
  std::vector<SentMessage> sent;
  sent.push_back(testing::Message("refused", 1));
  sent.back().Answers.push_back(SubmitAnswer(1, smpp::ESME_RINVDSTADR, ""));
  sent.push_back(testing::Message("unanswered", 1));
  sent.push_back(testing::Message("taken", 1));
  sent.back().Source = {5, 0, "TalvoProbe"};
  sent.back().Answers.push_back(SubmitAnswer(3, smpp::ESME_ROK, "1F"));
  const auto query = QueryToAsk(sent);
  // Stops the test here when there is no query, since the lines below dereference it.
  ASSERT_TRUE(query);
  EXPECT_EQ(query->CommandId, smpp::kQuerySm);
  EXPECT_EQ(query->MessageId, "1F");
  EXPECT_EQ(query->SourceAddrTon, 5u);
  EXPECT_EQ(query->SourceAddr, "TalvoProbe");
  // Without the third message only the refused and the unanswered one are left, and neither gives
  // a query.
  sent.pop_back();
  EXPECT_FALSE(QueryToAsk(sent)) << "nothing taken: nothing to ask after";
}

// A query_sm_resp for message 1F with sequence 30, the number the rows below also give the query.
// The state stays 0 unless a row passes one, as for the refusal.
smpp::Pdu answered(std::uint32_t status, std::uint8_t state = 0) {
  smpp::Pdu pdu = smpp::HeaderOnly(smpp::kQuerySmResp, 30, status);
  pdu.MessageId = "1F";
  pdu.MessageState = state;
  return pdu;
}

TEST(ProbeQuery, OnlyAnAnswerWithTheMessagesStateSetsTheQuery) {
  struct Row {
    const char* why;
    // An empty list means no query was sent; an entry holding nullopt means one was sent and never
    // answered. The two are told in different words.
    std::vector<QueryAsked> queries;
    std::string said;
    bool set;
  };
  // clang-format off
  const Row rows[] = {
      {"answered with a state", {{"1F", 30, answered(smpp::ESME_ROK, 2)}},
       "query_sm is answered with the message's state: 1F is DELIVRD", true},
      {"refused: the record is gone", {{"1F", 30, answered(smpp::ESME_RQUERYFAIL)}},
       "query_sm is answered, but without the message's state: the query for 1F was refused, ESME_RQUERYFAIL", false},
      {"not served", {{"1F", 30, smpp::HeaderOnly(smpp::kGenericNack, 30, smpp::ESME_RINVCMDID)}},
       "query_sm is not served: the query for 1F was answered generic_nack, ESME_RINVCMDID", false},
      {"answered with no state known", {{"1F", 30, answered(smpp::ESME_ROK, 0)}},
       "query_sm is answered, but with no state known (message_state 0)", false},
      {"no answer", {{"1F", 30, std::nullopt}}, "whether query_sm is answered: no answer came", false},
      {"nothing asked", {}, "whether query_sm is answered: no message was taken with an id", false},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ProbeReport report;
    LearnQuery(row.queries, report);
    // Findings and unknowns are joined, so a row passes whichever list holds its text; the newline
    // keeps a match from running across two entries.
    std::string all;
    for (const auto& f : report.Findings()) all += f.Text + "\n";
    for (const auto& u : report.Unknown()) all += u + "\n";
    EXPECT_THAT(all, HasSubstr(row.said));
    if (row.set) {
      // An ASSERT, because Settings()[0] must not be read from an empty list.
      ASSERT_EQ(report.Settings().size(), 1u);
      EXPECT_EQ(report.Settings()[0].Key, "receipt_query_after_ms");
    } else {
      EXPECT_TRUE(report.Settings().empty());
    }
  }
}

}  // namespace
}  // namespace talvo::cli
