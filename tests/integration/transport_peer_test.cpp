// talvoclient against a third-party SMSC: the node `smpp` package's server,
// scripted by tests/peers/smsc_peer.js, on 127.0.0.1.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>

#include "common/unknown_outcome.h"
#include "component/message_text_codec.h"
#include "component/unEnvelope.h"
#include "tests/integration/peer_process.h"
#include "tests/integration/transport_client.h"

namespace {

using peer::Notification;
using peer::PeerProcess;
using peer::TransportClient;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

using States = std::vector<std::string>;

// Gives the whole history in order of arrival, so a comparison also catches a state that was
// repeated or should not have come.
States states(const TransportClient& c) {
  States s;
  for (const auto& n : c.OfType("connectionState")) s.push_back(n.Data);
  return s;
}

// A client bound to a fresh peer.
struct Online {
  explicit Online(std::vector<std::string> peerOptions = {}, const std::string& options = "")
      : smsc(peer::NodePeer("smsc_peer.js", std::move(peerOptions))), client(options) {
    client.Login(smsc.Port());
    client.Connect();
    // EXPECT rather than ASSERT, because ASSERT returns from the function and cannot be used in a
    // constructor. If the bind fails, the test body still runs.
    EXPECT_TRUE(client.WaitFor("connectionState", "online"));
  }
  // Declared before client on purpose: the client needs the peer's port when it logs in, and
  // members are destroyed in reverse, so the client disconnects while its peer is still running.
  PeerProcess smsc;
  TransportClient client;
};

talvo::TEnvelope envelopeOf(const Notification& n) {
  talvo::TEnvelope e("");
  e.LoadFromXml(n.Data);
  return e;
}

TEST(TransportConnection, RefusedLoginIsReportedAndEndsOffline) {
  PeerProcess smsc(peer::NodePeer("smsc_peer.js"));
  TransportClient client;
  client.Login(smsc.Port(), "admin", "wrong");
  client.Connect();
  ASSERT_TRUE(client.WaitFor("connectionState", "offline"));
  // Compares the complete list, so an "online" in between or a second error would fail the test as
  // well.
  EXPECT_THAT(client.Received,
              ElementsAre(Notification{"connectionState", "connecting"},
                          Notification{"connectionInvalidUser",
                                       "Bind refused: ESME_RINVPASWD (0x0000000E)"},
                          Notification{"connectionState", "offline"}));
  // The peer's line about the bind may come after the client heard the answer.
  ASSERT_EQ(smsc.WaitFor("bind").size(), 1u);
  EXPECT_EQ(smsc.Events("bind")[0].Text("user"), "admin");
}

TEST(TransportConnection, NoServerMeansNoResponse) {
  int port;
  {
    PeerProcess smsc(peer::NodePeer("smsc_peer.js"));
    // Taking the port from a peer that has just run gives a number that was free a moment ago,
    // instead of a fixed one that another program might hold.
    port = smsc.Port();
  }  // nothing listens there now
  TransportClient client;
  client.Login(port);
  client.Connect();
  ASSERT_TRUE(client.WaitFor("connectionState", "offline"));
  // Fixes the number of notifications and guards the index below. The error text is matched only
  // up to the colon, as the port changes between runs.
  ASSERT_EQ(client.Received.size(), 3u);
  EXPECT_EQ(client.Received[1].Type, "connectionNoresponse");
  EXPECT_THAT(client.Received[1].Data, HasSubstr("Could not connect to 127.0.0.1:"));
}

TEST(TransportConnection, ConnectOnlineDisconnectOfflineOnce) {
  Online s;
  s.client.Connect();  // already online: nothing
  s.client.Disconnect();
  ASSERT_TRUE(s.client.WaitFor("connectionState", "offline"));
  // The client can be offline before the peer's line about the unbind has been read, so the count
  // below needs this wait.
  s.smsc.WaitFor("unbind");
  s.client.Disconnect();  // already offline: nothing at all
  // Nothing announces that nothing came: a while for a stray notification.
  s.client.WaitUntil([] { return false; }, std::chrono::milliseconds(200));
  EXPECT_EQ(states(s.client), (States{"connecting", "online", "offline"}));
  EXPECT_EQ(s.smsc.Events("unbind").size(), 1u);
}

struct CodingRow {
  const char* reason;
  const char* type;
  // 8-bit text as the envelope carries it: the single byte FC here corresponds to the two bytes C3
  // BC in peerText. For UCS-2 it is the prefix _UCS2_ followed by hex digits.
  std::string body;
  int dataCoding;
  std::string peerText;  // UTF-8, as the peer decoded it
};

TEST(TransportSending, EachCodingReachesThePeerAndIsAnswered) {
  Online s;
  // The literals are split before "e" because a hex escape takes every hex digit that follows:
  // "\xDFe" would be read as one value too large for a char.
  const CodingRow rows[] = {
      {"GSM 7-bit", "SMS:TEXT", "Hello {world} @ 5$", 0, "Hello {world} @ 5$"},
      {"Latin-1 when GSM lacks a character", "SMS:TEXT",
       "Gr\xFC\xDF"
       "e \xE2",
       3,
       "Gr\xC3\xBC\xC3\x9F"
       "e \xC3\xA2"},
      {"UCS-2", "SMS:TEXT:UCS2", "_UCS2_" + talvo::EncodeUCS2Hex(u"5 \u20AC \u4F60"), 8,
       "5 \xE2\x82\xAC \xE4\xBD\xA0"},
  };
  // All rows share one session and the peer's events add up, so row n waits for n + 1 submits and
  // reads the one at index n. The first row waits for one and reads index 0.
  int n = 0;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    const std::string id = std::to_string(100 + n);
    EXPECT_EQ(s.client.Send(id, "+4917012345678", row.type, row.body), "accepted");
    const auto submits = s.smsc.WaitFor("submit", static_cast<std::size_t>(n + 1));
    ASSERT_GT(submits.size(), static_cast<std::size_t>(n));
    const auto& submit = submits[static_cast<std::size_t>(n)];
    // SMPP data coding: 0 is the SMSC's default alphabet, 3 is Latin-1 and 8 is UCS-2.
    EXPECT_EQ(submit["dc"], std::to_string(row.dataCoding));
    EXPECT_EQ(submit.Text("text"), row.peerText);
    // The plus sign does not travel in the address. It turns into type of number 1, international,
    // which the next line checks.
    EXPECT_EQ(submit.Text("dest"), "4917012345678");
    EXPECT_EQ(submit["dton"], "1");
    // 17 is 0x11: bit 0 asks for the final receipt and bit 4 for intermediate notifications.
    EXPECT_EQ(submit["reg"], "17") << "final receipt and intermediate notifications";
    ASSERT_TRUE(s.client.WaitUntil([&] {
      for (const auto& x : s.client.OfType("sendSuccess")) {
        // A starts-with test. The semicolon belongs to it, so that id "10" would not match data
        // beginning with "100;".
        if (x.Data.rfind(id + ";", 0) == 0) return true;
      }
      return false;
    }));
    ++n;
  }
}

