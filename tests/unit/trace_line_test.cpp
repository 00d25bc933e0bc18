// Trace lines: what a support desk needs to read, and never the password.

#include "transport/smpp/trace_line.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transport/smpp/smpp_pdu.h"

namespace {

using namespace smpp;
using ::testing::HasSubstr;
using ::testing::Not;

// Writes two upper-case digits per octet, the form the trace uses for its hex. The cast to
// unsigned char matters for octets above 0x7F: a negative char would be widened to FFFFFF.. and
// cut to the wrong digits by the three-byte buffer.
std::string hexOf(const std::string& text) {
  std::string out;
  char byte[3];
  for (const char c : text) {
    std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(c));
    out += byte;
  }
  return out;
}

const auto kWhen =
    std::chrono::system_clock::time_point(std::chrono::microseconds(1'765'800'000'123'456));

TEST(TraceLine, ABindShowsEverythingButThePasswordInTextAndInHex) {
  // All three bind commands carry a password, so each has to be masked.
  for (const std::uint32_t command : {kBindTransceiver, kBindTransmitter, kBindReceiver}) {
    SCOPED_TRACE(CommandName(command));
    Pdu bind = HeaderOnly(command, 7);
    bind.SystemId = "admin";
    bind.Password = "s3cr#t";
    bind.SystemType = "VMA";
    const std::string line = TraceLine(kWhen, false, "1.0", Encode(bind));
    EXPECT_THAT(line, ::testing::StartsWith("2025-12-15T12:00:00.123456Z out session=1.0 "))
        << "ISO 8601, UTC, to the microsecond";
    EXPECT_THAT(line, HasSubstr(CommandName(command) + " seq=7"));
    EXPECT_THAT(line, HasSubstr("system_id='admin'"));
    EXPECT_THAT(line, HasSubstr("password='***'"));
    EXPECT_THAT(line, HasSubstr("system_type='VMA'"));
    EXPECT_THAT(line, Not(HasSubstr("s3cr#t")));
    EXPECT_THAT(line, Not(HasSubstr(hexOf("s3cr#t"))));
    // The octets before and after the password are all there.
    EXPECT_THAT(line, HasSubstr(hexOf("admin") + "00***00" + hexOf("VMA") + "00"));
  }
}

TEST(TraceLine, OtherPdusKeepTheirOctetsAndFields) {
  Pdu resp = HeaderOnly(kSubmitSmResp, 9, 0x58);
  const std::string line = TraceLine(kWhen, true, "2.1", Encode(resp));
  // "in" is followed by two spaces, which lines it up with "out".
  EXPECT_THAT(line, HasSubstr(" in  session=2.1 submit_sm_resp seq=9 status=ESME_RTHROTTLED"));
  // The 16-octet header: length 0x11, command id, status 0x58 and sequence number 9. The length is
  // 17 because the empty message id still takes its terminating zero.
  EXPECT_THAT(line, HasSubstr("hex=00000011800000040000005800000009"));
  EXPECT_EQ(line.back(), '\n');
}

// A trace read back gives the PDUs to replay: the same octets, but for the
// password, which was never written.
TEST(TraceLine, ReadBackGivesTheOctetsAndAnEmptyPassword) {
  Pdu submit = HeaderOnly(kSubmitSm, 3);
  submit.DestinationAddr = "4917012345678";
  // The explicit length keeps the zero octet; built from the bare literal, the string would end
  // after "a".
  submit.ShortMessage = std::string("a\0b", 3);
  const auto octets = Encode(submit);
  const auto read = ReadTraceLine(TraceLine(kWhen, true, "2.1", octets));
  ASSERT_TRUE(read);
  EXPECT_TRUE(read->Incoming);
  EXPECT_EQ(read->Session, "2.1");
  EXPECT_EQ(read->Octets, octets);

  Pdu bind = HeaderOnly(kBindTransmitter, 1);
  bind.SystemId = "admin";
  bind.Password = "s3cr#t";
  bind.SystemType = "VMA";
  // The masked password is read back as empty, so the PDU is six octets shorter than the one
  // encoded. The command length has to shrink with it, or DecodeOne would wait for octets that
  // never come.
  const auto back = ReadTraceLine(TraceLine(kWhen, false, "1", Encode(bind)));
  ASSERT_TRUE(back);
  EXPECT_FALSE(back->Incoming);
  const DecodeResult decoded = DecodeOne(back->Octets);
  ASSERT_EQ(decoded.Status, DecodeStatus::Complete) << "the length was fixed";
  EXPECT_EQ(decoded.Pdu.SystemId, "admin");
  EXPECT_EQ(decoded.Pdu.Password, "");
  EXPECT_EQ(decoded.Pdu.SystemType, "VMA");

  // None of these is a PDU line: no text, another log message, an unknown direction, a digit that
  // is not hex, and two octets where a header needs sixteen.
  for (const char* other : {"", "listening port=1", "1.0 sideways session=1 x hex=00",
                            "1.0 in  session=1 x hex=0G000010", "1.0 in  session=1 x hex=0000"}) {
    EXPECT_FALSE(ReadTraceLine(other)) << other;
  }
}

}  // namespace
