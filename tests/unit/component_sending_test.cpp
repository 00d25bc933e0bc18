// SendSMS and SendEnvelopeMessage: the envelope handed to the library, the
// answer, and the deferred notices of a refused message.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "component/TalvoSMSServer.h"
#include "component/unEnvelope.h"
#include "tests/fakes/fake_talvoclient.h"
#include "tests/unit/component_fixture.h"

namespace {

using component_test::ComponentTest;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
namespace fake = fake_talvoclient;

class SendingTest : public ComponentTest {
 protected:
  // The envelope of the last "envelope" request, read back.
  talvo::TEnvelope sentEnvelope() {
    const auto texts = fake::Envelopes(driver);
    EXPECT_FALSE(texts.empty());
    talvo::TEnvelope e("reader");
    if (!texts.empty()) e.LoadFromXml(texts.back());
    return e;
  }
  std::string sentText() {
    const auto texts = fake::Envelopes(driver);
    return texts.empty() ? std::string() : texts.back();
  }
};

struct BodyRow {
  const char* reason;
  std::u16string text;
  const char* type;
  std::string body;
};

TEST_F(SendingTest, SendSMSPicksTheTypeAndBody) {
  const BodyRow rows[] = {
      {"ASCII", u"Hello", "SMS:TEXT", "Hello"},
      {"Latin-1 letters are narrowed", u"Gr\u00FC\u00DFe", "SMS:TEXT",
       "Gr\xFC\xDF"
       "e"},
      {"character 255 still fits", u"\u00FF", "SMS:TEXT", "\xFF"},
      {"two lines run together", u"line one\r\nline two", "SMS:TEXT", "line oneline two"},
      {"empty text", u"", "SMS:TEXT", ""},
      {"euro sign needs UCS-2", u"5 \u20AC", "SMS:TEXT:UCS2", "_UCS2_0035002020AC"},
      {"line breaks stay in a UCS-2 body", u"\u20AC\r\nx", "SMS:TEXT:UCS2",
       "_UCS2_20AC000D000A0078"},
      {"character 256 needs UCS-2", u"\u0100", "SMS:TEXT:UCS2", "_UCS2_0100"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    const std::string id = server->SendSMS(u"+4917012345678", row.text);
    const talvo::TEnvelope e = sentEnvelope();
    EXPECT_EQ(e.MessageType, row.type);
    EXPECT_EQ(e.Message, row.body);
    EXPECT_EQ(e.Subject, row.body) << "Subject carries the body too";
    EXPECT_EQ(e.Id, id);
    EXPECT_EQ(e.CallbackId, id);
  }
}

TEST_F(SendingTest, EnvelopeCarriesTheFixedOriginatorOwnerAndDefaults) {
  server->SetUserName("operator7");
  const std::string id = server->SendSMS(u"+4917012345678", u"hi");
  const talvo::TEnvelope e = sentEnvelope();
  EXPECT_EQ(e.Originator, winapi::NarrowAnsi(talvo::kSendSMSOriginator));
  EXPECT_EQ(e.Originator.size(), 12u) << "'+' and eleven digits";
  EXPECT_EQ(e.Recepient, "+4917012345678");
  EXPECT_EQ(e.Owner, "operator7");
  EXPECT_EQ(e.Status, "idle");
  EXPECT_EQ(e.RetryCount, 6);
  EXPECT_EQ(e.Operator, "");
  EXPECT_EQ(id, std::to_string(std::stoul(id))) << "the decimal id";
  EXPECT_THAT(sentText(), HasSubstr("<CreationDate>0</CreationDate>"));
  EXPECT_THAT(requests(), ElementsAre("envelope")) << "sending does not check Active";
}

TEST_F(SendingTest, MarkupInRecipientAndBodyIsEscapedAndLineBreaksNeverReachTheText) {
  server->SendSMS(u"+49<1>\r\n", u"a<b>&\"c'\r\nd");
  const std::string text = sentText();
  EXPECT_THAT(text, HasSubstr("<Recepient>+49&lt;1&gt;</Recepient>"));
  EXPECT_THAT(text, HasSubstr("<Message>a&lt;b&gt;&amp;&quot;c&apos;d</Message>"));
  EXPECT_EQ(text.find_first_of("\r\n"), std::string::npos);
  const talvo::TEnvelope e = sentEnvelope();
  EXPECT_EQ(e.Message, "a<b>&\"c'd");
}

TEST_F(SendingTest, AcceptedAnswerPostsNothingAndIsReleased) {
  const std::string id = server->SendSMS(u"1", u"x");
  EXPECT_FALSE(id.empty());
  winapi::ProcessMessages();
  EXPECT_THAT(journal, IsEmpty());
  EXPECT_EQ(fake::OutstandingAnswers(), 0);
}

struct RefusalRow {
  const char* reason;
  std::optional<std::string> answer;
  const char* errorText;
};

TEST_F(SendingTest, RefusedMessageIsAnnouncedAfterTheCallInPostingOrder) {
  const RefusalRow rows[] = {
      {"a reason", std::string("Not connected to the message engine"),
       "Not connected to the message engine"},
      {"line breaks reach OnError unchanged", std::string("busy\r\nretry"), "busy\r\nretry"},
      {"null reads as empty text", std::nullopt, ""},
      {"accepted in another case is a refusal", std::string("Accepted"), "Accepted"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    journal.clear();
    fake::Reset();
    fake::SetEnvelopeAnswer(row.answer);
    const std::string id = server->SendSMS(u"+1", u"text");
    EXPECT_THAT(journal, IsEmpty()) << "nothing fires inside the send call";
    winapi::ProcessMessages();
    EXPECT_THAT(journal, ElementsAre("Error 100 " + std::string(row.errorText), "Rejected " + id));
    EXPECT_EQ(server->LastErrorCode(), 100);
    EXPECT_EQ(server->LastErrorMessage(), row.errorText);
    EXPECT_EQ(fake::OutstandingAnswers(), 0) << "every answer goes back to the library";
    EXPECT_EQ(fake::NullAnswersEnded(), row.answer ? 0 : 1) << "null goes back as well";
  }
}

TEST_F(SendingTest, RefusalNoticesOfADestroyedComponentAreReleased) {
  fake::SetEnvelopeAnswer(std::string("busy"));
  server->SendSMS(u"+1", u"text");
  server.reset();
  winapi::ProcessMessages();  // the leak checker fails the run if a block is kept
  EXPECT_THAT(journal, IsEmpty());
}

TEST_F(SendingTest, SendEnvelopeMessageStripsEveryFieldAndHonoursTheType) {
  server->SendEnvelopeMessage(u"+1\r\n", u"+2\n", u"SMS:TEXT:UCS2\r\n", u"\u20AC\n", u"op\r");
  talvo::TEnvelope e = sentEnvelope();
  EXPECT_EQ(e.Originator, "+1");
  EXPECT_EQ(e.Recepient, "+2");
  EXPECT_EQ(e.MessageType, "SMS:TEXT:UCS2");
  EXPECT_EQ(e.Message, "_UCS2_20AC000A") << "the type's line break is stripped first";
  EXPECT_EQ(e.Operator, "op");

  server->SendEnvelopeMessage(u"", u"+2", u"", u"a\u20ACb", u"");
  e = sentEnvelope();
  EXPECT_EQ(e.MessageType, "GSMSMS");
  EXPECT_EQ(e.Message, "a?b") << "a character the code page lacks narrows to '?'";
}

}  // namespace