// One case per provider setting, against an SMSC of that habit: what data
// coding 0 means, Latin-1 refused, and how long texts go.
TEST(TransportProviderSettings, EachCodingSettingReachesAMatchingSmscIntact) {
  // 200 characters are more than the 160 that fit one GSM 7-bit message, but fit in two parts even
  // after each gives up room for a concatenation header.
  const std::string x200(200, 'x');
  // clang-format off
  const struct {
    const char* options;
    const char* alphabet;  // of the peer
    std::string body;      // the envelope's 8-bit text
    std::size_t parts;
    int dataCoding;
    std::string peerText;  // UTF-8, every part's text joined
    // The text before "=" names the peer's field, and the text after it is the start of the
    // expected value. With nothing after the sign the compared prefix has length zero, which
    // leaves the value open.
    std::string firstPart; // what marks the first part: its udh, sar or payload
  } rows[] = {
      {"default_alphabet=gsm7",   "gsm7",   "@ caf\xE9",       1, 0, "@ caf\xC3\xA9",            "udh="},
      {"default_alphabet=latin1", "latin1", "@ caf\xE9 \xA3",  1, 0, "@ caf\xC3\xA9 \xC2\xA3",   "udh="},
      {"default_alphabet=ascii",  "ascii",  "Hi {x} @",        1, 0, "Hi {x} @",                 "udh="},
      {"latin1=off",              "gsm7",   "d\xE2t",          1, 8, "d\xC3\xA2t",              "udh="},
      {"long_messages=udh8",      "gsm7",   x200,              2, 0, x200,                       "udh=0003"},
      {"long_messages=udh16",     "gsm7",   x200,              2, 0, x200,                       "udh=0804"},
      {"long_messages=sar",       "gsm7",   x200,              2, 0, x200,                       "sar="},
      {"long_messages=payload",   "gsm7",   x200,              1, 0, x200,                       "payload=1"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    // The options take effect at construction, so each row gets its own peer and client. That is
    // also why every row can use id "1" and expect exactly one sendSuccess.
    Online s({"--default-alphabet", row.alphabet}, row.options);
    ASSERT_EQ(s.client.Send("1", "+4917012345678", "SMS:TEXT", row.body), "accepted");
    const auto submits = s.smsc.WaitFor("submit", row.parts);
    ASSERT_EQ(submits.size(), row.parts);
    std::string text;
    for (const auto& submit : submits) {
      EXPECT_EQ(submit["dc"], std::to_string(row.dataCoding));
      text += submit.Text("text");
    }
    // The parts are joined in the order the peer saw them, so parts sent out of order would fail
    // for a text that is not all one letter.
    EXPECT_EQ(text, row.peerText);
    const std::string mark = row.firstPart.substr(0, row.firstPart.find('='));
    // For "udh=0804" the mark is "udh" and 8 - 3 - 1 = 4 characters of the field are compared,
    // which leaves out the reference number that follows.
    EXPECT_EQ(mark + "=" + submits[0][mark].substr(0, row.firstPart.size() - mark.size() - 1),
              row.firstPart);
    if (mark == "sar") {
      // The end of the field says two parts in all, this being the first. Whatever precedes it is
      // left open.
      EXPECT_THAT(submits[0]["sar"], ::testing::EndsWith("/2/1"));
    }
    ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("sendSuccess") == 1; }));
  }
}

