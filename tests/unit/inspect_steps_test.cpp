// talvo-sms inspect in its steps: what a text becomes under the coding
// settings, and that written as JSON and as text.

#include "cli/inspect_steps.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/utf8.h"

namespace {

using namespace talvo::cli;
using ::testing::ElementsAreArray;
using ::testing::HasSubstr;
using Strings = std::vector<std::string>;
using Units = std::vector<std::size_t>;

smpp::CodingSettings coding(smpp::DefaultAlphabet alphabet = smpp::DefaultAlphabet::Gsm7,
                            bool latin1 = true,
                            smpp::LongMessages long_ = smpp::LongMessages::Udh8) {
  smpp::CodingSettings c;
  c.Alphabet = alphabet;
  c.Latin1 = latin1;
  c.Long = long_;
  return c;
}

TEST(InspectText, TheCodingThePartsAndWhatIsLeftAreWhatSendSends) {
  using smpp::DefaultAlphabet;
  using smpp::LongMessages;
  const std::string longText = std::string(152, 'a') + "{bbbbbbb";
  // clang-format off
  const struct {
    const char* why;
    std::string text;  // UTF-8, as sent
    LineBreaks breaks;
    smpp::CodingSettings coding;
    int dataCoding;
    const char* name;
    const char* reason;
    const char* units;
    Units used;         // per part
    Strings headers;    // per part
    std::size_t left;
    Strings notes;
  } rows[] = {
      {"every character in GSM 7-bit", "Hi @", LineBreaks::None, coding(), 0,
       "GSM 7-bit (data_coding 0)", "every character has a code in it", "septets",
       {4}, {""}, 156, {}},
      {"the first character beyond it names Latin-1", "d\xC3\xA2t", LineBreaks::None, coding(), 3,
       "Latin-1 (data_coding 3)", "'\xC3\xA2' (U+00E2, character 2) has no code in the default alphabet",
       "octets", {3}, {""}, 137, {}},
      {"latin1=off sends it as UCS-2", "d\xC3\xA2t", LineBreaks::None,
       coding(DefaultAlphabet::Gsm7, false), 8, "UCS-2 (data_coding 8)",
       "'\xC3\xA2' (U+00E2, character 2) needs Latin-1, which latin1=off refuses", "UCS-2 units",
       {3}, {""}, 67, {}},
      {"a surrogate pair is named whole", "a\xF0\x9F\x98\x80", LineBreaks::None, coding(), 8,
       "UCS-2 (data_coding 8)", "'\xF0\x9F\x98\x80' (U+D83D, character 2) is beyond Latin-1",
       "UCS-2 units", {3}, {""}, 67, {}},
      {"the engine's alphabet for data_coding 0", "@", LineBreaks::None,
       coding(DefaultAlphabet::Latin1), 0,
       "the engine's default alphabet, Latin-1 here (data_coding 0)",
       "every character has a code in it", "septets", {1}, {""}, 159, {}},
      {"a GSM escape is not cut from its character", longText, LineBreaks::None, coding(), 0,
       "GSM 7-bit (data_coding 0)", "every character has a code in it", "septets",
       {152, 9}, {"050003010201", "050003010202"}, 144,
       {"part 1 ends one short so as not to cut a GSM escape from its character"}},
      {"16-bit references take a longer header", std::string(161, 'a'), LineBreaks::None,
       coding(DefaultAlphabet::Gsm7, true, LongMessages::Udh16), 0, "GSM 7-bit (data_coding 0)",
       "every character has a code in it", "septets", {152, 9}, {"06080400010201", "06080400010202"},
       143, {}},
      {"sar parameters in words, parts as a 16-bit header leaves them", std::string(161, 'a'),
       LineBreaks::None, coding(DefaultAlphabet::Gsm7, true, LongMessages::Sar), 0,
       "GSM 7-bit (data_coding 0)", "every character has a code in it", "septets", {152, 9},
       {"sar 1/2", "sar 2/2"}, 143, {}},
      {"one message_payload: no room is left to tell", std::string(400, 'a'), LineBreaks::None,
       coding(DefaultAlphabet::Gsm7, true, LongMessages::Payload), 0, "GSM 7-bit (data_coding 0)",
       "every character has a code in it", "septets", {400}, {""}, 0, {}},
      {"GSM codes beyond Latin-1 go in GSM 7-bit, the euro's escape two septets",
       "Price 5\xE2\x82\xAC \xCE\x94\xCE\xA3 ok", LineBreaks::None, coding(), 0,
       "GSM 7-bit (data_coding 0)", "every character has a code in it", "septets",
       {15}, {""}, 145, {}},
      {"the euro where data_coding 0 is Latin-1 needs UCS-2", "5\xE2\x82\xAC", LineBreaks::None,
       coding(DefaultAlphabet::Latin1), 8, "UCS-2 (data_coding 8)",
       "'\xE2\x82\xAC' (U+20AC, character 2) is beyond Latin-1", "UCS-2 units", {2}, {""}, 68, {}},
      {"line breaks kept go as UCS-2", "a\nb", LineBreaks::KeptAsUcs2, coding(), 8,
       "UCS-2 (data_coding 8)", "--keep-line-breaks: its line breaks stay", "UCS-2 units",
       {3}, {""}, 67, {}},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const auto inspection = InspectText(talvo::FromUtf8(row.text), row.breaks, row.coding);
    ASSERT_TRUE(inspection);
    EXPECT_EQ(inspection->DataCoding, row.dataCoding);
    EXPECT_EQ(inspection->Coding, row.name);
    EXPECT_EQ(inspection->Why, row.reason);
    EXPECT_EQ(inspection->Units, row.units);
    Units used;
    Strings headers;
    for (const auto& part : inspection->Parts) {
      used.push_back(part.Units);
      headers.push_back(part.Header);
    }
    EXPECT_THAT(used, ElementsAreArray(row.used));
    EXPECT_THAT(headers, ElementsAreArray(row.headers));
    EXPECT_EQ(inspection->LeftInLastPart, row.left);
    EXPECT_THAT(inspection->Notes, ElementsAreArray(row.notes));
  }
}

TEST(InspectText, TheOctetsAreTheTextsAloneAndATextTooLongIsNone) {
  const auto split =
      InspectText(talvo::FromUtf8(std::string(161, 'a')), LineBreaks::None, coding());
  ASSERT_TRUE(split);
  ASSERT_EQ(split->Parts.size(), 2u);
  EXPECT_EQ(split->Parts[1].Octets, "6161616161616161") << "the last 8 septets, without the header";
  const auto wide = InspectText(u"a\nb", LineBreaks::KeptAsUcs2, coding());
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->Parts[0].Octets, "0061000A0062");
  EXPECT_FALSE(InspectText(std::u16string(100'000, u'a'), LineBreaks::None, coding()))
      << "more parts than a message may have";
}

// Written as the user reads them: one fixture of two parts with a header
// and a note, and the same as one message_payload.
class InspectionWriting : public ::testing::Test {
 protected:
  InspectionWriting() {
    m_split.DataCoding = 0;
    m_split.Coding = "GSM 7-bit (data_coding 0)";
    m_split.Why = "'\"' quoted";
    m_split.Units = "septets";
    m_split.Parts = {{"050003010201", "6161", 152}, {"050003010202", "62", 9}};
    m_split.LeftInLastPart = 144;
    m_split.Notes = {"part 1 ends one short"};
    m_payload = m_split;
    m_payload.Payload = true;
    m_payload.Parts = {{"", "616162", 400}};
    m_payload.LeftInLastPart = 0;
    m_payload.Notes = {};
  }

  Inspection m_split;
  Inspection m_payload;
};

TEST_F(InspectionWriting, AsJsonOneObjectWithEveryPart) {
  EXPECT_EQ(InspectionJson(m_split),
            "{\"data_coding\":0,\"coding\":\"GSM 7-bit (data_coding 0)\",\"why\":\"'\\\"' quoted\","
            "\"parts\":[{\"header\":\"050003010201\",\"octets\":\"6161\",\"units\":152},"
            "{\"header\":\"050003010202\",\"octets\":\"62\",\"units\":9}],"
            "\"left_in_last_part\":144,\"notes\":[\"part 1 ends one short\"]}");
  EXPECT_EQ(InspectionJson(m_payload),
            "{\"data_coding\":0,\"coding\":\"GSM 7-bit (data_coding 0)\",\"why\":\"'\\\"' quoted\","
            "\"parts\":[{\"header\":\"\",\"octets\":\"616162\",\"units\":400}],"
            "\"left_in_last_part\":0,\"notes\":[]}");
}

TEST_F(InspectionWriting, AsTextALineEachWithTheOctetsBelowTheirPart) {
  EXPECT_EQ(InspectionText(m_split),
            "coding:  GSM 7-bit (data_coding 0): '\"' quoted\n"
            "parts:   2\n"
            "part 1:  152 septets, header 050003010201\n"
            "         6161\n"
            "part 2:  9 septets, header 050003010202\n"
            "         62\n"
            "left:    144 in the last part\n"
            "note:    part 1 ends one short\n");
  EXPECT_EQ(InspectionText(m_payload),
            "coding:  GSM 7-bit (data_coding 0): '\"' quoted\n"
            "parts:   1 (the whole text in one message_payload)\n"
            "part 1:  400 septets\n"
            "         616162\n");
}

}  // namespace
