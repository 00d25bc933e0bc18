// The coding step: which codings and ways of sending long texts the answers
// show taken, and what the Latin-1 message's echo tells of data_coding 0,
// fed the echoes the simulator recorded for each of its alphabets.

#include "cli/probe_coding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "cli/probe_message.h"
#include "tests/unit/probe_recorded.h"

namespace talvo::cli {
namespace {

using ::testing::Contains;
using ::testing::HasSubstr;
using testing::Recorded;
using testing::SubmitAnswer;

// A key that is absent gives "", which is how the tables below write "no setting".
std::string setting(const ProbeReport& report, const std::string& key) {
  for (const auto& s : report.Settings()) {
    if (s.Key == key) return s.Value;
  }
  return "";
}

std::vector<std::string> texts(const ProbeReport& report) {
  std::vector<std::string> out;
  for (const auto& f : report.Findings()) out.push_back(f.Text);
  return out;
}

// The script's coding messages, each answered with the statuses given (one
// a part); those not given were not sent.
std::vector<SentMessage> answered(const std::map<std::string, std::vector<std::uint32_t>>& by) {
  std::vector<SentMessage> sent;
  // The sequence numbers run on over all parts of all messages, so every answer differs from the
  // others and can be told apart as evidence.
  std::uint32_t sequence = 3;
  // A map goes through its keys in sorted order, so the messages come out by name and not in the
  // order a test lists them. A test that needs a certain one must look it up by name.
  for (const auto& [name, statuses] : by) {
    SentMessage s = testing::Message(name, static_cast<int>(statuses.size()));
    for (const auto status : statuses) {
      // Only an accepted part gets a message id; a refused one carries its status and an empty id.
      s.Answers.push_back(SubmitAnswer(sequence++, status, status ? "" : "1"));
    }
    sent.push_back(s);
  }
  return sent;
}

TEST(ProbeCoding, TheAnswersSayWhichCodingsAndLongWaysAreTaken) {
  constexpr std::uint32_t ok = smpp::ESME_ROK, dcs = smpp::ESME_RINVDCS;
  struct Row {
    const char* why;
    std::map<std::string, std::vector<std::uint32_t>> answers;
    std::string latin1, longMessages;  // "": no setting
  };
  // clang-format off
  const Row rows[] = {
      {"everything taken", {{kUcs2Message, {ok}}, {kLatin1Message, {ok}}, {kUdh8Message, {ok, ok}},
                            {kSarMessage, {ok, ok}}, {kPayloadMessage, {ok}}}, "on", "udh8"},
      // The simulator's strict engine refuses data_coding 3.
      {"Latin-1 refused", {{kLatin1Message, {dcs}}, {kUdh8Message, {ok, ok}}}, "off", "udh8"},
      {"a part of the split message refused", {{kUdh8Message, {ok, dcs}}, {kSarMessage, {ok, ok}}}, "", "sar"},
      {"only the payload taken", {{kUdh8Message, {dcs, dcs}}, {kSarMessage, {dcs, dcs}},
                                  {kPayloadMessage, {ok}}}, "", "payload"},
      {"no long way taken", {{kUdh8Message, {dcs, dcs}}, {kPayloadMessage, {dcs}}}, "", ""},
      {"nothing sent", {}, "", ""},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ProbeReport report;
    // No echo is given here, so long_messages rests on acceptance alone. The rows fix the order of
    // choice: the 8-bit header, then sar, then the payload. One refused part is enough to rule a
    // way out, as {ok, dcs} does for udh8.
    LearnCoding(answered(row.answers), {}, report);
    // Latin-1 has three results: "on" when taken, "off" when refused, and no setting when it was
    // not sent.
    EXPECT_EQ(setting(report, "latin1"), row.latin1);
    EXPECT_EQ(setting(report, "long_messages"), row.longMessages);
  }
}

TEST(ProbeCoding, EachTryIsToldWithTheAnswerThatDecidedIt) {
  const auto sent = answered(
      {{kUcs2Message, {smpp::ESME_ROK}}, {kUdh8Message, {smpp::ESME_ROK, smpp::ESME_RINVDCS}}});
  ProbeReport report;
  LearnCoding(sent, {}, report);
  ASSERT_GE(report.Findings().size(), 2u);
  // answered() sorts by name, so either message may come first. The findings have an order of
  // their own, with UCS-2 ahead of the long texts.
  const auto& ucs2 = sent[0].Name == kUcs2Message ? sent[0] : sent[1];
  const auto& udh8 = sent[0].Name == kUdh8Message ? sent[0] : sent[1];
  EXPECT_EQ(report.Findings()[0].Text, "UCS-2 (data_coding 8): accepted");
  EXPECT_EQ(report.Findings()[0].Evidence, std::vector{Evidence(ucs2.Answers[0])});
  EXPECT_EQ(report.Findings()[1].Text,
            "long texts in parts with an 8-bit concatenation header: refused, ESME_RINVDCS "
            "(0x00000104)");
  EXPECT_EQ(report.Findings()[1].Evidence, std::vector{Evidence(udh8.Answers[1])})
      << "the refusal, not the first answer";
  // What was not tried goes to the unknown list and not among the findings, so a report does not
  // pass it off as refused.
  EXPECT_THAT(report.Unknown(),
              Contains("Latin-1 (data_coding 3): not tried (--messages, or no answer)"));
  EXPECT_THAT(report.Unknown(), Contains("long texts whole, in message_payload: not tried "
                                         "(--messages, or no answer)"));
}

TEST(ProbeCoding, AMessageSentButNeverAnsweredWasNotTried) {
  ProbeReport report;
  // The message has its two parts but no answers. Silence counts neither as taken nor as refused,
  // so no setting may come of it.
  LearnCoding({testing::Message(kSarMessage, 2)}, {}, report);
  EXPECT_THAT(report.Unknown(),
              Contains("long texts in parts with sar TLVs: not tried (--messages, or no answer)"));
  EXPECT_EQ(setting(report, "long_messages"), "");
}

// The script's long message as an engine delivers it back to the probe:
// its parts turned round as they went, or without their sar TLVs.
std::vector<smpp::Pdu> echoOf(const std::string& name, bool keepSar = true) {
  // The PDUs come from the probe's own script and builder, so the echo has the texts and headers
  // that the learning step expects. The name must be one that the script holds, as the search
  // result is used without a check.
  const auto& script = ProbeScript();
  const auto message = std::find_if(script.begin(), script.end(),
                                    [&](const ProbeMessage& m) { return m.Name == name; });
  std::vector<smpp::Pdu> pdus = std::get<std::vector<smpp::Pdu>>(ProbePdus(*message, "+1", 9));
  for (auto& pdu : pdus) {
    // A message that comes back is a deliver_sm that asks for no receipt; the rest of the PDU
    // stays as it was sent.
    pdu.CommandId = smpp::kDeliverSm;
    pdu.RegisteredDelivery = 0;
    if (!keepSar) {
      // All three TLVs go together: the reference, the total and the part's number are what would
      // let a receiver join the parts.
      std::erase_if(pdu.Tlvs, [](const smpp::Tlv& t) {
        return t.Tag == smpp::kTagSarMsgRefNum || t.Tag == smpp::kTagSarTotalSegments ||
               t.Tag == smpp::kTagSarSegmentSeqnum;
      });
    }
  }
  return pdus;
}

// The left side is taken by value, so joining echoes in one row leaves them unchanged for the next
// rows.
std::vector<smpp::Pdu> operator+(std::vector<smpp::Pdu> a, const std::vector<smpp::Pdu>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// Taken is not joined: what came back of each long text says how the phone
// got it, and the long way that fits is one seen to arrive joined.
TEST(ProbeCoding, ALongWayFitsOnlyWhenItsTextCameBackJoined) {
  constexpr std::uint32_t ok = smpp::ESME_ROK, esm = 0x43;  // ESME_RINVESMCLASS
  const std::map<std::string, std::vector<std::uint32_t>> allTaken = {
      {kUdh8Message, {ok, ok}}, {kSarMessage, {ok, ok}}, {kPayloadMessage, {ok}}};
  const std::map<std::string, std::vector<std::uint32_t>> noUdh = {
      {kUdh8Message, {esm, esm}}, {kSarMessage, {ok, ok}}, {kPayloadMessage, {ok}}};
  // The first part holds 153 of the text's 175 characters, since the 6-octet header takes the room
  // of 7 from the 160 of a GSM 7-bit message. The other 22 are in the second part, so udh8[0]
  // alone is a text that came back in part.
  const auto udh8 = echoOf(kUdh8Message);
  const auto sarApart = echoOf(kSarMessage, false);
  const auto sarJoined = echoOf(kSarMessage);
  const auto payload = echoOf(kPayloadMessage);
  const std::string joinedByHeader =
      "long texts in parts with an 8-bit concatenation header: came back joined, in 2 parts with a "
      "concatenation header";
  const std::string apart =
      "long texts in parts with sar TLVs: came back in 2 messages that do not say they belong "
      "together: a phone shows them apart";
  // The payload came back in one piece and still does not count as joined: 178 characters are more
  // than the 160 that one GSM 7-bit message holds.
  const std::string oversize =
      "long texts whole, in message_payload: came back whole, in one message of 178 characters, "
      "more than one message holds: a phone shows it cut short, or not at all";
  struct Row {
    const char* why;
    std::map<std::string, std::vector<std::uint32_t>> answers;
    std::vector<smpp::Pdu> incoming;
    std::string longMessages;  // "": no setting
    std::vector<std::string> said;
    std::string why2;  // of the setting
  };
  // clang-format off
  const Row rows[] = {
      // The simulator's echo: sar parts back without their TLVs, the payload whole.
      {"the header joins, sar and the payload do not", allTaken, udh8 + sarApart + payload, "udh8",
       {joinedByHeader, apart, oversize},
       "long texts in parts with an 8-bit concatenation header are taken and came back joined"},
      {"parts joined whatever order they came in", allTaken, std::vector{udh8[1], udh8[0]}, "udh8",
       {joinedByHeader}, "long texts in parts with an 8-bit concatenation header are taken and came back joined"},
      {"no header taken; sar kept its TLVs", noUdh, sarJoined + payload, "sar",
       {"long texts in parts with sar TLVs: came back joined, in 2 parts with sar TLVs", oversize},
       "long texts in parts with sar TLVs are taken and came back joined"},
      // Accepted, yet a phone gets the one in pieces and the other cut short.
      {"no header taken; nothing taken joins", noUdh, sarApart + payload, "",
       {apart, oversize,
        "no way of sending long texts that the engine takes was seen to arrive joined: a long text "
        "reaches the phone in pieces or cut short, whatever long_messages says"}, ""},
      {"one not seen comes before one seen apart", noUdh, sarApart, "payload", {apart},
       "long texts whole, in message_payload are taken (only that: whether they arrive joined was "
       "not seen, and the ways that came back did not arrive joined)"},
      {"a text back in part is not seen joined", allTaken, std::vector{udh8[0]} + sarApart, "udh8",
       {"long texts in parts with an 8-bit concatenation header: came back in part (153 of its 175 "
        "characters, in one message)", apart},
       "long texts in parts with an 8-bit concatenation header are taken (only that: whether they "
       "arrive joined was not seen, and the ways that came back did not arrive joined)"},
      {"nothing came back: only acceptance was seen", allTaken, {}, "udh8", {},
       "long texts in parts with an 8-bit concatenation header are taken (only that: whether they "
       "arrive joined was not seen)"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ProbeReport report;
    LearnCoding(answered(row.answers), row.incoming, report);
    // The rows rank the ways that were taken: first one seen to arrive joined, then one whose
    // arrival was not fully seen, and never one seen to arrive apart or oversize. With no header
    // taken and sar apart, the payload is chosen while its echo is missing and dropped once its
    // oversize echo is there.
    EXPECT_EQ(setting(report, "long_messages"), row.longMessages);
    // Contains leaves room for the findings on acceptance, which stand in the same report.
    for (const auto& said : row.said) EXPECT_THAT(texts(report), Contains(said));
    const bool seen = !row.incoming.empty();
    // find gives end() when the entry is absent, so the left side is true when the report does not
    // complain that nothing came back. That must hold exactly when the row has incoming messages,
    // even if only part of a text returned.
    EXPECT_EQ(std::find(report.Unknown().begin(), report.Unknown().end(),
                        "whether long texts arrive joined: none came back (probe an echoing "
                        "number, or your own with a receiving bind)") == report.Unknown().end(),
              seen);
    // In rows without the setting this loop checks nothing; the comparison of its value with ""
    // above covers them.
    for (const auto& s : report.Settings()) {
      if (s.Key == "long_messages") {
        EXPECT_EQ(s.Why, row.why2);
      }
    }
  }
}

// Each piece that came back is shown.
TEST(ProbeCoding, TheEchoOfALongTextIsShownByItsPieces) {
  const auto udh8 = echoOf(kUdh8Message);
  ProbeReport report;
  LearnCoding(answered({{kUdh8Message, {smpp::ESME_ROK, smpp::ESME_ROK}}}), udh8, report);
  // The same way also has a finding that it was accepted, so the one on the echo is picked by its
  // words. The search result must be checked before it is used below.
  const auto echo =
      std::find_if(report.Findings().begin(), report.Findings().end(),
                   [](const Finding& f) { return f.Text.find("came back") != std::string::npos; });
  ASSERT_NE(echo, report.Findings().end());
  // The evidence holds both parts in the order they came in, not just the first or a joined text.
  EXPECT_EQ(echo->Evidence, (std::vector{Evidence(udh8[0]), Evidence(udh8[1])}));
}

// The echoes of "Talvo probe 4 £é", sent in data_coding 3, as the simulator
// wrote them back.
TEST(ProbeCoding, TheLatin1EchoNamesTheDefaultAlphabet) {
  struct Row {
    const char* why;
    const char* hex;
    std::string alphabet;  // "": no setting
    std::string said;      // a finding, or what was not learnt
  };
  // clang-format off
  const Row rows[] = {
      {"data_coding 0 is GSM 7-bit: '£' came back as 0x01",
       "0000003C0000000500000000000000060001013130303030303030303030000000000000000000000000001054616C766F2070726F62652034200105",
       "gsm7", "data_coding 0 is GSM 7-bit here: the '\u00A3' sent as Latin-1 came back as 0x01"},
      {"data_coding 0 is Latin-1: '£' came back as 0xA3",
       "0000003C0000000500000000000000070001013130303030303030303030000000000000000000000000001054616C766F2070726F6265203420A3E9",
       "latin1", "data_coding 0 is Latin-1 here: the '\u00A3' sent as Latin-1 came back as 0xA3"},
      {"ASCII: the text came back only in UCS-2",
       "0000004C0000000500000000000000060001013130303030303030303030000000000000000000000008002000540061006C0076006F002000700072006F0062006500200034002000A300E9",
       "ascii", "the '\u00A3' sent as Latin-1 came back only in UCS-2: data_coding 0 has no '\u00A3' here (ASCII)"},
      {"an echo of the octets as they went says nothing",
       "0000003C0000000500000000000000060001013130303030303030303030000000000000000000000003001054616C766F2070726F6265203420A3E9",
       "", "what data_coding 0 means: the text came back as it went, in data_coding 3, which says nothing of it"},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const smpp::Pdu echo = Recorded(row.hex);
    ProbeReport report;
    // No answers are given: the echo alone must settle the default alphabet, whatever is known of
    // acceptance.
    LearnCoding({}, {echo}, report);
    EXPECT_EQ(setting(report, "default_alphabet"), row.alphabet);
    // An echo that settles nothing leaves its reason in the unknown list. The other rows must give
    // a finding, with the echoed PDU itself as evidence.
    if (row.alphabet.empty()) {
      EXPECT_THAT(report.Unknown(), Contains(row.said));
    } else {
      ASSERT_FALSE(report.Findings().empty());
      // The finding on the alphabet is the last one added, after those on the codings and the long
      // texts.
      EXPECT_EQ(report.Findings().back().Text, row.said);
      EXPECT_EQ(report.Findings().back().Evidence, std::vector{Evidence(echo)});
    }
  }
}

TEST(ProbeCoding, AnEchoThatLostThePoundIsPlainAscii) {
  smpp::Pdu echo = Recorded(
      "0000003C0000000500000000000000060001013130303030303030303030000000000000000000000000001054"
      "616C766F2070726F62652034200105");
  // Only the text is replaced; the recorded PDU supplies the other fields. The opening words stay,
  // so it can still be known as the Latin-1 message's echo, but '?' stands where 0x01 or 0xA3
  // would name an alphabet.
  echo.ShortMessage = "Talvo probe 4 ??";
  ProbeReport report;
  LearnCoding({}, {echo}, report);
  EXPECT_EQ(setting(report, "default_alphabet"), "ascii");
  EXPECT_THAT(texts(report), Contains("data_coding 0 is neither GSM 7-bit nor Latin-1 here (the "
                                      "'\u00A3' was lost)"));
}

// Other messages come back too (the echo of "Talvo probe 1", with no '£' in
// it): only the Latin-1 message's echo is read, the first that came.
TEST(ProbeCoding, OnlyTheLatin1MessagesEchoIsRead) {
  const smpp::Pdu other = Recorded(
      "000000390000000500000000000000010001013130303030303030303030000000000000000000000000000D54"
      "616C766F2070726F62652031");
  const smpp::Pdu gsm = Recorded(
      "0000003C0000000500000000000000060001013130303030303030303030000000000000000000000000001054"
      "616C766F2070726F62652034200105");
  const smpp::Pdu latin1 = Recorded(
      "0000003C0000000500000000000000070001013130303030303030303030000000000000000000000000001054"
      "616C766F2070726F6265203420A3E9");
  ProbeReport report;
  // The two echoes of the Latin-1 message contradict each other, so the result shows which was
  // read: gsm stands before latin1 and gives "gsm7". The other message stands ahead of both and
  // must be passed over, not taken as an echo without a '£'.
  LearnCoding({}, {other, gsm, latin1}, report);
  EXPECT_EQ(setting(report, "default_alphabet"), "gsm7");

  ProbeReport none;
  // With only another message back there is no ground for a setting. Reading it as the echo would
  // wrongly give "ascii", because it has no '£' either.
  LearnCoding({}, {other}, none);
  EXPECT_EQ(setting(none, "default_alphabet"), "");
  EXPECT_THAT(none.Unknown(), Contains(HasSubstr("the text never came back")));
}

}  // namespace
}  // namespace talvo::cli
