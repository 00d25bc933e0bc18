// "envelope", "sendSuccess" and "sendFailed" notifications.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "component/TalvoSMSServer.h"
#include "tests/unit/component_fixture.h"

namespace {

using component_test::ComponentTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::string report(const std::string& outcome, const std::string& callbackId) {
  return "<Envelope><MessageType>DELIVERYREPORT</MessageType><CallbackId>" + callbackId +
         "</CallbackId><RetryCount>0</RetryCount><Message>" + outcome + "</Message></Envelope>";
}

TEST_F(ComponentTest, DeliveryReportOutcomes) {
  const struct {
    const char* outcome;
    std::vector<std::string> events;
  } rows[] = {
      {"1", {"Transmitted 471"}},
      {"2", {"Undeliverable 471"}},
      {"0", {"Delivered 471"}},
      {"3", {}},
      {"", {}},
      {"00", {}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.outcome);
    journal.clear();
    EXPECT_EQ(notify("envelope", report(row.outcome, "471").c_str()), 0);
    EXPECT_EQ(journal, row.events);
  }
}

TEST_F(ComponentTest, DeliveryReportWithoutCallbackIdFiresWithAnEmptyId) {
  notify("envelope",
         "<MessageType>DELIVERYREPORT</MessageType><RetryCount>0</RetryCount><Message>0</Message>");
  EXPECT_THAT(journal, ElementsAre("Delivered "));
}

TEST_F(ComponentTest, AReportsFieldsAreReadUnescaped) {
  server->OnSMSUndeliverableReason = [this](const std::string& id, const std::string& reason) {
    journal.push_back("Reason " + id + " " + reason);
  };
  notify("envelope", report("0", "a&amp;b&lt;1&gt;").c_str());
  notify("envelope",
         "<MessageType>DELIVERYREPORT</MessageType><CallbackId>&apos;7&apos;</CallbackId>"
         "<RetryCount>0</RetryCount><Status>err &quot;x&quot;</Status><Message>2</Message>");
  EXPECT_THAT(journal,
              ElementsAre("Delivered a&b<1>", "Reason '7' err \"x\"", "Undeliverable '7'"));
}

TEST_F(ComponentTest, IncomingMessagesReachOnSMSReceivedDecoded) {
  const struct {
    const char* reason;
    std::string envelope;
    std::u16string text;
    std::u16string type;
  } rows[] = {
      {"plain text",
       "<MessageType>SMS:TEXT</MessageType><RetryCount>0</RetryCount><Message>Hello</Message>",
       u"Hello", u"SMS:TEXT"},
      {"UCS-2 with the underscore marker",
       "<MessageType>SMS:TEXT</MessageType><RetryCount>6</RetryCount>"
       "<Message>_UCS2_00480069</Message>",
       u"Hi", u"SMS:TEXT"},
      {"UCS-2 with the section-sign marker",
       "<MessageType>SMS:TEXT:UCS2</MessageType><RetryCount>0</RetryCount>"
       "<Message>\xA7UCS2\xA7"
       "20AC</Message>",
       u"\u20AC", u"SMS:TEXT:UCS2"},
      {"Latin-1 widened", "<RetryCount>0</RetryCount><Message>caf\xE9 &amp; mehr</Message>",
       u"caf\u00E9 & mehr", u"GSMSMS"},
      {"lines joined before parsing",
       "<MessageType>SMS:TEXT</MessageType>\r\n<RetryCount>0</RetryCount>\r\n"
       "<Message>one\r\ntwo</Message>",
       u"onetwo", u"SMS:TEXT"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    received.clear();
    EXPECT_EQ(notify("envelope", row.envelope.c_str()), 0);
    ASSERT_EQ(received.size(), 1u);
    EXPECT_EQ(received[0].messagedata, row.text);
    EXPECT_EQ(received[0].messagetype, row.type);
  }
}

TEST_F(ComponentTest, IncomingMessagePassesItsFieldsInOrder) {
  notify("envelope",
         "<Originator>+123</Originator><Recepient>+456</Recepient><Operator>Net&amp;Co</Operator>"
         "<MessageType>SMS:TEXT</MessageType><RetryCount>0</RetryCount><Message>Hi</Message>");
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(received[0].originator, u"+123");
  EXPECT_EQ(received[0].recepient, u"+456");
  EXPECT_EQ(received[0].messagedata, u"Hi");
  EXPECT_EQ(received[0].messagetype, u"SMS:TEXT");
  EXPECT_EQ(received[0].operator_, u"Net&Co");
}

TEST_F(ComponentTest, UnreadableEnvelopeIsReportedAndDispatchGoesOn) {
  EXPECT_EQ(notify("envelope", "<MessageType>DELIVERYREPORT</MessageType><Message>0</Message>"), 0);
  EXPECT_EQ(notify("envelope", "<RetryCount>six</RetryCount><Message>x</Message>"), 0);
  EXPECT_EQ(notify("envelope", report("0", "9").c_str()), 0);
  EXPECT_THAT(journal, ElementsAre("Error 102 Could not read a message from the message engine: "
                                   "'' is not a valid integer value",
                                   "Error 102 Could not read a message from the message engine: "
                                   "'six' is not a valid integer value",
                                   "Delivered 9"));
  EXPECT_THAT(received, IsEmpty());
  EXPECT_EQ(server->LastErrorCode(), 102);
}

TEST_F(ComponentTest, SendSuccessAndSendFailedTakeTheIdBeforeTheFirstSemicolon) {
  const struct {
    const char* data;
    const char* id;
  } rows[] = {
      {"123;ok", "123"}, {"123", ""}, {";123", ""}, {"", ""}, {"1;2;3", "1"}, {"7\r\n;x", "7"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.data);
    journal.clear();
    EXPECT_EQ(notify("sendSuccess", row.data), 0);
    EXPECT_EQ(notify("sendFailed", row.data), 0);
    EXPECT_THAT(journal, ElementsAre("Accepted " + std::string(row.id),
                                     "Error 101 Could not send message to the message engine",
                                     "Rejected " + std::string(row.id)));
  }
}

TEST_F(ComponentTest, SendFailedLeavesTheLastErrorAndRejectsWithoutOnError) {
  server->ReportError(204, "before");
  server->OnError = nullptr;
  journal.clear();
  notify("sendFailed", "77;x");
  EXPECT_THAT(journal, ElementsAre("Rejected 77"));
  EXPECT_EQ(server->LastErrorCode(), 204);
  EXPECT_EQ(server->LastErrorMessage(), "before");
}

// What the transport notes goes to the optional event as it came, and
// nowhere else: no error, no last error.
TEST_F(ComponentTest, DriverEventsGoToTheOptionalEventOnly) {
  server->OnDriverEvent = [this](const std::string& text) { journal.push_back("Note " + text); };
  journal.clear();
  notify("driverEventDetailed", "Receipt for an unknown message id 42");
  EXPECT_THAT(journal, ElementsAre("Note Receipt for an unknown message id 42"));
  EXPECT_EQ(server->LastErrorCode(), 0);
}

// The engine's reason, for those who bind the optional event: fired before
// OnSMSRejected with what follows the id; nothing without a reason.
TEST_F(ComponentTest, ARefusalsReasonGoesToTheOptionalEventBeforeTheRejection) {
  server->OnError = nullptr;
  server->OnSMSRejectedReason = [this](const std::string& id, const std::string& reason) {
    journal.push_back("Reason " + id + " " + reason);
  };
  journal.clear();
  notify("sendFailed", "77;ESME_RINVDSTADR (0x0000000B)");
  notify("sendFailed", "78;");
  EXPECT_THAT(journal,
              ElementsAre("Reason 77 ESME_RINVDSTADR (0x0000000B)", "Rejected 77", "Rejected 78"));
}

// What a receipt said of why a message failed travels as the report's
// processing status: fired before OnSMSUndeliverable; an envelope's own
// "idle", or none, fires nothing.
TEST_F(ComponentTest, AnUndeliverableReportsReasonGoesToTheOptionalEvent) {
  server->OnSMSUndeliverableReason = [this](const std::string& id, const std::string& reason) {
    journal.push_back("Reason " + id + " " + reason);
  };
  const struct {
    const char* status;
    std::vector<std::string> events;
  } rows[] = {
      {"<Status>UNDELIV err:001</Status>", {"Reason 471 UNDELIV err:001", "Undeliverable 471"}},
      {"<Status>idle</Status>", {"Undeliverable 471"}},
      {"", {"Undeliverable 471"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.status);
    journal.clear();
    const std::string envelope =
        "<Envelope><MessageType>DELIVERYREPORT</MessageType><CallbackId>471</CallbackId>"
        "<RetryCount>0</RetryCount>" +
        std::string(row.status) + "<Message>2</Message></Envelope>";
    EXPECT_EQ(notify("envelope", envelope.c_str()), 0);
    EXPECT_EQ(journal, row.events);
  }
}

}  // namespace
