// Requests an SMSC sends besides deliver_sm: alert_notification, which
// takes no answer, and data_sm. Wire octets written by hand, field by
// field, and the session driven by hand.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "transport/smpp/session.h"
#include "transport/smpp/smpp_status.h"

namespace {

using namespace smpp;
using namespace std::string_literals;

// The length comes from the string itself, so zero octets inside the PDUs count like any other.
// That holds only because the literals carry the s suffix; a plain literal would end at its first
// zero.
std::vector<std::uint8_t> octets(const std::string& s) { return {s.begin(), s.end()}; }

}  // namespace

namespace smpp {
// Googletest finds this by the namespace of its argument, so it has to stand in smpp and not in
// the unnamed namespace. A failed comparison of two alerts then shows their fields instead of raw
// bytes.
void PrintTo(const Alert& a, std::ostream* os) {
  *os << "{" << a.Phone << ", " << a.For << ", " << a.Availability << "}";
}
}  // namespace smpp

namespace {

// alert_notification, sequence 7: +4915112345678 is available, for 1234.
const std::string kAlert =
    "\x00\x00\x00\x2C"s  // command_length 44
    "\x00\x00\x01\x02"s  // command_id alert_notification
    "\x00\x00\x00\x00"s  // command_status
    "\x00\x00\x00\x07"s  // sequence_number
    "\x01\x01"
    "4915112345678\x00"s  // source_addr_ton, _npi, source_addr
    "\x00\x01"
    "1234\x00"s               // esme_addr_ton, _npi, esme_addr
    "\x04\x22\x00\x01\x00"s;  // ms_availability_status 0: available

// data_sm, sequence 9: "Hi" from +4915112345678 to 1234, in message_payload.
const std::string kDataSm =
    "\x00\x00\x00\x31"s  // command_length 49
    "\x00\x00\x01\x03"s  // command_id data_sm
    "\x00\x00\x00\x00"s  // command_status
    "\x00\x00\x00\x09"s  // sequence_number
    "\x00"s              // service_type
    "\x01\x01"
    "4915112345678\x00"s  // source_addr_ton, _npi, source_addr
    "\x00\x01"
    "1234\x00"s      // dest_addr_ton, _npi, destination_addr
    "\x00\x00\x00"s  // esm_class, registered_delivery, data_coding
    "\x04\x24\x00\x02"
    "Hi"s;  // message_payload

// The declared length has to agree with the octets: 16 of header, 1 of service_type, 16 for the
// source, 7 for the destination, 3 single octets and 6 for the payload TLV make 49. Whoever
// changes a field of kDataSm has to change its command_length too.
TEST(EngineRequestPdus, DataSmIsReadFieldByFieldWithItsTextInThePayload) {
  const DecodeResult r = DecodeOne(octets(kDataSm));
  ASSERT_EQ(r.Status, DecodeStatus::Complete) << r.Error;
  EXPECT_EQ(CommandName(r.Pdu.CommandId), "data_sm");
  EXPECT_EQ(r.Pdu.SourceAddr, "4915112345678");
  EXPECT_EQ(r.Pdu.DestinationAddr, "1234");
  // data_sm has no short_message field, so the text can only come from the message_payload TLV.
  EXPECT_EQ(ReadIncoming(r.Pdu).Text, u"Hi");
  // Encoding the decoded PDU again also covers what the checks above leave out, such as the
  // type-of-number octets and the TLV: a field lost or put in the wrong place changes the octets.
  EXPECT_EQ(Encode(r.Pdu), octets(kDataSm)) << "written back as it came";
  EXPECT_EQ(CommandName(kDataSmResp), "data_sm_resp");
}

TEST(EngineRequestPdus, AlertNotificationIsReadFieldByField) {
  const DecodeResult r = DecodeOne(octets(kAlert));
  ASSERT_EQ(r.Status, DecodeStatus::Complete) << r.Error;
  EXPECT_EQ(CommandName(r.Pdu.CommandId), "alert_notification");
  EXPECT_EQ(r.Pdu.Sequence, 7u);
  // The source has type of number 1, international, and gets a plus sign; the ESME address has
  // type 0 and stays as written.
  EXPECT_EQ(ReadAlert(r.Pdu), (Alert{"+4915112345678", "1234", "available"}));
  EXPECT_EQ(Encode(r.Pdu), octets(kAlert)) << "written back as it came";
}

// Each row runs both ways: PDU to Alert, Alert to sentence, and sentence back to Alert. A change
// of wording in AlertText therefore needs the same change in ReadAlertText.
TEST(EngineRequestPdus, AnAlertIsToldInWordsThatReadBack) {
  // clang-format off
  const struct { const char* why; std::string status; Alert alert; const char* text; } rows[] = {
      {"no status: available", "",     {"+4915112345678", "1234", "available"},
       "Alert from the message engine: +4915112345678 is available, for 1234"},
      {"denied",               "\x01", {"+4915112345678", "1234", "denied"},
       "Alert from the message engine: +4915112345678 is denied, for 1234"},
      {"unavailable",          "\x02", {"+4915112345678", "1234", "unavailable"},
       "Alert from the message engine: +4915112345678 is unavailable, for 1234"},
      {"a status SMPP lacks",  "\x07", {"+4915112345678", "1234", "status 7"},
       "Alert from the message engine: +4915112345678 is status 7, for 1234"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Pdu pdu = DecodeOne(octets(kAlert)).Pdu;
    // kAlert brings a status TLV of its own. It has to go first, or the row without a status would
    // still have one and the others would have two.
    pdu.Tlvs.clear();
    if (!row.status.empty()) pdu.Tlvs.push_back({kTagMsAvailabilityStatus, row.status});
    EXPECT_EQ(ReadAlert(pdu), row.alert);
    EXPECT_EQ(AlertText(row.alert), row.text);
    EXPECT_EQ(ReadAlertText(row.text), row.alert);
  }
  EXPECT_EQ(ReadAlertText("Alert from the message engine: +49 is available"),
            (Alert{"+49", "", "available"}))
      << "for no ESME address";
  // A warning on another subject gives no alert at all, so a caller can try any warning text and
  // go by whether a value came back.
  EXPECT_FALSE(ReadAlertText("Receipt for an unknown message id 5"));
}

// Stands in for the owner of the session: it keeps what the session reports, in order of arrival,
// and lets the tests look at it. The calls with empty bodies are those these tests do not look at.
class FakeHost final : public SessionHost {
 public:
  // Opens nothing: the fixture itself tells the session that the connection is open.
  void Open(const Login&, std::size_t) override {}
  void Close(std::size_t, std::span<const std::uint8_t>) override {}
  void OnConnection(ConnectionEvent) override {}
  void OnSubmitted(std::string, std::string) override {}
  void OnSubmitFailed(std::string, std::string) override {}
  void OnIncoming(IncomingMessage message) override { incoming.push_back(std::move(message)); }
  void OnReceipt(ReceiptReport report) override { receipts.push_back(std::move(report)); }
  void OnWarning(std::string text) override { warnings.push_back(std::move(text)); }
  void OnError(std::string text) override { errors.push_back(std::move(text)); }
  // The token is kept and not handled here, so that a test can look at the output before and after
  // it calls Handled.
  void OnAwaitingHandling(std::uint64_t token) override { awaiting.push_back(token); }
  std::vector<IncomingMessage> incoming;
  std::vector<ReceiptReport> receipts;
  std::vector<std::string> warnings, errors;
  std::vector<std::uint64_t> awaiting;
};

// A transceiver, online.
class EngineRequests : public ::testing::Test {
 protected:
  // Brings the session online before the test body starts, in the order a real connection has:
  // login, connect, opened, bind answered. The wall clock is fixed, so no result depends on the
  // time of the run.
  explicit EngineRequests(SessionSettings settings = {})
      : session(settings, host, 7, [] { return std::chrono::system_clock::time_point(); }) {
    session.SetLogin({"smsc.example", 2775, "admin", "pw"});
    session.Connect(now);
    session.Opened(now);
    // Taking the bind request out gives its sequence number, which the answer must repeat, and
    // leaves the output empty, so that a test sees only what its own steps caused.
    const auto bind = written();
    feed(HeaderOnly(kBindTransceiverResp, bind.at(0).Sequence));
    // An EXPECT, because the ASSERT macros return from the function and cannot be used in a
    // constructor.
    EXPECT_EQ(session.CurrentState(), Session::State::Online);
  }
  // Takes out what the session has written since the last call, as decoded PDUs. The output is
  // cleared each time, so a second call in a row returns nothing, and a test that needs the PDUs
  // twice must keep the result.
  std::vector<Pdu> written() {
    Decoder d;
    d.Feed(session.Output());
    session.Output().clear();
    std::vector<Pdu> pdus;
    for (DecodeResult r = d.Next(); r.Status == DecodeStatus::Complete; r = d.Next()) {
      pdus.push_back(r.Pdu);
    }
    return pdus;
  }
  // Goes through Encode, so the session gets wire octets and does its own decoding, as it would
  // with a real peer.
  void feed(const Pdu& pdu) { session.Received(Encode(pdu), now); }

  // Stands still for the whole test, so no timeout of the session can run out between two steps.
  Clock::time_point now = Clock::time_point() + std::chrono::hours(1000);
  // Declared before the session, which is given a reference to it: members are built in this order
  // and destroyed in reverse, so the host outlives the session.
  FakeHost host;
  Session session;
};

// The alert reaches the owner as a warning, in the same sentence that AlertText makes and
// ReadAlertText can read.
TEST_F(EngineRequests, AnAlertIsToldAndNeverAnswered) {
  session.Received(octets(kAlert), now);
  EXPECT_TRUE(written().empty()) << "alert_notification takes no response, generic_nack least";
  EXPECT_EQ(host.warnings,
            std::vector<std::string>{
                "Alert from the message engine: +4915112345678 is available, for 1234"});
  EXPECT_EQ(session.CurrentState(), Session::State::Online);
}

// Starts from kDataSm for the addresses and replaces its TLVs altogether, so the payload "Hi" of
// the sample does not remain beside the new one.
Pdu dataSm(std::uint32_t sequence, std::string payload, std::vector<Tlv> more = {}) {
  Pdu pdu = DecodeOne(octets(kDataSm)).Pdu;
  pdu.Sequence = sequence;
  pdu.Tlvs = std::move(more);
  // The payload goes last, after the TLVs of the caller. The receipt test relies on this when it
  // removes the payload with pop_back.
  pdu.Tlvs.push_back({kTagMessagePayload, std::move(payload)});
  return pdu;
}

// Comparing whole lists checks the number of PDUs as well as their kind, so that indexing
// answers[0] afterwards is within bounds.
std::vector<std::uint32_t> commands(const std::vector<Pdu>& pdus) {
  std::vector<std::uint32_t> ids;
  for (const Pdu& pdu : pdus) ids.push_back(pdu.CommandId);
  return ids;
}

// A data_sm is answered with data_sm_resp, as deliver_sm is with its own:
// with ack=after_handling once the owner has handled what it brought.
TEST_F(EngineRequests, AnIncomingDataSmIsToldAndAnsweredOnceHandled) {
  feed(dataSm(9, "Hi"));
  ASSERT_EQ(host.incoming.size(), 1u);
  EXPECT_EQ(host.incoming[0], (IncomingMessage{"+4915112345678", "1234", u"Hi"}));
  ASSERT_EQ(host.awaiting.size(), 1u);
  EXPECT_TRUE(written().empty()) << "nothing answered before it was handled";
  session.Handled(host.awaiting[0], now);
  const auto answers = written();
  ASSERT_EQ(commands(answers), std::vector<std::uint32_t>{kDataSmResp});
  // The response repeats the sequence number of the request, which is how the SMSC pairs the two.
  EXPECT_EQ(answers[0].Sequence, 9u);
  EXPECT_EQ(answers[0].CommandStatus, ESME_ROK);
}

// Part 2 comes first, with sequence 11, and completes nothing, so it is answered at once. Part 1,
// with sequence 10, completes "Hello world", and its answer waits until the joined message has
// been handled.
TEST_F(EngineRequests, DataSmPartsAreJoined) {
  auto sar = [](std::uint8_t index) {
    return std::vector<Tlv>{{kTagSarMsgRefNum, "\x12\x34"s},
                            {kTagSarTotalSegments, "\x02"s},
                            {kTagSarSegmentSeqnum, std::string(1, static_cast<char>(index))}};
  };
  feed(dataSm(11, "world", sar(2)));
  EXPECT_TRUE(host.incoming.empty());
  feed(dataSm(10, "Hello ", sar(1)));
  const auto answers = written();
  ASSERT_EQ(commands(answers), std::vector<std::uint32_t>{kDataSmResp});
  EXPECT_EQ(answers[0].Sequence, 11u) << "the part that completed nothing, at once";
  ASSERT_EQ(host.incoming.size(), 1u);
  EXPECT_EQ(host.incoming[0].Text, u"Hello world");
  ASSERT_EQ(host.awaiting.size(), 1u);
  session.Handled(host.awaiting[0], now);
  EXPECT_EQ(written().at(0).Sequence, 10u);
}

// Past the bound on waiting split messages the oldest goes out as it is,
// and that is told, as for deliver_sm.
class EngineRequestsFewParts : public EngineRequests {
 protected:
  // fewParts has to be static: it is called for the argument of the base constructor, before any
  // part of this object exists.
  EngineRequestsFewParts() : EngineRequests(fewParts()) {}
  static SessionSettings fewParts() {
    SessionSettings s;
    s.IncomingParts.MaxMessages = 1;
    return s;
  }
};

// With room for one waiting message, the first part under reference 2 pushes out the one under
// reference 1. "one" is delivered with its missing second part marked, while "two" goes on
// waiting.
TEST_F(EngineRequestsFewParts, TooManyWaitingDataSmPartsAreTold) {
  auto firstOf = [](std::string reference) {
    return std::vector<Tlv>{{kTagSarMsgRefNum, reference},
                            {kTagSarTotalSegments, "\x02"s},
                            {kTagSarSegmentSeqnum, "\x01"s}};
  };
  feed(dataSm(10, "one", firstOf("\x00\x01"s)));
  feed(dataSm(11, "two", firstOf("\x00\x02"s)));
  ASSERT_EQ(host.incoming.size(), 1u);
  EXPECT_EQ(host.incoming[0].Text, u"one[part 2 of 2 missing]");
  ASSERT_EQ(host.warnings.size(), 1u);
  EXPECT_NE(host.warnings[0].find("Too many incoming split messages"), std::string::npos);
}

// Two steps tie a receipt to its message: submit_sm_resp gives sms-1 the message id 5F, and each
// receipt then names 5F. Both rows use the one submission, so the en route receipt must leave the
// message known for the delivered one.
TEST_F(EngineRequests, AReceiptAsDataSmMatchesItsMessage) {
  OutgoingMessage message;
  message.SmsId = "sms-1";
  Pdu submit;
  submit.CommandId = kSubmitSm;
  submit.DestinationAddr = "4915112345678";
  submit.ShortMessage = "hello";
  Encode(submit, message.Parts.emplace_back());
  session.Submit(std::move(message), now);
  const auto sent = written();
  ASSERT_EQ(commands(sent), std::vector<std::uint32_t>{kSubmitSm});
  // The sequence number is read from what the session wrote, since the submit PDU built above was
  // given none.
  Pdu accepted = HeaderOnly(kSubmitSmResp, sent[0].Sequence);
  accepted.MessageId = "5F";
  feed(accepted);
  // clang-format off
  const struct { const char* why; std::vector<Tlv> tlvs; std::string text; DeliveryOutcome outcome; } rows[] = {
      {"the receipt text in message_payload", {},
       "id:5F sub:001 dlvrd:000 submit date:2401010000 done date:2401010000 stat:ENROUTE err:000 text:",
       DeliveryOutcome::EnRoute},
      {"receipted_message_id and message_state", {{kTagReceiptedMessageId, "5F\0"s}, {kTagMessageState, "\x02"s}},
       "", DeliveryOutcome::Delivered},
  };
  // clang-format on
  std::uint32_t sequence = 20;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Pdu receipt = dataSm(++sequence, row.text, row.tlvs);
    // The second row has no text, so its payload is removed and only the receipted id and the
    // state are left to identify the message.
    if (row.text.empty()) receipt.Tlvs.pop_back();
    // This flag in esm_class marks the data_sm as a receipt; the check of host.incoming at the end
    // confirms that neither row came out as a text.
    receipt.EsmClass = kEsmDeliveryReceipt;
    // Emptied for each row, so that the counts of one below speak of this receipt alone.
    host.receipts.clear();
    host.awaiting.clear();
    feed(receipt);
    EXPECT_TRUE(written().empty()) << "answered once handled";
    ASSERT_EQ(host.awaiting.size(), 1u);
    session.Handled(host.awaiting[0], now);
    const auto answers = written();
    ASSERT_EQ(commands(answers), std::vector<std::uint32_t>{kDataSmResp});
    EXPECT_EQ(answers[0].Sequence, sequence);
    ASSERT_EQ(host.receipts.size(), 1u);
    EXPECT_EQ(host.receipts[0].SmsId, "sms-1");
    EXPECT_EQ(host.receipts[0].Outcome, row.outcome);
  }
  EXPECT_TRUE(host.incoming.empty()) << "receipts are not messages";
}

}  // namespace