TEST(TransportProviderSettings, SenderAddressingAndRequestsReachTheSmsc) {
  Online s({},
           "source_addr=Brand;source_ton=5;source_npi=0;dest_ton=1;dest_npi=1;system_type=VMA;"
           "service_type=CMT;validity_period=1h;registered_delivery=none");
  // The system type is part of the bind, not of a message, so it is looked up in the bind event.
  EXPECT_EQ(s.smsc.WaitFor("bind").at(0).Text("type"), "VMA");
  ASSERT_EQ(s.client.Send("1", "4917012345678", "SMS:TEXT", "hi"), "accepted");
  const auto submit = s.smsc.WaitFor("submit").at(0);
  EXPECT_EQ(submit.Text("src"), "Brand") << "not the component's fixed originator";
  // Type of number 5 is SMPP's alphanumeric, which suits a sender that is a name.
  EXPECT_EQ(submit["ston"], "5");
  EXPECT_EQ(submit["snpi"], "0");
  EXPECT_EQ(submit["dton"], "1") << "explicit, though the number has no +";
  EXPECT_EQ(submit.Text("service"), "CMT");
  // The ten seconds allowed below 3600 cover the time that passes between sending the message and
  // the peer working out what is left.
  const int validity = std::stoi(submit["validity_s"]);
  EXPECT_GE(validity, 3590) << "an hour from when the SMSC read it";
  EXPECT_LE(validity, 3600);
  // With registered_delivery=none no receipt is requested, where the default asks for 17.
  EXPECT_EQ(submit["reg"], "0");
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("sendSuccess") == 1; }));
}

