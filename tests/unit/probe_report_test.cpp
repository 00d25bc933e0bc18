// The probe's report in its three forms: what users paste from the console
// and what tools read from the JSON must keep their shape; the page escapes
// whatever the engine put in its PDUs.

#include "cli/probe_report.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <sstream>
#include <string>

#include "tests/unit/probe_recorded.h"

namespace talvo::cli {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// Two topics, one coming back after the other, an empty piece of evidence
// (a bind that got no answer has none), something not learnt, two
// settings and a remark on what needs none.
ProbeReport sample() {
  ProbeReport r;
  r.Learnt("binds", "trx: accepted", {"bind_transceiver_resp seq=1"});
  // This evidence list holds one empty string, while the coding finding below has no list at all.
  // The console and the page show nothing for either, but the JSON keeps them apart: [""] here, []
  // there.
  r.Learnt("binds", "tx: no answer within 5 s", {""});
  r.Learnt("coding", "UCS-2 (data_coding 8): accepted");
  // The topic comes back after another one, so a report that merged topics would move this finding
  // up beside trx and tx. The tests want it left in the order learnt, under a second "binds"
  // heading on the console.
  r.Learnt("binds", "rx: accepted", {"first", "second"});
  r.NotLearnt("where throttling starts: no message was left for it (--messages)");
  r.Set("bind", "trx", "the engine takes transceiver binds");
  r.Set("latin1", "on", "data_coding 3 is taken");
  // A remark belongs to no setting, so in the settings block it becomes a # line with no "name =
  // value" line after it.
  r.Remark("the engine sends alert_notification");
  return r;
}

// The whole text is compared, so a changed indent or blank line fails the test too. Each reason
// stands above its setting as a # line, which keeps the block fit to be pasted as it is.
TEST(ProbeReport, TheConsoleShowsFindingsByTopicThenWhatWasNotLearntThenTheSettings) {
  std::ostringstream out;
  sample().Print(out);
  EXPECT_EQ(out.str(),
            "binds\n"
            "  trx: accepted\n"
            "      bind_transceiver_resp seq=1\n"
            "  tx: no answer within 5 s\n"
            "coding\n"
            "  UCS-2 (data_coding 8): accepted\n"
            "binds\n"
            "  rx: accepted\n"
            "      first\n"
            "      second\n"
            "not learnt\n"
            "  where throttling starts: no message was left for it (--messages)\n"
            "\n"
            "settings that fit (paste into the settings file):\n"
            "[transport]\n"
            "# the engine takes transceiver binds\n"
            "bind = trx\n"
            "# data_coding 3 is taken\n"
            "latin1 = on\n"
            "# the engine sends alert_notification\n");
}

// With no findings and nothing unlearnt, both of those parts vanish with their headings, but the
// blank line, the settings title and the [transport] line are still printed.
TEST(ProbeReport, WithNothingLearntTheConsoleStillShowsTheSettingsBlock) {
  std::ostringstream out;
  ProbeReport().Print(out);
  EXPECT_EQ(out.str(), "\nsettings that fit (paste into the settings file):\n[transport]\n");
}

TEST(ProbeReport, TheJsonKeepsItsShapeAndEveryPieceOfEvidence) {
  // The number the messages went to is given here but appears nowhere in the JSON expected below;
  // the page is the form that shows it.
  const ProbeSubject subject{"127.0.0.1:2775", "+10000000000", 3};
  // Settings become an object keyed by name, without their reasons, while remarks get an array of
  // their own. A tool reading this relies on the key names and on the arrays being there.
  EXPECT_EQ(sample().Json(subject),
            "{\n"
            "  \"engine\": \"127.0.0.1:2775\",\n"
            "  \"messages_sent\": 3,\n"
            "  \"findings\": [\n"
            "    {\"topic\": \"binds\", \"text\": \"trx: accepted\", \"evidence\": "
            "[\"bind_transceiver_resp seq=1\"]},\n"
            "    {\"topic\": \"binds\", \"text\": \"tx: no answer within 5 s\", \"evidence\": "
            "[\"\"]},\n"
            "    {\"topic\": \"coding\", \"text\": \"UCS-2 (data_coding 8): accepted\", "
            "\"evidence\": []},\n"
            "    {\"topic\": \"binds\", \"text\": \"rx: accepted\", \"evidence\": [\"first\", "
            "\"second\"]}\n"
            "  ],\n"
            "  \"not_learnt\": [\"where throttling starts: no message was left for it "
            "(--messages)\"],\n"
            "  \"settings\": {\"bind\": \"trx\", \"latin1\": \"on\"},\n"
            "  \"remarks\": [\"the engine sends alert_notification\"]\n"
            "}\n");
}

TEST(ProbeReport, TheJsonEscapesWhatTheEngineWrote) {
  ProbeReport r;
  // The evidence holds a real quote, a backslash and a newline. The raw string below spells out
  // what each must become in JSON, a backslash followed by a second character; the pound sign in
  // the text must pass through unchanged.
  r.Learnt("coding", "the '\u00A3' came back", {"short_message='a\"b\\c\n'"});
  const std::string json = r.Json({"h:1", "+1", 0});
  EXPECT_THAT(json, HasSubstr(R"("evidence": ["short_message='a\"b\\c\n'"])"));
  EXPECT_THAT(json, HasSubstr("the '\u00A3' came back"));
}

TEST(ProbeReport, ThePageEscapesMarkupAndSaysWhatWasSentToWhom) {
  ProbeReport r = sample();
  // A new topic, added after the sample's findings, so the lists checked further down stay as the
  // sample made them.
  r.Learnt("receipts", "1 came", {"short_message='<script>alert(1)</script>'"});
  const std::string page = r.Html({"127.0.0.1:2775", "+1<b>", 7});
  // This looks at the whole page, so it also fails if the page ever gains a script element of its
  // own.
  EXPECT_THAT(page, Not(HasSubstr("<script")));
  EXPECT_THAT(page, HasSubstr("&lt;script&gt;"));
  EXPECT_THAT(page, HasSubstr("<p>7 messages sent, all to +1&lt;b&gt;.</p>"));
  // The tx item closes without a pre element because its only evidence is empty, and the list ends
  // where the topic changes, before rx.
  EXPECT_THAT(page, HasSubstr("<h2>binds</h2><ul><li>trx: accepted<pre class=\"evidence\">"
                              "bind_transceiver_resp seq=1</pre></li><li>tx: no answer within 5 "
                              "s</li></ul>\n<h2>coding</h2>"));
  EXPECT_THAT(page, HasSubstr("<h2>Not learnt</h2><ul><li>where throttling starts"));
  EXPECT_THAT(page, HasSubstr("<h2>Settings that fit</h2><pre>[transport]\n"
                              "# the engine takes transceiver binds\nbind = trx\n"));
  EXPECT_THAT(page, HasSubstr("# the engine sends alert_notification\n</pre>\n</body></html>\n"));
}

TEST(ProbeReport, ThePageLeavesOutTheSectionsItHasNothingFor) {
  const std::string page = ProbeReport().Html({"h:1", "+1", 0});
  // Findings and things not learnt are both shown as lists, so a page without any list has neither
  // section.
  EXPECT_THAT(page, Not(HasSubstr("<ul>")));
  EXPECT_THAT(page, Not(HasSubstr("Not learnt")));
  EXPECT_THAT(page, HasSubstr("<h2>Settings that fit</h2><pre>[transport]\n</pre>"));
}

// Evidence is one line a reader can take in: a receipt's whole decoding is
// cut, a short answer kept whole.
TEST(ProbeEvidence, ALongPduIsCutToOneReadableLine) {
  // A receipt the simulator sent, 145 octets.
  const smpp::Pdu receipt = testing::Recorded(
      "000000910000000500000000000000050001013130303030303030303030000000000400000000000000006569"
      "643A313030303030303030207375623A30303120646C7672643A303031207375626D697420646174653A323730"
      "3130323136343320646F6E6520646174653A3237303130323136343320737461743A44454C4956524420657272"
      "3A30303020746578743A");
  // The recorded PDU opens with its own length, 0x91, which is the 145 octets named above.
  // Described in words it is longer than the limit, so it has to be cut.
  const std::string cut = Evidence(receipt);
  EXPECT_EQ(cut.size(), 220u);
  EXPECT_EQ(cut.substr(0, 14), "deliver_sm seq");
  // The limit of 220 counts the dots: 217 characters of the description and three dots. If the cut
  // text were shorter than 217, substr would throw here rather than fail a comparison.
  EXPECT_EQ(cut.substr(217), "...");
  EXPECT_EQ(cut.substr(0, 217), smpp::Describe(receipt).substr(0, 217));

  const smpp::Pdu answer = testing::SubmitAnswer(3, smpp::ESME_ROK, "5F5E100");
  EXPECT_EQ(Evidence(answer), smpp::Describe(answer));
}

}  // namespace
}  // namespace talvo::cli
