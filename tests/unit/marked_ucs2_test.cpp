// A text its sender marked UCS-2 goes as cheaply as its characters allow:
// the mark is the envelope's, the coding on the wire the transport's.

#include <gtest/gtest.h>

#include <string>
#include <variant>

#include "transport/smpp/message_coding.h"
#include "transport/smpp/submission.h"

namespace {

using namespace smpp;

CodingSettings alphabet(DefaultAlphabet a) {
  CodingSettings c;
  c.Alphabet = a;
  return c;
}

TEST(MarkedUcs2Text, GoesInGsm7WhenEveryCharacterHasAGsmCode) {
  const std::u16string euros80(80, u'\u20AC');  // 160 septets: one message
  const std::u16string euros81(81, u'\u20AC');  // 162: two, never cut inside an escape
  // clang-format off
  const struct {
    const char* why;
    std::u16string text;
    CodingSettings coding;
    std::uint8_t dataCoding;
    std::vector<std::size_t> octets;  // per part, header included
  } rows[] = {
      {"the euro in the extension table, Greek capitals in the basic one",
       u"Price 5\u20AC \u0394\u03A3 ok", {}, kCodingGsm7, {15}},
      {"an escape counts two septets: 80 euros fill one message", euros80, {}, kCodingGsm7, {160}},
      {"81 euros split between escapes", euros81, {}, kCodingGsm7, {6 + 152, 6 + 10}},
      {"a character without a GSM code keeps UCS-2", u"\u20AC \u263A", {}, kCodingUcs2, {6}},
      {"data_coding 0 as Latin-1 cannot write the euro", u"5\u20AC",
       alphabet(DefaultAlphabet::Latin1), kCodingUcs2, {4}},
      // Nothing above U+00FF: the envelope could have carried it unmarked.
      {"asked for as UCS-2", u"a\nb", {}, kCodingUcs2, {6}},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const auto encoded = EncodeMarkedUcs2Text(row.text, 1, row.coding);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->DataCoding, row.dataCoding);
    std::vector<std::size_t> sizes;
    for (const auto& part : encoded->Parts) sizes.push_back(part.size());
    EXPECT_EQ(sizes, row.octets);
  }
}

TEST(MarkedUcs2Text, AnEnvelopeMarkedUcs2GoesWithDataCoding0) {
  TextMessage message;
  message.SmsId = "1";
  message.Recipient = "+4917012345678";
  message.Text = u"Price 5\u20AC \u0394\u03A3 ok";
  message.MarkedUcs2 = true;
  const auto prepared = PrepareSubmission(message, 1, SubmitSettings{});
  ASSERT_TRUE(std::holds_alternative<OutgoingMessage>(prepared));
  const std::string& part = std::get<OutgoingMessage>(prepared).Parts.at(0);
  const auto pdu =
      DecodeOne(std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size())).Pdu;
  EXPECT_EQ(pdu.DataCoding, kCodingGsm7);
  EXPECT_EQ(DecodeIncoming(pdu.ShortMessage, pdu.DataCoding, false).Text, message.Text);
}

}  // namespace