TEST(TransportSending, SplitMessageGoesInPartsAndIsReportedOnceDelivered) {
  Online s;
  const std::string body(200, 'x');
  ASSERT_EQ(s.client.Send("777", "+4917012345678", "SMS:TEXT", body), "accepted");
  const auto submits = s.smsc.WaitFor("submit", 2);
  ASSERT_EQ(submits.size(), 2u);
  // 64 is 0x40, the bit of esm_class which says that the text begins with a user data header.
  EXPECT_EQ(submits[0]["esm"], "64");
  EXPECT_EQ(submits[0]["udh"].substr(0, 4), "0003") << "an 8-bit concatenation reference";
  EXPECT_EQ(submits[0].Text("text") + submits[1].Text("text"), body);

  // Waits for at least two reports here and checks for exactly two after a further pause. Reports
  // passed on for each part separately would make four, and the extra ones could come late.
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("envelope") >= 2; }));
  ASSERT_EQ(s.client.Count("sendSuccess"), 1u);
  EXPECT_THAT(s.client.OfType("sendSuccess")[0].Data, HasSubstr("777;"));
  EXPECT_THAT(s.client.OfType("sendSuccess")[0].Data, HasSubstr(",")) << "both parts' message ids";
  // Nothing announces a report too many: a while for one to show.
  s.client.WaitUntil([] { return false; }, std::chrono::milliseconds(200));
  const auto reports = s.client.OfType("envelope");
  ASSERT_EQ(reports.size(), 2u) << "one en-route and one delivered report for both parts";
  // "1" is the en-route report and "0" the delivered one. Their order matters, since a sender
  // takes the last report as the outcome.
  EXPECT_EQ(envelopeOf(reports[0]).Message, "1");
  EXPECT_EQ(envelopeOf(reports[1]).Message, "0");
  for (const auto& r : reports) {
    EXPECT_EQ(envelopeOf(r).MessageType, "DELIVERYREPORT");
    // Send puts the SMS id into both Id and CallbackId, and a report names its message by the
    // latter.
    EXPECT_EQ(envelopeOf(r).CallbackId, "777");
  }
}

TEST(TransportSending, ReceiptsInTextFormAndInTheOtherBaseAreMatched) {
  // Its ids are as long either way ("1000" is 4096): set, not learnt, as
  // "4096" could as well be another program's message.
  Online s({"--receipts", "text", "--receipt-base", "decimal"}, "receipt_ids=other_base");
  ASSERT_EQ(s.client.Send("55", "+4917000000666", "SMS:TEXT", "fails"), "accepted");
  ASSERT_TRUE(s.client.WaitUntil([&] {
    for (const auto& r : s.client.OfType("envelope")) {
      if (envelopeOf(r).Message == "2") return true;
    }
    return false;
  }));
  EXPECT_EQ(envelopeOf(s.client.OfType("envelope").back()).CallbackId, "55");
}

TEST(TransportSending, ThrottledMessagesAreRetriedInOrder) {
  // With one request in flight at a time the SMSC sees the exact order.
  Online s({"--throttle", "3"}, "throttle_pause_ms=20;window=1");
  for (int i = 0; i < 6; ++i) {
    // Not "m" + std::to_string(i): GCC 12 warns falsely on it in Release.
    ASSERT_EQ(s.client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT",
                            std::string("m").append(std::to_string(i))),
              "accepted");
  }
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("sendSuccess") == 6; }));
  EXPECT_EQ(s.client.Count("sendFailed"), 0u) << "throttling alone never fails a message";
  std::vector<std::string> answered;
  // The ids run from 0 to 5, so the first character of the data is the whole id.
  for (const auto& n : s.client.OfType("sendSuccess")) answered.push_back(n.Data.substr(0, 1));
  EXPECT_THAT(answered, ElementsAre("0", "1", "2", "3", "4", "5"));
  // Counts refusals, not messages, so one message refused three times in a row is enough.
  EXPECT_EQ(s.smsc.Events("throttled").size(), 3u);
}

