/*
 * Pins the SMPP wire format from both sides: hand-written octets must equal what Encode produces,
 * and must decode to the expected fields. Small byte helpers build the PDUs, header() and
 * withLength() supplying the framing, so a test can damage one field while the rest stays valid.
 * The decoder tests feed a Decoder and call Next() until it reports NeedMore, covering split
 * input, limits, recovery and reuse of a result. A theme running through them is strictness: an
 * answer with an OK status is read leniently and its oddity noted, while a refusal or a request
 * with the same damage is Recoverable.
 */
#include "transport/smpp/smpp_pdu.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transport/smpp/smpp_status.h"

namespace {

using namespace smpp;
using ::testing::HasSubstr;
using Bytes = std::vector<std::uint8_t>;

// Appends to its own copy of the left operand, so joining the shared constants below leaves them
// unchanged.
Bytes operator+(Bytes a, const Bytes& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}
// Gives a C-octet string by default: text("") is the single zero octet of an empty field. Pass
// zero = false where the length is carried elsewhere, as for short_message, or where a missing
// terminator is the point of the test.
Bytes text(std::string_view s, bool zero = true) {
  Bytes b(s.begin(), s.end());
  if (zero) b.push_back(0);
  return b;
}

// bind_transceiver, system_id "admin", password "tkw586", written by hand.
const Bytes kBindBytes =
    Bytes{
        0x00, 0x00, 0x00, 0x22,  // command_length 34
        0x00, 0x00, 0x00, 0x09,  // command_id bind_transceiver
        0x00, 0x00, 0x00, 0x00,  // command_status
        0x00, 0x00, 0x00, 0x01,  // sequence_number 1
    } +
    text("admin") +   // system_id
    text("tkw586") +  // password
    text("") +        // system_type
    Bytes{
        0x34,  // interface_version 3.4
        0x00,  // addr_ton
        0x00,  // addr_npi
    } +
    text("");  // address_range

// submit_sm to +4917012345678 of "Hi" in GSM 7-bit, receipt requested.
const Bytes kSubmitBytes =
    Bytes{
        0x00, 0x00, 0x00, 0x35,  // command_length 53
        0x00, 0x00, 0x00, 0x04,  // submit_sm
        0x00, 0x00, 0x00, 0x00,  // status
        0x00, 0x00, 0x00, 0x07,  // sequence 7
    } +
    text("") +                       // service_type
    Bytes{0x05, 0x00} +              // source ton alphanumeric, npi
    text("Talvo") +                  // source_addr
    Bytes{0x01, 0x01} +              // dest ton international, npi ISDN
    text("4917012345678") +          // destination_addr
    Bytes{0x00, 0x00, 0x00} +        // esm_class, protocol_id, priority
    text("") + text("") +            // schedule, validity
    Bytes{0x01, 0x00, 0x00, 0x00} +  // registered_delivery, replace, dc, default id
    Bytes{0x02, 'H', 'i'};           // sm_length, short_message

// submit_sm_resp with message_id "1A2B".
const Bytes kSubmitRespBytes = Bytes{0x00, 0x00, 0x00, 0x15, 0x80, 0x00, 0x00, 0x04,
                                     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x07} +
                               text("1A2B");

// deliver_sm receipt with receipted_message_id and message_state TLVs.
const Bytes kReceiptBytes =
    Bytes{0x00, 0x00, 0x00, 0x00,  // length patched below
          0x00, 0x00, 0x00, 0x05,  // deliver_sm
          0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x09} +
    text("") + Bytes{0x01, 0x01} + text("4917012345678") + Bytes{0x05, 0x00} + text("Talvo") +
    Bytes{0x04, 0x00, 0x00} +  // esm_class: SMSC delivery receipt
    text("") + text("") + Bytes{0x00, 0x00, 0x00, 0x00} + Bytes{0x0C} +  // sm_length
    text("id:1A2B stat", false) +                   // short_message (12 octets)
    Bytes{0x00, 0x1E, 0x00, 0x05} + text("1A2B") +  // receipted_message_id
    Bytes{0x04, 0x27, 0x00, 0x01, 0x02};            // message_state DELIVERED

// Overwrites the first four octets with the total size, most significant first: the 77-octet
// receipt gets 00 00 00 4D. The input must already hold those four octets, so callers start from
// header(0, ...) or a zeroed length.
Bytes withLength(Bytes b) {
  const auto n = static_cast<std::uint32_t>(b.size());
  b[0] = static_cast<std::uint8_t>(n >> 24);
  b[1] = static_cast<std::uint8_t>(n >> 16);
  b[2] = static_cast<std::uint8_t>(n >> 8);
  b[3] = static_cast<std::uint8_t>(n);
  return b;
}

// For input that holds exactly one PDU: octets left in the buffer fail the test too. It uses
// EXPECT because gtest's ASSERT macros need a function returning void, so after a failure the
// caller still gets whatever was decoded.
Pdu decodeAll(const Bytes& b) {
  Decoder d;
  d.Feed(b);
  DecodeResult r = d.Next();
  EXPECT_EQ(r.Status, DecodeStatus::Complete) << r.Error;
  EXPECT_EQ(d.Buffered(), 0u);
  return r.Pdu;
}

// interface_version is not set here although 0x34 is expected on the wire, so this also pins that
// default.
TEST(PduCodec, EncodesBindTransceiverFieldByField) {
  Pdu bind;
  bind.CommandId = kBindTransceiver;
  bind.Sequence = 1;
  bind.SystemId = "admin";
  bind.Password = "tkw586";
  EXPECT_EQ(Encode(bind), kBindBytes);
}

// Fields left unset must appear as zero octets or empty strings, and sm_length is never given: the
// expected 2 has to come from the size of "Hi".
TEST(PduCodec, EncodesSubmitSmFieldByField) {
  Pdu submit;
  submit.CommandId = kSubmitSm;
  submit.Sequence = 7;
  submit.SourceAddrTon = 5;
  submit.SourceAddr = "Talvo";
  submit.DestAddrTon = 1;
  submit.DestAddrNpi = 1;
  submit.DestinationAddr = "4917012345678";
  submit.RegisteredDelivery = 1;
  submit.ShortMessage = "Hi";
  EXPECT_EQ(Encode(submit), kSubmitBytes);
}

TEST(PduCodec, DecodesHandWrittenPdus) {
  const Pdu bind = decodeAll(kBindBytes);
  EXPECT_EQ(bind.CommandId, kBindTransceiver);
  EXPECT_EQ(bind.SystemId, "admin");
  EXPECT_EQ(bind.Password, "tkw586");
  EXPECT_EQ(bind.InterfaceVersion, 0x34);

  const Pdu resp = decodeAll(kSubmitRespBytes);
  EXPECT_EQ(resp.CommandId, kSubmitSmResp);
  EXPECT_EQ(resp.Sequence, 7u);
  EXPECT_EQ(resp.MessageId, "1A2B");

  // kReceiptBytes carries a zero command_length, so it has to pass through withLength before it
  // can be decoded.
  const Pdu receipt = decodeAll(withLength(kReceiptBytes));
  EXPECT_EQ(receipt.EsmClass, 0x04);
  EXPECT_EQ(receipt.SourceAddr, "4917012345678");
  EXPECT_EQ(receipt.ShortMessage, "id:1A2B stat");
  ASSERT_NE(receipt.FindTlv(kTagReceiptedMessageId), nullptr);
  // TLV values are kept as raw octets, so the terminator counts: five octets, not four. The
  // explicit length is needed because a plain literal would stop at the zero.
  EXPECT_EQ(receipt.FindTlv(kTagReceiptedMessageId)->Value, std::string("1A2B\0", 5));
  EXPECT_EQ(receipt.FindTlv(kTagMessageState)->Value, "\x02");
}

TEST(PduCodec, EveryTwoChunkSplitGivesTheSamePdus) {
  const Bytes stream = kBindBytes + kSubmitBytes + withLength(kReceiptBytes) + kSubmitRespBytes;
  // The bounds are inclusive, so an empty first chunk and an empty second one are tried too. With
  // cut 40, the first drain gives the 34-octet bind, and the 6 octets after it must wait for the
  // other 47 of the submit_sm.
  for (std::size_t cut = 0; cut <= stream.size(); ++cut) {
    SCOPED_TRACE(cut);
    Decoder d;
    std::vector<std::uint32_t> ids;
    // A failed ASSERT in here leaves only the lambda, not the test; the comparison of ids then
    // fails as well, because the list stays short.
    auto drain = [&] {
      for (DecodeResult r = d.Next(); r.Status != DecodeStatus::NeedMore; r = d.Next()) {
        ASSERT_EQ(r.Status, DecodeStatus::Complete) << r.Error;
        ids.push_back(r.Pdu.CommandId);
      }
    };
    d.Feed(std::span(stream.data(), cut));
    drain();
    d.Feed(std::span(stream.data() + cut, stream.size() - cut));
    drain();
    EXPECT_EQ(ids,
              (std::vector<std::uint32_t>{kBindTransceiver, kSubmitSm, kDeliverSm, kSubmitSmResp}));
  }
}

TEST(PduCodec, RoundTripsThroughTheFieldTables) {
  Pdu deliver;
  deliver.CommandId = kDeliverSm;
  // Values at the edges: the largest sequence number with the top bit clear, the longest
  // short_message Encode accepts, octets of 0xFF that a signed char would turn negative, and a TLV
  // whose length, 1000, needs both of its length octets.
  deliver.Sequence = 0x7FFFFFFF;
  deliver.ServiceType = "CMT";
  deliver.SourceAddr = "12345678901234567890";  // the longest source_addr
  deliver.EsmClass = kEsmUdhi;
  deliver.DataCoding = 8;
  deliver.ShortMessage = std::string(254, '\xFF');
  deliver.Tlvs.push_back({kTagMessagePayload, std::string(1000, 'x')});
  const Pdu back = decodeAll(Encode(deliver));
  EXPECT_EQ(Describe(back), Describe(deliver));
  // The overload taking a string must append, not replace, hence the text already in it.
  std::string asText = "ab";  // appended to, as octets are
  Encode(deliver, asText);
  const Bytes octets = Encode(deliver);
  EXPECT_EQ(asText, "ab" + std::string(octets.begin(), octets.end())) << "the same octets";
}

TEST(PduCodec, EncodeRefusesOverlongFields) {
  Pdu p;
  p.CommandId = kSubmitSm;
  // 21 characters and the terminator make 22 octets, one more than the field holds; the 20
  // characters of the round trip above just fit.
  p.SourceAddr = std::string(21, '1');
  EXPECT_THROW(Encode(p), std::length_error);
  // Cleared so that the next throw can only come from short_message, whose limit is 254 octets.
  p.SourceAddr.clear();
  p.ShortMessage = std::string(255, 'a');
  EXPECT_THROW(Encode(p), std::length_error);
  Pdu bind;
  bind.CommandId = kBindTransceiver;
  bind.Password = "123456789";  // 9 octets: no room for the terminator
  // Starts non-empty so that both kinds of damage would show: octets of the failed PDU left at the
  // end, or earlier content lost. The password follows system_id in the PDU, so the failure comes
  // partway through the fields.
  std::vector<std::uint8_t> out{1, 2};
  EXPECT_THROW(Encode(bind, out), std::length_error);
  EXPECT_EQ(out, (std::vector<std::uint8_t>{1, 2})) << "nothing half-written";
  // An OK answer's one field is written as leniently as it is read, and no
  // more; a refusal's is held to the protocol's bound.
  Pdu answer = HeaderOnly(kSubmitSmResp, 1);
  // 254 characters is the most a lenient read keeps, so 255 is refused even with an OK status.
  answer.MessageId = std::string(255, 'x');
  EXPECT_THROW(Encode(answer), std::length_error);
  // 65 characters pass in an OK answer, as the lenient reading test shows by encoding one again;
  // setting an error status is what makes the same value too long.
  answer.MessageId = std::string(65, 'x');
  answer.CommandStatus = ESME_RSYSERR;
  EXPECT_THROW(Encode(answer), std::length_error);
}

// Mind the order: the arguments are length, id, seq, status, but the wire has status before
// sequence, and the loop writes them in wire order, most significant octet first. The length is
// written as given, so a test can make it lie.
Bytes header(std::uint32_t length, std::uint32_t id, std::uint32_t seq = 1,
             std::uint32_t status = 0) {
  Bytes b;
  for (std::uint32_t v : {length, id, status, seq}) {
    for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
  }
  return b;
}

TEST(PduCodec, CommandLengthBounds) {
  const struct {
    const char* reason;
    std::uint32_t length;
    DecodeStatus status;
  } rows[] = {
      {"shorter than a header", 15, DecodeStatus::Fatal},
      {"just a header", 16, DecodeStatus::Complete},
      {"the largest", static_cast<std::uint32_t>(kMaxPduLength), DecodeStatus::NeedMore},
      {"one past the largest", static_cast<std::uint32_t>(kMaxPduLength + 1), DecodeStatus::Fatal},
      {"zero", 0, DecodeStatus::Fatal},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    // A new decoder for each row, since a Fatal result would carry over to the next.
    Decoder d;
    // Only 16 octets are fed whatever the length claims. The largest length therefore waits for
    // its body, while one past it must be refused from the header alone, without waiting.
    d.Feed(header(row.length, kEnquireLink));
    EXPECT_EQ(d.Next().Status, row.status);
  }
}

TEST(PduCodec, RecoversAfterABadPduAndFailsForGoodOnAFatalOne) {
  Bytes unknown = header(16, 0x00000099, 3);
  // A refusal whose message_id has no terminator.
  Bytes truncated = header(20, kSubmitSmResp, 4, ESME_RSYSERR) + Bytes{'a', 'b', 'c', 'd'};
  // enquire_link has no body, so the one octet that command_length 17 adds belongs to no field.
  Bytes trailing = header(17, kEnquireLink, 5) + Bytes{0};
  Decoder d;
  // Each bad PDU still has a true command_length, 16, 20 and 17 octets, which is what lets the
  // decoder step over it to the next.
  d.Feed(unknown + truncated + trailing + header(16, kEnquireLink, 6));
  DecodeResult r = d.Next();
  EXPECT_EQ(r.Status, DecodeStatus::Recoverable);
  EXPECT_EQ(r.ErrorStatus, ESME_RINVCMDID);
  // The sequence number survives the error, so a caller can still answer the PDU it could not
  // understand.
  EXPECT_EQ(r.Pdu.Sequence, 3u);
  r = d.Next();
  EXPECT_EQ(r.Status, DecodeStatus::Recoverable);
  EXPECT_THAT(r.Error, HasSubstr("message_id is not terminated"));
  r = d.Next();
  EXPECT_EQ(r.Status, DecodeStatus::Recoverable);
  EXPECT_THAT(r.Error, HasSubstr("1 octets after the last field"));
  r = d.Next();
  EXPECT_EQ(r.Status, DecodeStatus::Complete);
  EXPECT_EQ(r.Pdu.Sequence, 6u);

  // A length of 3 cannot even cover the header, so there is no telling where the next PDU starts;
  // the good enquire_link behind it must not be reached.
  d.Feed(header(3, kEnquireLink) + header(16, kEnquireLink));
  EXPECT_EQ(d.Next().Status, DecodeStatus::Fatal);
  EXPECT_EQ(d.Next().Status, DecodeStatus::Fatal) << "a broken stream stays broken";
}

// A reader that decodes into one result again and again must see each PDU
// as a fresh decode does: nothing of a receipt's short message or optional
// parameters left behind in the answers, refusals and oddities after it.
TEST(PduCodec, DecodingIntoOneResultGivesWhatFreshResultsGive) {
  // A receipt, with its short message and two TLVs, comes before each of the first answer, the
  // oddity and the unknown command, so anything not cleared from the reused result would show up
  // there.
  const Bytes stream = withLength(kReceiptBytes) + kSubmitRespBytes + kBindBytes +
                       withLength(kReceiptBytes) +
                       withLength(header(0, kSubmitSmResp) + Bytes{'a', 'b'}) +         // an oddity
                       withLength(kReceiptBytes) + withLength(header(0, 0x00000077)) +  // unknown
                       kSubmitBytes;
  Decoder fresh, reusing;
  fresh.Feed(stream);
  reusing.Feed(stream);
  DecodeResult reused;
  for (int n = 0;; ++n) {
    SCOPED_TRACE(n);
    const DecodeResult expected = fresh.Next();
    reusing.Next(reused);
    // Must stop the test on a mismatch: the loop ends on the fresh decoder's NeedMore, and the two
    // decoders have to stay in step for the comparisons to mean anything.
    ASSERT_EQ(reused.Status, expected.Status);
    if (expected.Status == DecodeStatus::NeedMore) break;
    EXPECT_EQ(reused.Error, expected.Error);
    EXPECT_EQ(reused.ErrorStatus, expected.ErrorStatus);
    EXPECT_EQ(reused.Oddity, expected.Oddity);
    EXPECT_EQ(Describe(reused.Pdu), Describe(expected.Pdu));
    // Compared directly as well, so that a leftover is caught even if Describe does not print it.
    EXPECT_EQ(reused.Pdu.ShortMessage, expected.Pdu.ShortMessage);
    EXPECT_EQ(reused.Pdu.Tlvs.size(), expected.Pdu.Tlvs.size());
    EXPECT_EQ(reused.Pdu.MessageId, expected.Pdu.MessageId);
  }
}

TEST(PduCodec, BodyFieldsAreBoundedByTheirMaximumAndByTheBytesLeft) {
  // system_id of 16 characters leaves no room for its terminator.
  Bytes bind = header(0, kBindTransceiver) + text(std::string(16, 'a')) + text("") + text("") +
               Bytes{0x34, 0, 0} + text("");
  DecodeResult r = DecodeOne(withLength(bind));
  EXPECT_EQ(r.Status, DecodeStatus::Recoverable);
  EXPECT_THAT(r.Error, HasSubstr("system_id is not terminated within 16 octets"));

  Bytes shortMessage = header(0, kSubmitSm) + text("") + Bytes{0, 0} + text("") + Bytes{0, 0} +
                       text("1") + Bytes{0, 0, 0} + text("") + text("") + Bytes{0, 0, 0, 0} +
                       Bytes{10, 'a', 'b'};  // sm_length 10, two octets follow
  r = DecodeOne(withLength(shortMessage));
  EXPECT_EQ(r.Status, DecodeStatus::Recoverable);
  EXPECT_THAT(r.Error, HasSubstr("short_message is shorter than sm_length"));

  // An optional parameter starts with a two-octet tag and a two-octet length; here only three of
  // those four octets are present. The error status is what makes this Recoverable: the next test
  // has the same body accepted in an OK answer.
  Bytes refusal = withLength(header(0, kBindTransceiverResp, 1, ESME_RBINDFAIL) + text("smsc") +
                             Bytes{0x02, 0x10, 0x00});
  r = DecodeOne(refusal);
  EXPECT_EQ(r.Status, DecodeStatus::Recoverable);
  EXPECT_THAT(r.Error, HasSubstr("truncated optional parameter"));
}

TEST(PduCodec, AnAnswerThatSaysOkIsReadLenientlyAndItsOddityTold) {
  // Static storage keeps the characters alive for the pointer that a row of the table holds.
  static const std::string kLong254Text(254, 'y');
  const char* const kLong254 = kLong254Text.c_str();
  // clang-format off
  const struct {
    const char* why;
    Bytes pdu;
    // nullptr stands for 65 'x' characters, put in where the field is compared.
    const char* field;
    const char* oddity;
  } rows[] = {
      {"message_id without its zero",  header(0, kSubmitSmResp) + Bytes{'a', 'b'},                   "ab",                      "message_id is not terminated"},
      {"message_id of 65 characters",  header(0, kSubmitSmResp) + text(std::string(65, 'x')),          nullptr,                   "message_id is not terminated"},
      {"no body at all",               header(0, kSubmitSmResp),                                      "",                        "message_id is not terminated"},
      {"parameters after message_id",  header(0, kSubmitSmResp) + text("id7") + Bytes{0x04, 0x27, 0, 1, 2}, "id7",              "octets after the last field"},
      {"bind answer without system_id", header(0, kBindTransceiverResp),                              "",                        "system_id is not terminated"},
      {"a truncated parameter",        header(0, kBindTransceiverResp) + text("smsc") + Bytes{0x02, 0x10, 0x00}, "smsc",        "truncated optional parameter"},
      {"system_id of 17 characters",   header(0, kBindTransceiverResp) + text("overlong-smsc-id1"),   "overlong-smsc-id1",       "system_id is not terminated"},
      {"message_id of 300, unended: 254 kept", header(0, kSubmitSmResp) + text(std::string(300, 'y'), false), kLong254,     "message_id is not terminated"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const DecodeResult r = DecodeOne(withLength(row.pdu));
    ASSERT_EQ(r.Status, DecodeStatus::Complete);
    EXPECT_THAT(r.Oddity, HasSubstr(row.oddity));
    EXPECT_THAT(r.Oddity, HasSubstr("taken as OK"));
    // Each row damages the one text field its answer has: message_id for submit_sm_resp, system_id
    // for the bind answer.
    const std::string& field = r.Pdu.CommandId == kSubmitSmResp ? r.Pdu.MessageId : r.Pdu.SystemId;
    EXPECT_EQ(field, row.field ? std::string(row.field) : std::string(65, 'x'));
    // Written back as read: it decodes the same again.
    const DecodeResult again = DecodeOne(Encode(r.Pdu));
    ASSERT_EQ(again.Status, DecodeStatus::Complete);
    EXPECT_EQ(Describe(again.Pdu), Describe(r.Pdu));
  }
}

TEST(PduCodec, RefusingResponsesMayComeWithoutABody) {
  Bytes resp = header(16, kSubmitSmResp, 9);
  // Octets 8 to 11 hold command_status, so this sets its lowest octet and gives 0x00000058.
  resp[11] = 0x58;  // ESME_RTHROTTLED
  const Pdu p = decodeAll(resp);
  EXPECT_EQ(p.CommandStatus, ESME_RTHROTTLED);
  EXPECT_EQ(p.MessageId, "");
}

TEST(PduStatus, NamesStatusesForPeople) {
  EXPECT_EQ(StatusText(ESME_RINVPASWD), "ESME_RINVPASWD (0x0000000E)");
  EXPECT_EQ(StatusText(ESME_RTHROTTLED), "ESME_RTHROTTLED (0x00000058)");
  // A code without a name still has to be readable: the number is shown, padded to eight hex
  // digits, after a plain "status" or, for commands, "command".
  EXPECT_EQ(StatusText(0x400), "status 0x00000400");
  EXPECT_EQ(CommandName(kDeliverSmResp), "deliver_sm_resp");
  EXPECT_EQ(CommandName(0x12345), "command 0x00012345");
}

}  // namespace
