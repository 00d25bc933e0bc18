// The envelope bridge: what "envelope" requests may ask for and why others
// are refused, and the notification texts made from the session's events.

#include "transport/bridge/envelope_bridge.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "component/talvoclient_vocabulary.h"
#include "component/unEnvelope.h"
#include "platform/winapi/winapi.h"
#include "transport/smpp/smpp_pdu.h"

namespace {

using namespace smpp;
using ::testing::HasSubstr;

// What the library answers an "envelope" request with, short of the
// connection: the bridge reads it, the core prepares its PDUs.
std::string answerTo(const std::string& envelope) {
  auto read = ReadEnvelope(envelope.c_str());
  // Both steps return either a refusal text or a result, and the first refusal ends the matter: an
  // envelope that could not be read is never prepared.
  if (auto* refusal = std::get_if<std::string>(&read)) return *refusal;
  auto prepared = PrepareSubmission(std::get<TextMessage>(read), 1, SubmitSettings{});
  if (auto* refusal = std::get_if<std::string>(&prepared)) return *refusal;
  return talvo::kAnswerAccepted;
}

// The values go in without escaping, so arguments must not contain markup of their own. The tag is
// spelled Recepient because that is the spelling the reader takes.
std::string envelope(const std::string& recipient, const std::string& type, const std::string& body,
                     const std::string& originator = "") {
  return "<Originator>" + originator + "</Originator><Recepient>" + recipient +
         "</Recepient><RetryCount>0</RetryCount><MessageType>" + type + "</MessageType><Message>" +
         body + "</Message>";
}

// The limits are tried on both sides. A part of a split message holds 153 GSM or 67 UCS-2
// characters, so 255 * 153 = 39015 letters fill exactly 255 parts and are accepted, while one more
// needs a 256th and is refused. For the recipient the plus sign is not counted: 20 digits after it
// pass and 21 do not.
TEST(EnvelopeRequests, WhatCannotBeSentIsRefusedWithItsReason) {
  // clang-format off
  const struct {
    const char* why;
    // In the long UCS-2 row each character takes four hex digits, so 4 * (255 * 67 + 1) digits
    // make 17086 characters, one more than 255 parts can hold.
    std::string envelope;
    // Compared as a whole, so any change in the wording of a refusal has to be made here as well.
    const char* answer;
  } rows[] = {
      {"a plain text",                      envelope("+4917012345678", "SMS:TEXT", "Hi"),                  "accepted"},
      {"the legacy plain type",             envelope("+4917012345678", "GSMSMS", "Hi"),                    "accepted"},
      {"a marked UCS-2 body",               envelope("+1", "SMS:TEXT:UCS2", "_UCS2_20AC"),                 "accepted"},
      {"the other UCS-2 marker",            envelope("+1", "SMS:TEXT:UCS2", "\xA7UCS2\xA7" "20ac"),        "accepted"},
      {"20-digit recipient",                envelope("+12345678901234567890", "SMS:TEXT", "x"),            "accepted"},
      {"an empty text",                     envelope("+1", "SMS:TEXT", ""),                                "accepted"},
      {"no recipient",                      "<RetryCount>0</RetryCount><MessageType>SMS:TEXT</MessageType>", "No recipient"},
      {"unreadable RetryCount",             "<Recepient>+1</Recepient><RetryCount>x</RetryCount>",         "Malformed envelope: 'x' is not a valid integer value"},
      {"unsupported type",                  envelope("+1", "MMS", "x"),                                    "Unsupported message type: MMS"},
      {"UCS-2 body without its marker",     envelope("+1", "SMS:TEXT:UCS2", "0041"),                       "Message body is not UCS-2 hexadecimal after the _UCS2_ marker"},
      {"UCS-2 body with a broken group",    envelope("+1", "SMS:TEXT:UCS2", "_UCS2_004"),                  "Message body is not UCS-2 hexadecimal after the _UCS2_ marker"},
      {"UCS-2 body with a non-hex digit",   envelope("+1", "SMS:TEXT:UCS2", "_UCS2_00G1"),                 "Message body is not UCS-2 hexadecimal after the _UCS2_ marker"},
      {"21-digit recipient",                envelope("+123456789012345678901", "SMS:TEXT", "x"),           "Recipient longer than 20 characters"},
      {"21-character originator",           envelope("+1", "SMS:TEXT", "x", "ABCDEFGHIJKLMNOPQRSTU"),      "Originator longer than 20 characters"},
      {"256 parts of 153 GSM characters",   envelope("+1", "SMS:TEXT", std::string(255 * 153 + 1, 'a')),   "Message text too long: more than 255 parts"},
      {"256 parts of 67 UCS-2 characters",  envelope("+1", "SMS:TEXT:UCS2", "_UCS2_" + std::string(4 * (255 * 67 + 1), 'A')), "Message text too long: more than 255 parts"},
      {"255 parts exactly",                 envelope("+1", "SMS:TEXT", std::string(255 * 153, 'a')),      "accepted"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(answerTo(row.envelope), row.answer);
  }
}

// One envelope object is changed from step to step and read again each time, so fields not set
// anew, such as the recipient, carry over into the later readings.
TEST(EnvelopeRequests, TheMessageKeepsItsIdAddressesAndCoding) {
  talvo::TEnvelope e("admin");
  e.CallbackId = "77";
  e.Originator = "Shop";
  e.Recepient = "+4917012345678";
  e.SetMessageType(talvo::kTypeTextUCS2);
  // Four hex digits to a character after the marker: 0048 is H and 0069 is i.
  e.Message = "_UCS2_00480069";
  auto read = ReadEnvelope(e.ToXml().c_str());
  // Asserted before std::get, which throws if the variant holds a refusal instead.
  ASSERT_TRUE(std::holds_alternative<TextMessage>(read));
  const auto& m = std::get<TextMessage>(read);
  EXPECT_EQ(m.SmsId, "77") << "the CallbackId names the message";
  EXPECT_EQ(m.Originator, "Shop");
  EXPECT_EQ(m.Recipient, "+4917012345678");
  EXPECT_EQ(m.Text, u"Hi");
  EXPECT_TRUE(m.MarkedUcs2) << "the transport chooses its coding";
  EXPECT_FALSE(m.Ucs2);

  // With the CallbackId empty the reader has to fall back on the Id that the envelope already has.
  e.CallbackId.clear();
  e.SetMessageType(talvo::kTypeText);
  // The single byte E9 becomes U+00E9, since Latin-1 bytes and the first 256 Unicode characters
  // have the same numbers.
  e.Message = "caf\xE9";
  read = ReadEnvelope(e.ToXml().c_str());
  EXPECT_EQ(std::get<TextMessage>(read).SmsId, e.Id) << "else its Id";
  EXPECT_EQ(std::get<TextMessage>(read).Text, u"caf\u00E9") << "narrow text is Latin-1";
  EXPECT_FALSE(std::get<TextMessage>(read).MarkedUcs2);

  // Written escaped, read as the sender wrote it; a text without entities
  // is taken as it stands.
  for (const std::string text : {"a < b & c > \"d\" 'e'", "&amp; itself", "&", "plain"}) {
    // The text "&amp; itself" shows that unescaping happens exactly once: a second pass would turn
    // it into "& itself". The lone "&" shows that a bare ampersand comes through as well.
    SCOPED_TRACE(text);
    e.Message = text;
    read = ReadEnvelope(e.ToXml().c_str());
    EXPECT_EQ(std::get<TextMessage>(read).Text, winapi::WidenAnsi(text));
  }
}

// The three plain states share the type connectionState and differ in their data. The other kinds
// have a type of their own and pass on the text of the event as their data.
TEST(EnvelopeNotifications, ConnectionEventsBecomeInfoTypes) {
  using Kind = ConnectionEvent::Kind;
  // clang-format off
  const struct {
    ConnectionEvent event;
    Notification notification;
  } rows[] = {
      {{Kind::Connecting, ""},        {"connectionState", "connecting"}},
      {{Kind::Online, ""},            {"connectionState", "online"}},
      {{Kind::Offline, ""},           {"connectionState", "offline"}},
      {{Kind::LinkDown, "reset"},     {"connectionLinkDown", "reset"}},
      {{Kind::LoginRefused, "bad"},   {"connectionInvalidUser", "bad"}},
      {{Kind::NoResponse, "silent"},  {"connectionNoresponse", "silent"}},
      {{Kind::Failed, "odd"},         {"unknownError", "odd"}},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.notification.Type);
    const Notification n = ConnectionNotification(row.event);
    // Type is a C string, so its characters are compared; comparing with == would compare
    // addresses.
    EXPECT_STREQ(n.Type, row.notification.Type);
    EXPECT_EQ(n.Data, row.notification.Data);
  }
  // The SMS id comes first, then a semicolon, then the detail. The ids of a message sent in
  // several parts arrive already joined by commas and are passed on unchanged.
  EXPECT_EQ(SubmittedNotification("5", "A1,A2"), (Notification{"sendSuccess", "5;A1,A2"}));
  EXPECT_EQ(SubmitFailedNotification("5", "ESME_RINVDSTADR (0x0000000B)"),
            (Notification{"sendFailed", "5;ESME_RINVDSTADR (0x0000000B)"}));
  EXPECT_EQ(WarningNotification("gone"), (Notification{"driverEventDetailed", "gone"}));
}

// The coding follows from the text. "Hi" with U+00E9 fits Latin-1 and goes out as plain SMS:TEXT,
// one byte a character. A single euro sign, U+20AC, does not fit, so the whole text is written as
// UCS-2 hex, including the digit 1 as 0031.
TEST(EnvelopeNotifications, IncomingMessagesAndReceiptsAreEnvelopes) {
  const Notification plain = IncomingNotification({"+123", "456", u"Hi \u00E9"}, "admin");
  EXPECT_STREQ(plain.Type, "envelope");
  // Read back with the envelope parser, so the checks are on what an owner would find in each
  // field and not on the layout of the text.
  const auto p = talvo::TEnvelope::FromXml(plain.Data);
  EXPECT_EQ(p.Owner, "admin");
  EXPECT_EQ(p.Originator, "+123");
  EXPECT_EQ(p.Recepient, "456");
  EXPECT_EQ(p.MessageType, "SMS:TEXT");
  EXPECT_EQ(p.Message, "Hi \xE9");
  EXPECT_EQ(p.RetryCount, 0);

  const auto wide =
      talvo::TEnvelope::FromXml(IncomingNotification({"+1", "2", u"\u20AC1"}, "a").Data);
  EXPECT_EQ(wide.MessageType, "SMS:TEXT:UCS2");
  EXPECT_EQ(wide.Message, "_UCS2_20AC0031");

  // The digits do not follow the order of events: 0 is delivered, 1 still under way and 2 failed.
  const struct {
    DeliveryOutcome outcome;
    const char* body;
  } outcomes[] = {{DeliveryOutcome::EnRoute, "1"},
                  {DeliveryOutcome::Delivered, "0"},
                  {DeliveryOutcome::Failed, "2"}};
  for (const auto& row : outcomes) {
    SCOPED_TRACE(row.body);
    const Notification n = ReceiptNotification({"42", row.outcome}, "admin");
    EXPECT_STREQ(n.Type, "envelope");
    const auto r = talvo::TEnvelope::FromXml(n.Data);
    EXPECT_EQ(r.MessageType, "DELIVERYREPORT");
    // The SMS id returns as CallbackId, the field that names the message in the envelope that sent
    // it, so a sender can match the report to its message.
    EXPECT_EQ(r.CallbackId, "42");
    EXPECT_EQ(r.Message, row.body);
  }
  ReceiptReport failed{"42", DeliveryOutcome::Failed};
  failed.Reason = "UNDELIV err:001";
  EXPECT_EQ(talvo::TEnvelope::FromXml(ReceiptNotification(failed, "admin").Data).Status,
            "UNDELIV err:001")
      << "a failed message's reason rides in the report's status";
}

// Receipts are written without a TEnvelope: the text must be what one
// built field by field would write, markup in the owner or SMS id included.
TEST(EnvelopeNotifications, AReceiptReadsAsTheEnvelopeItStandsFor) {
  // Each row is built twice, once by ReceiptNotification and once through TEnvelope, and the two
  // texts must be equal to the byte. A change to what ToXml writes therefore has to be made in the
  // receipt writer too.
  const struct {
    const char* why;
    const char* owner;
    const char* smsId;
    DeliveryOutcome outcome;
    const char* reason;
  } rows[] = {
      {"delivered", "admin", "42", DeliveryOutcome::Delivered, ""},
      {"en route", "admin", "42", DeliveryOutcome::EnRoute, ""},
      {"failed with a reason", "admin", "42", DeliveryOutcome::Failed, "UNDELIV err:001"},
      {"failed without one", "admin", "42", DeliveryOutcome::Failed, ""},
      {"a reason kept only for failures", "admin", "42", DeliveryOutcome::Delivered, "DELIVRD"},
      {"markup in the names", "a<b>&'\"", "7&8", DeliveryOutcome::Delivered, ""},
      {"empty owner and id", "", "", DeliveryOutcome::Failed, "X"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    ReceiptReport report{row.smsId, row.outcome};
    report.Reason = row.reason;
    const Notification n = ReceiptNotification(report, row.owner);
    talvo::TEnvelope expected(row.owner);
    // The id differs with each notification, so it is copied over before the texts are compared;
    // everything else has to match by itself.
    expected.Id = talvo::TEnvelope::FromXml(n.Data).Id;  // fresh each time
    expected.SetMessageType("DELIVERYREPORT");
    expected.CallbackId = row.smsId;
    expected.RetryCount = 0;
    // Built, then moved in: GCC 12 at -O3 warns falsely (-Wrestrict) on
    // assigning a short literal to a string here.
    std::string body = row.outcome == DeliveryOutcome::Delivered ? "0"
                       : row.outcome == DeliveryOutcome::EnRoute ? "1"
                                                                 : "2";
    expected.Message = std::move(body);
    // The reason goes into the status only for a failure that has one. A delivered receipt with
    // the reason DELIVRD leaves the status as a new envelope has it.
    if (row.outcome == DeliveryOutcome::Failed && *row.reason) {
      expected.Status = std::string(row.reason);
    }
    EXPECT_EQ(n.Data, expected.ToXml());
    // Needed because the id was copied from the notification: if it were empty there, the two
    // texts would still be equal.
    EXPECT_NE(expected.Id, "") << "every receipt draws an envelope id";
  }
}

// The contents are compared, not the pointers. Two names may share a word, as the request and the
// notification both called "envelope" do, so changing one does not change the other.
TEST(Vocabulary, TheNamesSpellTheInterfaceWords) {
  // Pinned here once: every other use goes through the names.
  // clang-format off
  const struct { const char* name; const char* text; } rows[] = {
      {talvo::kRequestConnect, "connect"},           {talvo::kRequestDisconnect, "disconnect"},
      {talvo::kRequestEnvelope, "envelope"},         {talvo::kAnswerAccepted, "accepted"},
      {talvo::kInfoEnvelope, "envelope"},            {talvo::kInfoSendSuccess, "sendSuccess"},
      {talvo::kInfoSendFailed, "sendFailed"},        {talvo::kInfoConnectionState, "connectionState"},
      {talvo::kInfoConnectionLinkDown, "connectionLinkDown"},
      {talvo::kInfoConnectionInvalidUser, "connectionInvalidUser"},
      {talvo::kInfoConnectionNoresponse, "connectionNoresponse"},
      {talvo::kInfoUnknownError, "unknownError"},    {talvo::kInfoDriverEventDetailed, "driverEventDetailed"},
      {talvo::kStateOffline, "offline"},             {talvo::kStateConnecting, "connecting"},
      {talvo::kStateOnline, "online"},               {talvo::kTypeText, "SMS:TEXT"},
      {talvo::kTypeTextUCS2, "SMS:TEXT:UCS2"},       {talvo::kTypeGsmText, "GSMSMS"},
      {talvo::kTypeDeliveryReport, "DELIVERYREPORT"},
      {talvo::kReportTransmitted, "1"}, {talvo::kReportDelivered, "0"}, {talvo::kReportUndeliverable, "2"},
  };
  // clang-format on
  for (const auto& row : rows) EXPECT_STREQ(row.name, row.text);
}

}  // namespace