TEST(TransportSending, ThrottledMessagesInAFullWindowKeepTheirOrderAmongThemselves) {
  Online s({"--throttle", "3"}, "throttle_pause_ms=20");
  for (int i = 0; i < 6; ++i) {
    // The text is the same as the id. The peer reports a throttled message by its text and the
    // client reports success by id, and this makes the two comparable below.
    ASSERT_EQ(s.client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT", std::to_string(i)),
              "accepted");
  }
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("sendSuccess") == 6; }));
  EXPECT_EQ(s.client.Count("sendFailed"), 0u) << "throttling alone never fails a message";
  // Which were throttled depends on timing; whichever they were, they are
  // accepted in the order they were given.
  std::set<std::string> throttled;
  // A set, because a message refused more than once must count only once.
  for (const auto& e : s.smsc.Events("throttled")) throttled.insert(e.Text("text"));
  // Without a throttled message the accepted list would be empty, and an empty list counts as
  // sorted, so the test would prove nothing.
  ASSERT_FALSE(throttled.empty());
  std::vector<std::string> accepted;
  for (const auto& n : s.client.OfType("sendSuccess")) {
    const std::string id = n.Data.substr(0, 1);
    if (throttled.count(id)) accepted.push_back(id);
  }
  // Compares strings, which matches the numeric order only for ids of one digit: "10" would sort
  // before "2".
  EXPECT_TRUE(std::is_sorted(accepted.begin(), accepted.end()))
      << ::testing::PrintToString(accepted);
}

// The engine holds its answers: it may have taken every one of them, so
// none is told as refused.
TEST(TransportSending, DisconnectTellsEveryMessageStillUnansweredAsOfUnknownOutcome) {
  Online s({"--hold"});
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(s.client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT", "x"), "accepted");
  }
  s.smsc.WaitFor("submit", 5);
  s.client.Disconnect();
  ASSERT_TRUE(s.client.WaitFor("connectionState", "offline"));
  const auto unknown = s.client.OfType("unknownError");
  ASSERT_EQ(unknown.size(), 5u);
  for (int i = 0; i < 5; ++i) {
    EXPECT_EQ(talvo::UnknownOutcomeSmsId(unknown[static_cast<std::size_t>(i)].Data),
              std::to_string(i));
  }
  EXPECT_EQ(s.client.Count("sendFailed"), 0u);
  EXPECT_EQ(s.client.Count("sendSuccess"), 0u);
}

TEST(TransportSending, EnvelopesThatCannotBeSentAreRefusedWithAReason) {
  TransportClient offline;
  EXPECT_EQ(offline.Send("1", "+1", "SMS:TEXT", "x"), "Not connected to the message engine");

  // Every refusal and its reason: the envelope bridge's own test. Here one
  // of the bridge's and one of the core's go the whole way through.
  Online s;
  const struct {
    const char* reason;
    std::string envelope;
    const char* answer;
  } rows[] = {
      {"unsupported type",
       "<Recepient>+1</Recepient><RetryCount>0</RetryCount><MessageType>MMS</MessageType>",
       "Unsupported message type: MMS"},
      {"recipient of 21 digits",
       "<Recepient>+123456789012345678901</Recepient><RetryCount>0</RetryCount>"
       "<MessageType>SMS:TEXT</MessageType><Message>x</Message>",
       "Recipient longer than 20 characters"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    EXPECT_EQ(s.client.SendEnvelope(row.envelope), row.answer);
  }
  EXPECT_EQ(s.client.Request("connect", nullptr), "<null>");
  // A message sent after them goes after anything of theirs that was
  // queued (order is kept): once it has come, so would have they.
  ASSERT_EQ(s.client.Send("after", "+4917012345678", "SMS:TEXT", "after"), "accepted");
  const auto submits = s.smsc.WaitFor("submit");
  ASSERT_FALSE(submits.empty());
  EXPECT_EQ(submits[0].Text("text"), "after") << "nothing refused was queued";
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("sendSuccess") == 1; }));
  EXPECT_EQ(s.smsc.Events("submit").size(), 1u) << "nothing refused was queued";
}

