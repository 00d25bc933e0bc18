// The receipts step: which answer each receipt names and how, the form they
// come in, split messages, receipts ahead of their answers, and intermediate
// receipts; the receipt_ids and split_receipts settings that follow.

#include "cli/probe_receipts.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "tests/unit/probe_recorded.h"

namespace talvo::cli {
namespace {

using namespace std::chrono_literals;
using smpp::MessageState;
using ::testing::HasSubstr;
using testing::ReceiptFor;
using testing::Recorded;
using testing::SubmitAnswer;

const smpp::Clock::time_point kStart = smpp::Clock::time_point() + 1h;
constexpr char kSplit[] = "long, udh8";

HeardReceipt heard(const smpp::Pdu& pdu, smpp::Clock::time_point at = kStart + 1s) {
  const auto read = smpp::ParseReceipt(pdu);
  EXPECT_TRUE(read);
  return {pdu, read.value_or(smpp::Receipt{}), at};
}

// A message of one part, accepted with id at kStart + 100ms.
SentMessage accepted(const std::string& name, const std::string& id, bool intermediate = false) {
  SentMessage s = testing::Message(name, 1);
  s.IntermediateAsked = intermediate;
  s.Sequences = {3};
  s.Answers = {SubmitAnswer(3, smpp::ESME_ROK, id)};
  s.AnsweredAt = {kStart + 100ms};
  return s;
}

// The split message: two parts, each accepted with its own id.
SentMessage split(const std::string& first, const std::string& second) {
  SentMessage s = testing::Message(kSplit, 2);
  s.Sequences = {7, 8};
  s.Answers = {SubmitAnswer(7, smpp::ESME_ROK, first), SubmitAnswer(8, smpp::ESME_ROK, second)};
  s.AnsweredAt = {kStart + 100ms, kStart + 100ms};
  return s;
}

std::string setting(const ProbeReport& report, const std::string& key) {
  for (const auto& s : report.Settings()) {
    if (s.Key == key) return s.Value;
  }
  return "";
}

// What was not learnt of split messages' receipts.
std::vector<std::string> splitUnknown(const ProbeReport& report) {
  std::vector<std::string> out;
  for (const auto& u : report.Unknown()) {
    if (u.starts_with("receipts of split messages")) out.push_back(u);
  }
  return out;
}

std::vector<std::string> texts(const ProbeReport& report) {
  std::vector<std::string> out;
  for (const auto& f : report.Findings()) out.push_back(f.Text);
  return out;
}

TEST(ProbeReceipts, HowReceiptsNameMessagesGivesTheReceiptIdsSetting) {
  struct Row {
    const char* why;
    std::vector<std::string> answers;   // one message each
    std::vector<std::string> receipts;  // the ids they name, each delivered
    std::string receiptIds;             // "": no setting
    std::string said;
  };
  // clang-format off
  const Row rows[] = {
      {"as given", {"5F5E100", "5F5E101"}, {"5F5E100", "5F5E101"}, "as_given",
       "they name messages by the id the answer gave"},
      {"as given, but padded and in the other case", {"5f5e100"}, {"0005F5E100"}, "as_given",
       "they name messages by the id the answer gave"},
      // The simulator's decimal-receipts engine: hex answers, decimal receipts.
      {"in the other base", {"5F5E100", "5F5E101"}, {"100000000", "100000001"}, "other_base",
       "they name messages by the answer's id in the other base (hex and decimal)"},
      {"some one way, some the other", {"5F5E100", "5F5E101"}, {"5F5E100", "100000001"}, "learn",
       "some name the answer's id as given, some in the other base"},
      {"as given, and ids no answer gave", {"A", "B"}, {"A", "77"}, "learn",
       "1 name the answer's id as given, the others ids no answer gave"},
      // A GSM core network's SMSC: its receipts name ids it never gave.
      {"only ids no answer gave", {"0", "0"}, {"10005F5E100", "10005F5E101"}, "",
       "2 named ids that no answer gave: no setting lets the client match them, and it tells "
       "them as receipts that matched no message"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<SentMessage> sent;
    for (const auto& id : row.answers) sent.push_back(accepted("m", id));
    std::vector<HeardReceipt> receipts;
    for (const auto& id : row.receipts)
      receipts.push_back(heard(ReceiptFor(id, MessageState::Delivered)));
    ProbeReport report;
    LearnReceipts(sent, receipts, kSplit, report);
    EXPECT_EQ(setting(report, "receipt_ids"), row.receiptIds);
    EXPECT_THAT(texts(report), ::testing::Contains(row.said));
  }
}

// Ids below 10 read the same in hex and in decimal, and a receipt's
// decimal "10" names both the answer "A" (in the other base) and the answer
// "10" (as given): such receipts say nothing of how the engine writes ids.
TEST(ProbeReceipts, OnlyIdsThatTellTheBasesApartSayHowReceiptsWriteThem) {
  std::vector<std::string> hexIds;  // 1 to 0x3C, as a small engine counts
  for (int n = 1; n <= 0x3C; ++n) {
    char id[8];
    std::snprintf(id, sizeof id, "%X", n);
    hexIds.push_back(id);
  }
  struct Row {
    const char* why;
    std::vector<std::string> receipts;  // the ids they name, each delivered
    std::string receiptIds;
    bool told;  // that none tells the bases apart
  };
  // clang-format off
  const Row rows[] = {
      {"decimal receipts for ids 1 to 9", {"1", "2", "3", "4", "5", "6", "7", "8", "9"}, "learn", true},
      {"decimal 10 to 12: as given and in the other base, each names another answer",
       {"10", "11", "12"}, "learn", true},
      {"one that names an answer only in the other base is enough", {"1", "2", "60"}, "other_base", false},
      {"one that names an answer only as given is enough", {"1", "2", "3C"}, "as_given", false},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<SentMessage> sent;
    for (const auto& id : hexIds) sent.push_back(accepted("m", id));
    std::vector<HeardReceipt> receipts;
    for (const auto& id : row.receipts)
      receipts.push_back(heard(ReceiptFor(id, MessageState::Delivered)));
    ProbeReport report;
    LearnReceipts(sent, receipts, kSplit, report);
    EXPECT_EQ(setting(report, "receipt_ids"), row.receiptIds);
    const std::string none = "how receipts write ids: none of the " +
                             std::to_string(row.receipts.size()) +
                             " that named an answer's id tells hex from decimal (it reads the same "
                             "in both, or names other answers in each)";
    EXPECT_EQ(report.Unknown() == std::vector{none}, row.told);
  }
}

// An engine that answers every message alike names that in its receipts
// too: it is no number, so it tells neither base.
TEST(ProbeReceipts, AReceiptNamingTextInPlaceOfAnIdTellsNoBase) {
  const std::string text = "msg_id_not_implemented";
  ProbeReport report;
  LearnReceipts({accepted("a", text), accepted("b", text)},
                {heard(ReceiptFor(text, MessageState::Delivered)),
                 heard(ReceiptFor(text, MessageState::Delivered))},
                kSplit, report);
  EXPECT_EQ(setting(report, "receipt_ids"), "learn");
  EXPECT_THAT(report.Unknown(), ::testing::Contains(HasSubstr("none of the 2")));
}

// The finding carries the answer and the receipt that showed the naming.
TEST(ProbeReceipts, TheRecordedDecimalReceiptIsShownBesideItsAnswer) {
  // The simulator's decimal-receipts engine: answer 5F5E100, receipt
  // "id:100000000 ... stat:DELIVRD", in its text only.
  const smpp::Pdu answer = Recorded("000000188000000400000000000000033546354531303000");
  const smpp::Pdu receipt = Recorded(
      "000000910000000500000000000000050001013130303030303030303030000000000400000000000000006569"
      "643A313030303030303030207375623A30303120646C7672643A303031207375626D697420646174653A323730"
      "3130323136343320646F6E6520646174653A3237303130323136343320737461743A44454C4956524420657272"
      "3A30303020746578743A");
  SentMessage s = testing::Message("gsm, final receipt", 1);
  s.Sequences = {3};
  s.Answers = {answer};
  s.AnsweredAt = {kStart};
  ProbeReport report;
  LearnReceipts({s}, {heard(receipt)}, kSplit, report);
  ASSERT_GE(report.Findings().size(), 2u);
  EXPECT_EQ(report.Findings()[0].Text, "1 came; they say what they say in the text only");
  EXPECT_EQ(report.Findings()[1].Evidence, (std::vector{Evidence(answer), Evidence(receipt)}));
  EXPECT_EQ(setting(report, "receipt_ids"), "other_base");
}

TEST(ProbeReceipts, TheFormIsWhereTheReceiptsSayIt) {
  struct Row {
    const char* why;
    std::vector<std::pair<bool, bool>> receipts;  // text, TLVs
    std::string form;
  };
  const Row rows[] = {
      {"both in each", {{true, true}, {true, true}}, "the text and the TLVs"},
      {"the text only", {{true, false}}, "the text only"},
      {"the TLVs only", {{false, true}, {false, true}}, "the TLVs only"},
      {"both in one, the text in another",
       {{true, true}, {true, false}},
       "the text or the TLVs, by receipt"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<HeardReceipt> receipts;
    for (const auto& [text, tlvs] : row.receipts)
      receipts.push_back(heard(ReceiptFor("1", MessageState::Delivered, text, tlvs)));
    ProbeReport report;
    LearnReceipts({accepted("m", "1")}, receipts, kSplit, report);
    EXPECT_EQ(report.Findings()[0].Text,
              std::to_string(row.receipts.size()) + " came; they say what they say in " + row.form);
  }
}

// A text in UCS-2, or in message_payload, is a text all the same.
TEST(ProbeReceipts, TheTextIsFoundInUcs2AndInThePayload) {
  smpp::Pdu ucs2 = ReceiptFor("1", MessageState::Delivered, true, false);
  std::string wide;
  for (const char c : ucs2.ShortMessage) wide += {'\0', c};
  ucs2.ShortMessage = wide;
  ucs2.DataCoding = smpp::kCodingUcs2;
  smpp::Pdu payload = ReceiptFor("1", MessageState::Delivered, true, false);
  payload.CommandId = smpp::kDataSm;
  payload.Tlvs.push_back({smpp::kTagMessagePayload, payload.ShortMessage});
  payload.ShortMessage.clear();
  ProbeReport report;
  LearnReceipts({accepted("m", "1")}, {heard(ucs2), heard(payload)}, kSplit, report);
  EXPECT_EQ(report.Findings()[0].Text, "2 came; they say what they say in the text only");
}

TEST(ProbeReceipts, ReceiptsOfTheSplitMessageTellOneFromOneAPart) {
  struct Row {
    const char* why;
    std::vector<smpp::Pdu> receipts;
    std::string splitReceipts;  // "": none
    bool unknown;
  };
  const Row rows[] = {
      {"one a part",
       {ReceiptFor("7", MessageState::Delivered), ReceiptFor("8", MessageState::Delivered)},
       "per_part",
       false},
      // The simulator's --split-receipts one: for the last part, with its id.
      {"one for the message", {ReceiptFor("8", MessageState::Delivered)}, "one", false},
      {"a failure is final too",
       {ReceiptFor("7", MessageState::Undeliverable), ReceiptFor("8", MessageState::Delivered)},
       "per_part",
       false},
      {"en route says nothing of it", {ReceiptFor("7", MessageState::EnRoute)}, "", true},
      {"none for it", {ReceiptFor("1", MessageState::Delivered)}, "", true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<HeardReceipt> receipts;
    for (const auto& pdu : row.receipts) receipts.push_back(heard(pdu));
    ProbeReport report;
    LearnReceipts({accepted("m", "1"), split("7", "8")}, receipts, kSplit, report);
    EXPECT_EQ(setting(report, "split_receipts"), row.splitReceipts);
    EXPECT_EQ(
        splitUnknown(report) ==
            std::vector<std::string>{"receipts of split messages: none came for the split message"},
        row.unknown);
  }
}

// A GSM core network's SMSC gives every message the id "0" and names ids
// of its own in receipts: none can be put to the split message, but counted
// as they came against what asked for one, they tell one a part from one a
// message.
TEST(ProbeReceipts, ReceiptsNamingNoOneMessageAreCountedAsTheyCame) {
  SentMessage pace = accepted("pace-9", "0");
  pace.ReceiptAsked = false;
  SentMessage refused = testing::Message("Latin-1", 1);
  refused.Answers = {SubmitAnswer(9, smpp::ESME_RINVDCS, "")};
  refused.AnsweredAt = {kStart + 100ms};
  // Three messages asked for receipts and were taken, in four parts.
  const std::vector<SentMessage> sent = {accepted("a", "0"), accepted("b", "0"), split("0", "0"),
                                         pace, refused};
  const auto foreign = [](int n) {
    return ReceiptFor("10005F5E10" + std::to_string(n), MessageState::Delivered);
  };
  struct Row {
    const char* why;
    std::vector<smpp::Pdu> receipts;
    std::string splitReceipts;  // "": none
    std::string said;           // a finding, or what was not learnt
  };
  // clang-format off
  const Row rows[] = {
      {"ids of its own, one a part", {foreign(1), foreign(2), foreign(3), foreign(4)}, "per_part",
       "a split message gets a receipt for each part (counted: 4 final receipts for 3 messages in 4 "
       "parts, 4 of them naming no one message)"},
      {"ids of its own, one a message", {foreign(1), foreign(2), foreign(3)}, "one",
       "a split message gets one receipt (counted: 3 final receipts for 3 messages in 4 parts, 3 of "
       "them naming no one message)"},
      {"the one id every message got", {ReceiptFor("0", MessageState::Delivered), ReceiptFor("0", MessageState::Delivered),
                                        ReceiptFor("0", MessageState::Undeliverable), ReceiptFor("0", MessageState::Delivered)},
       "per_part",
       "a split message gets a receipt for each part (counted: 4 final receipts for 3 messages in 4 "
       "parts, 4 of them naming no one message)"},
      {"an intermediate one is not counted", {ReceiptFor("77", MessageState::EnRoute), foreign(1), foreign(2), foreign(3)}, "one",
       "a split message gets one receipt (counted: 3 final receipts for 3 messages in 4 parts, 3 of "
       "them naming no one message)"},
      {"as many as fit neither", {foreign(1), foreign(2)}, "",
       "receipts of split messages: 2 final receipts for 3 messages in 4 parts, 2 of them naming no "
       "one message: which came for the split message cannot be told"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<HeardReceipt> receipts;
    for (const auto& pdu : row.receipts) receipts.push_back(heard(pdu));
    ProbeReport report;
    LearnReceipts(sent, receipts, kSplit, report);
    EXPECT_EQ(setting(report, "split_receipts"), row.splitReceipts);
    if (row.splitReceipts.empty()) {
      EXPECT_EQ(splitUnknown(report), std::vector{row.said});
    } else {
      EXPECT_THAT(texts(report), ::testing::Contains(row.said));
      EXPECT_TRUE(splitUnknown(report).empty());
    }
  }
}

// No receipt is awaited for a split message the engine refused.
TEST(ProbeReceipts, ARefusedSplitMessageIsNotOneThatGotNoReceipt) {
  SentMessage refused = split("", "");
  refused.Answers = {SubmitAnswer(7, 0x43, ""), SubmitAnswer(8, 0x43, "")};
  ProbeReport report;
  LearnReceipts({accepted("m", "1"), refused}, {heard(ReceiptFor("1", MessageState::Delivered))},
                kSplit, report);
  EXPECT_EQ(setting(report, "split_receipts"), "");
  EXPECT_EQ(
      splitUnknown(report),
      std::vector<std::string>{"receipts of split messages: the split message was not taken"});
}

TEST(ProbeReceipts, ASplitMessageSentWholeSaysNothingOfSplitReceipts) {
  SentMessage whole = accepted(kSplit, "7");  // one part: the engine took it whole
  ProbeReport report;
  LearnReceipts({whole}, {heard(ReceiptFor("7", MessageState::Delivered))}, kSplit, report);
  EXPECT_EQ(setting(report, "split_receipts"), "");
  EXPECT_TRUE(splitUnknown(report).empty());
}

TEST(ProbeReceipts, ReceiptsAheadOfTheirAnswerAreCounted) {
  std::vector<HeardReceipt> receipts = {
      heard(ReceiptFor("1", MessageState::Delivered), kStart + 50ms),   // before its answer
      heard(ReceiptFor("2", MessageState::Delivered), kStart + 100ms),  // with it: not before
      heard(ReceiptFor("3", MessageState::Delivered), kStart + 1s),
  };
  ProbeReport report;
  LearnReceipts({accepted("a", "1"), accepted("b", "2"), accepted("c", "3")}, receipts, kSplit,
                report);
  EXPECT_THAT(
      texts(report),
      ::testing::Contains("1 came before their message's answer (the client holds such receipts)"));
}

TEST(ProbeReceipts, IntermediateReceiptsAreToldOnlyWhenAskedFor) {
  struct Row {
    const char* why;
    bool asked;
    MessageState state;
    std::string said;  // "": nothing said of them
  };
  const Row rows[] = {
      {"asked, and one came", true, MessageState::EnRoute,
       "intermediate receipts (ENROUTE) come when asked for"},
      {"asked, none came", true, MessageState::Delivered,
       "no intermediate receipt came, though one was asked for"},
      {"not asked", false, MessageState::EnRoute, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ProbeReport report;
    LearnReceipts({accepted("m", "1", row.asked)}, {heard(ReceiptFor("1", row.state))}, kSplit,
                  report);
    const auto said = texts(report);
    const bool any = std::any_of(said.begin(), said.end(), [](const std::string& t) {
      return t.find("intermediate receipt") != std::string::npos;
    });
    if (row.said.empty()) {
      EXPECT_FALSE(any);
    } else {
      EXPECT_EQ(said.back(), row.said);
    }
  }
}

TEST(ProbeReceipts, NoneCameIsNotLearntWithTheWait) {
  ProbeReport report;
  LearnReceipts({accepted("m", "1", true)}, {}, kSplit, report);
  EXPECT_TRUE(report.Findings().empty());
  ASSERT_EQ(report.Unknown().size(), 1u);
  EXPECT_THAT(report.Unknown()[0], HasSubstr("receipts: none came within 15 s"));
}

// The wait for receipts ends once each message that asked for one has a
// final one.
TEST(ProbeReceipts, OnlyFinalReceiptsAndMessagesThatAskedOneAreCounted) {
  const std::vector<HeardReceipt> receipts = {
      heard(ReceiptFor("1", MessageState::EnRoute)),
      heard(ReceiptFor("1", MessageState::Delivered)),
      heard(ReceiptFor("2", MessageState::Expired)),
      heard(ReceiptFor("3", MessageState::Accepted)),
  };
  EXPECT_EQ(FinalReceipts(receipts), 2u);
  smpp::Pdu odd = ReceiptFor("4", MessageState::Delivered, true, false);
  odd.ShortMessage = "id:4 stat:SOMEDAY";
  EXPECT_EQ(FinalReceipts({heard(odd)}), 0u) << "a state nobody knows is not final";

  SentMessage pace = testing::Message("pace-8", 1);
  pace.ReceiptAsked = false;
  EXPECT_EQ(ReceiptsAwaited({accepted("a", "1"), pace, accepted("b", "2")}), 2u);
}

}  // namespace
}  // namespace talvo::cli