TEST(TransportSending, UnknownDriverAnswersLikeAnOfflineOne) {
  // Calls the library directly, since TransportClient creates a driver of its own and its Request
  // would hide the difference between null and text.
  char* answer = infoReceivedStart(987654, "envelope", "<Recepient>+1</Recepient>");
  ASSERT_NE(answer, nullptr);
  EXPECT_STREQ(answer, "Not connected to the message engine");
  // Only an answer that is not null is released here; the requests below are expected to return
  // null and leave nothing to free.
  infoReceivedEnd(answer);
  EXPECT_EQ(infoReceivedStart(987654, "connect", nullptr), nullptr);
  EXPECT_EQ(infoReceivedStart(0, "disconnect", nullptr), nullptr);
  EXPECT_EQ(setLogin(987654, "x", 1, "u", "p"), -1);
}

TEST(TransportReceiving, IncomingMessagesInEachCodingBecomeEnvelopes) {
  Online s;
  s.smsc.Command(
      R"({"cmd":"deliver","pdu":{"source_addr_ton":1,"source_addr":"4915112345678",)"
      R"("destination_addr":"10000000001","data_coding":3,"short_message":"Gr\u00fc\u00dfe"}})");
  s.smsc.Command(R"({"cmd":"deliver","pdu":{"source_addr":"Bank","destination_addr":"10000000001",)"
                 R"("data_coding":8,"short_message":"5 \u20ac"}})");
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("envelope") >= 2; }));
  const auto latin = envelopeOf(s.client.OfType("envelope")[0]);
  EXPECT_EQ(latin.MessageType, "SMS:TEXT");
  EXPECT_EQ(latin.Message,
            "Gr\xFC\xDF"
            "e");
  // The plus sign comes from source_addr_ton 1. The second message gives no type of number, and
  // its sender "Bank" arrives unchanged.
  EXPECT_EQ(latin.Originator, "+4915112345678");
  EXPECT_EQ(latin.RetryCount, 0);
  const auto wide = envelopeOf(s.client.OfType("envelope")[1]);
  EXPECT_EQ(wide.MessageType, "SMS:TEXT:UCS2");
  // The envelope holds UCS-2 text in encoded form, so it has to be decoded before it is compared.
  EXPECT_EQ(talvo::DecodeMessageText(wide.Message), u"5 \u20AC");
  EXPECT_EQ(wide.Originator, "Bank");
  // Answered once handled: this thread's loop must run for the answers to
  // go, so it looks at the peer's lines while it runs.
  EXPECT_TRUE(s.client.WaitUntil([&] {
    s.client.WaitUntil([] { return false; }, std::chrono::milliseconds(20));
    return s.smsc.Events("deliver_resp").size() == 2;
  })) << "every deliver_sm is answered";
}

// Where data_coding 0 is Latin-1, an incoming message reads as Latin-1:
// "@" stays "@" rather than becoming another GSM character.
TEST(TransportReceiving, DataCodingZeroReadsInTheSmscsAlphabet) {
  // Both sides must be set alike: the peer encodes data coding 0 as Latin-1 and the client has to
  // read it that way. In the GSM alphabet the byte 0x40, Latin-1's "@", is an inverted exclamation
  // mark.
  Online s({"--default-alphabet", "latin1"}, "default_alphabet=latin1");
  s.smsc.Command(
      R"({"cmd":"deliver","pdu":{"source_addr":"4915112345678",)"
      R"("destination_addr":"1","data_coding":0,"short_message":"@ caf\u00e9 \u00a3"}})");
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("envelope") >= 1; }));
  EXPECT_EQ(envelopeOf(s.client.OfType("envelope")[0]).Message, "@ caf\xE9 \xA3");
}

TEST(TransportReceiving, SplitIncomingMessageIsJoined) {
  Online s;
  s.smsc.Command(R"({"cmd":"deliver_parts","ref":7,"parts":["Hello ","split ","world"]})");
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("envelope") >= 1; }));
  // A message delivered after the parts comes after whatever they make
  // (deliver_sm are read in order): once it has come, so would have they.
  s.smsc.Command(R"({"cmd":"deliver","pdu":{"source_addr":"4915112345678",)"
                 R"("destination_addr":"1","short_message":"after"}})");
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("envelope") >= 2; }));
  ASSERT_EQ(s.client.Count("envelope"), 2u);
  EXPECT_EQ(envelopeOf(s.client.OfType("envelope")[0]).Message, "Hello split world");
  EXPECT_EQ(envelopeOf(s.client.OfType("envelope")[1]).Message, "after") << "the parts made one";
}

TEST(TransportLink, KeepAliveWithoutAnswerCountsAsLinkLoss) {
  // An idle link is probed after 200 ms and given up 300 ms later, so the loss shows quickly. The
  // reconnect delay of 60 seconds keeps a new session out of the checks.
  Online s({}, "enquire_link_ms=200;enquire_link_timeout_ms=300;reconnect_min_ms=60000");
  s.smsc.Command(R"({"cmd":"mute_enquire","on":true})");
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("connectionLinkDown") == 1; }));
  EXPECT_EQ(s.client.OfType("connectionNoresponse").at(0).Data,
            "No answer to enquire_link within 300 ms");
  // Shows that the peer did receive a probe and kept silent, so the loss was not caused by a probe
  // that never left.
  EXPECT_GE(s.smsc.Events("enquire_link").size(), 1u);
}

TEST(TransportLink, LostLinkIsReportedAndReconnected) {
  Online s({}, "reconnect_min_ms=50;reconnect_max_ms=200");
  ASSERT_EQ(s.client.Send("9", "+4917012345678", "SMS:TEXT", "x"), "accepted");
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("sendSuccess") == 1; }));
  s.smsc.Command(R"({"cmd":"close"})");
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("connectionLinkDown") == 1; }));
  // Counts states instead of waiting for "online", because WaitFor would match the "online" of the
  // first session and return at once.
  ASSERT_TRUE(s.client.WaitUntil([&] { return states(s.client).size() == 4; }));
  EXPECT_EQ(states(s.client), (States{"connecting", "online", "connecting", "online"}))
      << "no offline for a lost link";
  EXPECT_EQ(s.smsc.WaitFor("bind", 2).size(), 2u);
  ASSERT_EQ(s.client.Send("10", "+4917012345678", "SMS:TEXT", "again"), "accepted");
  // The count includes the message sent before the link was lost, so 2 means that the second one
  // was accepted on the new session.
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("sendSuccess") == 2; }));
}

TEST(TransportLink, DisconnectWhileWaitingToReconnectStopsQuietly) {
  // The long delay keeps the client waiting to reconnect for the whole test, so Disconnect is sure
  // to meet it in that state.
  Online s({}, "reconnect_min_ms=60000");
  s.smsc.Command(R"({"cmd":"unbind"})");
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("connectionLinkDown") == 1; }));
  EXPECT_EQ(s.client.OfType("connectionLinkDown")[0].Data,
            "The message engine ended the session (unbind)");
  s.client.Disconnect();
  // Nothing announces that nothing came: a while for a stray notification.
  s.client.WaitUntil([] { return false; }, std::chrono::milliseconds(200));
  // There is no "offline" at the end, unlike after a disconnect from an online session, and no
  // further "connecting" either.
  EXPECT_EQ(states(s.client), (States{"connecting", "online"}));
}

// A bad line of the settings file's [transport] section is reported with its
// line, once, and ignored, as a bad line of its main section is: it does not
// stop every connection. (What the program names itself, in A or the
// variable, still does.) None of a line that is no option is repeated.
TEST(TransportSettings, ABadOptionInTheSettingsFileIsReportedWithItsLineAndIgnored) {
  // The process id keeps test runs that share the temporary directory from overwriting each
  // other's file.
  const auto path = std::filesystem::temp_directory_path() /
                    ("talvo-transport-" + std::to_string(::getpid()) + ".conf");
  // The stream is a temporary, so the file is written and closed at the end of this statement,
  // before the client is created.
  std::ofstream(path) << "UserName = admin\n[transport]\nwindow = 0\nUserPassword: Hunter2 = x\n";
  setenv("TALVO_DEFAULTS_FILE", path.c_str(), 1);
  Online s;
  // The environment belongs to the whole process, so the variable is removed at once to keep later
  // tests from reading this file.
  unsetenv("TALVO_DEFAULTS_FILE");
  std::filesystem::remove(path);
  const auto errors = s.client.OfType("unknownError");
  ASSERT_EQ(errors.size(), 2u);
  EXPECT_EQ(errors[0].Data, path.string() +
                                ":3: transport option window must be a whole number from 1 to "
                                "1000, not '0'; the line is ignored");
  EXPECT_EQ(errors[1].Data,
            path.string() + ":4: a line that is no transport option; the line is ignored");
  EXPECT_EQ(s.client.Send("1", "+4917012345678", "SMS:TEXT", "hi"), "accepted")
      << "online all the same";
}

TEST(TransportBinds, TransmitterAndReceiverBindsAgainstAThirdPartySmsc) {
  for (const char* mode : {"tx", "rx"}) {
    SCOPED_TRACE(mode);
    Online s({}, std::string("bind=") + mode);
    ASSERT_EQ(s.smsc.WaitFor("bind").size(), 1u);
    // The peer uses the same words as the option, "tx" and "rx", so the mode is compared as it is.
    EXPECT_EQ(s.smsc.Events("bind")[0]["kind"], mode);
  }
}

// A transmitter and a receiver with one login: receipts come on the
// receiver and are matched to what the transmitter sent; losing one session
// takes both down and brings both back; disconnecting unbinds both.
TEST(TransportBinds, ATransmitterAndReceiverPairAgainstAThirdPartySmsc) {
  Online s({}, "bind=tx+rx;reconnect_min_ms=50");
  const auto binds = s.smsc.WaitFor("bind", 2);
  ASSERT_EQ(binds.size(), 2u);
  // The two sessions may bind in either order, so the kinds are compared without order. A
  // multiset, unlike a set, would still show the same kind bound twice.
  std::multiset<std::string> kinds{binds[0]["kind"], binds[1]["kind"]};
  EXPECT_EQ(kinds, (std::multiset<std::string>{"rx", "tx"}));

  ASSERT_EQ(s.client.Send("55", "+4917000000666", "SMS:TEXT", "fails"), "accepted");
  ASSERT_TRUE(s.client.WaitUntil([&] {
    for (const auto& r : s.client.OfType("envelope")) {
      if (envelopeOf(r).CallbackId == "55") return true;
    }
    return false;
  })) << "the receipt came on the receiver and names the message";
  // Two sessions are open, yet the message went out on one and is reported once.
  EXPECT_EQ(s.client.Count("sendSuccess"), 1u);

  // Closes the receiver only, so whatever happens to the transmitter afterwards is the client's
  // doing.
  s.smsc.Command(R"({"cmd":"close","kind":"rx"})");
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("connectionLinkDown") == 1; }));
  ASSERT_TRUE(s.client.WaitUntil([&] { return states(s.client).size() >= 4; }));
  EXPECT_EQ(states(s.client), (States{"connecting", "online", "connecting", "online"}));
  // The peer's events add up over the test: two binds at the start and two after the loss.
  EXPECT_EQ(s.smsc.WaitFor("bind", 4).size(), 4u) << "both bound again";
  EXPECT_GE(s.smsc.WaitFor("closed", 2).size(), 2u) << "the transmitter was closed as well";

  s.client.Disconnect();
  ASSERT_TRUE(s.client.WaitFor("connectionState", "offline"));
  EXPECT_EQ(s.smsc.WaitFor("unbind", 2).size(), 2u) << "each session unbound";
}

}  // namespace
