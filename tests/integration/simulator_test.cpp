// The simulator: against the third-party node `smpp` client, and with our
// transport and component end to end.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

#include "component/TalvoSMSServer.h"
#include "component/message_text_codec.h"
#include "component/unEnvelope.h"
#include "tests/integration/component_log.h"
#include "tests/integration/peer_process.h"
#include "tests/integration/raw_peer.h"
#include "tests/integration/simulator_fixture.h"
#include "tests/integration/transport_client.h"
#include "transport/smpp/session_events.h"
#include "transport/smpp/smpp_pdu.h"

namespace {

using peer::PeerProcess;
using peer::TransportClient;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Not;

using sim_fixture::EnvelopeOf;
using sim_fixture::FinalStat;
using sim_fixture::Online;
using sim_fixture::Simulator;

std::vector<std::string> nodeClient(int port, const std::string& user, const std::string& password,
                                    const std::string& recipient, const std::string& text) {
  return peer::NodePeer("smpp_client.js", {std::to_string(port), user, password, recipient, text});
}

TEST(SimulatorWithThirdPartyClient, BindSubmitAndReceipt) {
  PeerProcess sim(Simulator());
  PeerProcess client(nodeClient(sim.Port(), "admin", "tkw586", "4917012345678", "Hello"));
  const auto receipts = client.WaitFor("receipt");
  ASSERT_EQ(receipts.size(), 1u);
  EXPECT_EQ(client.Events("bind").at(0)["status"], "0");
  const std::string id = client.Events("submit_resp").at(0)["id"];
  EXPECT_FALSE(id.empty());
  EXPECT_EQ(receipts[0]["id"], id) << "receipted_message_id names the submitted message";
  EXPECT_EQ(receipts[0]["state"], "2") << "DELIVERED";
  EXPECT_THAT(receipts[0].Text("text"), HasSubstr("id:" + id + " "));
  EXPECT_THAT(receipts[0].Text("text"), HasSubstr("stat:DELIVRD"));
}

TEST(SimulatorWithThirdPartyClient, WrongPasswordAndEcho) {
  PeerProcess sim(Simulator());
  {
    PeerProcess refused(nodeClient(sim.Port(), "admin", "nope", "1", "x"));
    ASSERT_EQ(refused.WaitFor("bind").size(), 1u);
    EXPECT_EQ(refused.Events("bind")[0]["status"], "14") << "ESME_RINVPASWD";
  }
  PeerProcess echo(nodeClient(sim.Port(), "admin", "tkw586", "10000000000", "Echo me"));
  const auto incoming = echo.WaitFor("incoming");
  ASSERT_EQ(incoming.size(), 1u);
  EXPECT_EQ(incoming[0].Text("from"), "10000000000");
  EXPECT_EQ(incoming[0].Text("text"), "Echo me");
}

TEST(SimulatorWithTransport, EchoInEveryCodingAndSplit) {
  Online s;
  const struct {
    const char* reason;
    const char* type;
    std::string body;
    std::u16string expected;
  } rows[] = {
      {"GSM", "SMS:TEXT", "Hello [GSM] @", u"Hello [GSM] @"},
      {"Latin-1", "SMS:TEXT",
       "fa\xE7"
       "ade \xE2",
       u"fa\u00E7ade \u00E2"},
      {"UCS-2", "SMS:TEXT:UCS2", "_UCS2_" + talvo::EncodeUCS2Hex(u"\u4F60\u597D \u20AC"),
       u"\u4F60\u597D \u20AC"},
      {"split GSM", "SMS:TEXT", std::string(300, 'z'), std::u16string(300, u'z')},
      {"split UCS-2", "SMS:TEXT:UCS2",
       "_UCS2_" + talvo::EncodeUCS2Hex(std::u16string(100, u'\u20AC')),
       std::u16string(100, u'\u20AC')},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    s.client.Received.clear();
    ASSERT_EQ(s.client.Send("1", "+10000000000", row.type, row.body), "accepted");
    ASSERT_TRUE(s.client.WaitUntil([&] {
      for (const auto& n : s.client.OfType("envelope")) {
        if (EnvelopeOf(n).MessageType != "DELIVERYREPORT") return true;
      }
      return false;
    }));
    for (const auto& n : s.client.OfType("envelope")) {
      const auto e = EnvelopeOf(n);
      if (e.MessageType == "DELIVERYREPORT") continue;
      EXPECT_EQ(talvo::DecodeMessageText(e.Message), row.expected);
      EXPECT_EQ(e.Originator, "+10000000000");
    }
    // Its final receipt comes last, so that nothing of this row comes
    // during the next (whose message has the same SMS id).
    ASSERT_TRUE(s.client.WaitUntil([&] {
      for (const auto& n : s.client.OfType("envelope")) {
        const auto e = EnvelopeOf(n);
        if (e.MessageType == "DELIVERYREPORT" && e.Message == "0") return true;
      }
      return false;
    }));
  }
}

// Against the awkward SMSCs people meet: every receipt still finds its
// message, whatever the ids look like and however the receipt carries them.
TEST(SimulatorPersonalities, ReceiptsAreMatchedWhateverTheEnginesIdsLookLike) {
  for (const char* personality : {"plain", "decimal-receipts", "text-only", "strict"}) {
    SCOPED_TRACE(personality);
    Online s({"--personality", personality, "--undeliverable", "+4917000000666"});
    for (int i = 0; i < 4; ++i) {
      ASSERT_EQ(s.client.Send(std::to_string(10 + i), i == 3 ? "+4917000000666" : "+4917012345678",
                              "SMS:TEXT", "x"),
                "accepted");
    }
    std::map<std::string, std::string> finals;
    ASSERT_TRUE(s.client.WaitUntil([&] {
      for (const auto& n : s.client.OfType("envelope")) {
        const auto e = EnvelopeOf(n);
        if (e.Message == "0" || e.Message == "2") finals[e.CallbackId] = e.Message;
      }
      return finals.size() == 4;
    }));
    EXPECT_EQ(finals, (std::map<std::string, std::string>{
                          {"10", "0"}, {"11", "0"}, {"12", "0"}, {"13", "2"}}));
    EXPECT_EQ(s.client.Count("driverEventDetailed"), 0u) << "no receipt went unmatched";
  }
}

// Answers late and out of order, or after their receipts: every message is
// still accepted once and every receipt finds it.
TEST(SimulatorPersonalities, LateAnswersAndReceiptsBeforeTheirAnswers) {
  const std::vector<std::vector<std::string>> engines = {
      {"--response-delay", "0..40", "--seed", "3"},
      {"--receipt-before-response", "--first-id", "100000000"},
  };
  for (const auto& engine : engines) {
    SCOPED_TRACE(engine.front());
    Online s(engine);
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(s.client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT", "x"), "accepted");
    }
    std::set<std::string> delivered;
    ASSERT_TRUE(s.client.WaitUntil([&] {
      for (const auto& n : s.client.OfType("envelope")) {
        const auto e = EnvelopeOf(n);
        if (e.Message == "0") delivered.insert(e.CallbackId);
      }
      return delivered.size() == 20;
    }));
    EXPECT_EQ(s.client.Count("sendSuccess"), 20u);
    EXPECT_EQ(s.client.Count("sendFailed"), 0u);
    EXPECT_EQ(s.client.Count("driverEventDetailed"), 0u) << "no receipt went unmatched";
  }
}

// Incoming messages typed into the simulator arrive as the engine's own:
// in the coding the text needs, long ones split and joined again.
TEST(SimulatorPersonalities, IncomingMessagesFromStandardInput) {
  Online s({"--mo-stdin"});
  s.sim.Command("+4915112345678 10000000001 Hello \xE2\x9C\x93 there");
  s.sim.Command("not-enough-words");
  s.sim.Command("Bank 10000000001 " + std::string(200, 'z'));
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("envelope") == 2; }));
  const auto first = EnvelopeOf(s.client.OfType("envelope")[0]);
  EXPECT_EQ(first.Originator, "+4915112345678");
  EXPECT_EQ(talvo::DecodeMessageText(first.Message), u"Hello \u2713 there");
  const auto second = EnvelopeOf(s.client.OfType("envelope")[1]);
  EXPECT_EQ(second.Originator, "Bank");
  EXPECT_EQ(second.Message, std::string(200, 'z')) << "two parts, joined";
  EXPECT_EQ(s.sim.WaitFor("mo", 2).size(), 2u) << "the malformed line sent nothing";
}

std::string fileText(const std::string& path) {
  std::ifstream file(path);
  std::stringstream s;
  s << file.rdbuf();
  return s.str();
}

// A file of incoming messages waits for the account's first bind.
TEST(SimulatorPersonalities, IncomingMessagesFromAFile) {
  const std::string path =
      std::filesystem::temp_directory_path() / ("talvo-mo-" + std::to_string(getpid()) + ".txt");
  std::ofstream(path) << "# comments and blank lines are skipped\n\n"
                         "+4915112345678 10000000001 first\r\n"
                         "Shop 10000000001 second\n";
  Online s({"--mo", path});
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("envelope") == 2; }));
  EXPECT_EQ(EnvelopeOf(s.client.OfType("envelope")[0]).Message, "first");
  EXPECT_EQ(EnvelopeOf(s.client.OfType("envelope")[1]).Originator, "Shop");

  std::ofstream(path) << "+4915112345678 10000000001 fine\nbroken\n";
  const std::string said = path + ".err";
  const int status = std::system((std::string(TALVO_SIM_PATH) + " --listen 127.0.0.1:0 --mo " +
                                  path + " 2>" + said + " >/dev/null")
                                     .c_str());
  EXPECT_EQ(WEXITSTATUS(status), 1);
  EXPECT_THAT(fileText(said), HasSubstr(path + ":2: a line is FROM TO TEXT"));
  std::filesystem::remove(path);
  std::filesystem::remove(said);
}

// Receipts on another session of the account: the one that sent cannot
// match them, the other does not know them. What a shared receipt store is
// for; here the personality shows the fault as users meet it.
TEST(SimulatorPersonalities, ReceiptsOnAnotherSessionReachTheOtherSession) {
  PeerProcess sim(Simulator({"--receipt-session", "other"}));
  TransportClient sender("early_receipt_hold_ms=100"), other("early_receipt_hold_ms=100");
  for (auto* c : {&sender, &other}) {
    c->Login(sim.Port());
    c->Connect();
    ASSERT_TRUE(c->WaitFor("connectionState", "online"));
  }
  ASSERT_EQ(sender.Send("1", "+4917012345678", "SMS:TEXT", "x"), "accepted");
  // The other program has sent nothing: it tells the receipt as it came.
  ASSERT_TRUE(other.WaitUntil([&] {
    for (const auto& n : other.OfType("driverEventDetailed")) {
      if (smpp::ReadUnawaitedReceiptText(n.Data)) return true;
    }
    return false;
  }));
  EXPECT_TRUE(sender.WaitUntil([&] { return sender.Count("sendSuccess") == 1; }));
  EXPECT_EQ(sender.Count("envelope"), 0u) << "no receipt came to the sender";
  const std::string messageId = sender.OfType("sendSuccess")[0].Data.substr(2);  // "1;id"
  for (const auto& n : other.OfType("driverEventDetailed")) {
    if (const auto told = smpp::ReadUnawaitedReceiptText(n.Data)) {
      EXPECT_EQ(told->MessageId, messageId);
    }
  }
}

// What data_coding 0 means differs: a reader that agrees with the engine
// reads "@"; one that takes the octets as GSM reads "¡" (octets above 0x7F
// give a Latin-1 sender away, so "é" alone would be read right anyway).
TEST(SimulatorPersonalities, DataCodingZeroInTheEnginesAlphabet) {
  // clang-format off
  const struct { const char* options; const char* read; } rows[] = {
      {"default_alphabet=latin1", "@ home"},
      {"default_alphabet=gsm7",   "\xA1 home"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    Online s({"--mo-stdin", "--data-coding-0", "latin1"}, row.options);
    s.sim.Command("+4915112345678 10000000001 @ home");
    ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("envelope") == 1; }));
    EXPECT_EQ(EnvelopeOf(s.client.OfType("envelope")[0]).Message, row.read);
  }
}

TEST(SimulatorPersonalities, LatinOneRefusedAndFailureOnlyReceipts) {
  Online s({"--refuse-latin1", "--undeliverable", "+4917000000666"}, "registered_delivery=failure");
  ASSERT_EQ(s.client.Send("1", "+4917012345678", "SMS:TEXT", "d\xE2t"), "accepted");
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("sendFailed") == 1; }));
  EXPECT_THAT(s.client.OfType("sendFailed")[0].Data, HasSubstr("0x00000104"));
  ASSERT_EQ(s.client.Send("2", "+4917012345678", "SMS:TEXT", "fine"), "accepted");
  ASSERT_EQ(s.client.Send("3", "+4917000000666", "SMS:TEXT", "fails"), "accepted");
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("envelope") >= 1; }));
  // Nothing announces a receipt that must not come: a while for one to show.
  s.client.WaitUntil([] { return false; }, std::chrono::milliseconds(200));
  ASSERT_EQ(s.client.Count("envelope"), 1u) << "only the failure is reported";
  EXPECT_EQ(EnvelopeOf(s.client.OfType("envelope")[0]).CallbackId, "3");
}

TEST(SimulatorWithTransport, ThrottlingBeyondTheMaximumRateLosesNothing) {
  // A second's worth of 20 goes at once; the other 20 are throttled and
  // retried until the rate allows them.
  Online s({"--max-rate", "20", "--stats"}, "throttle_pause_ms=20;window=5");
  for (int i = 0; i < 40; ++i) {
    ASSERT_EQ(s.client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT", "x"), "accepted");
  }
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("sendSuccess") == 40; }));
  EXPECT_EQ(s.client.Count("sendFailed"), 0u);
  EXPECT_GT(std::stoi(FinalStat(s.sim, s.client, "throttled", 40)), 0);
}

// Paced below the engine's limit nothing is throttled. A loaded machine can
// only make the run slower than the cap allows, never faster.
TEST(SimulatorWithTransport, AtTheAccountsCapNothingIsThrottled) {
  Online s({"--max-rate", "150", "--stats"}, "max_rate=100;window=20");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 300; ++i) {
    ASSERT_EQ(s.client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT", "x"), "accepted");
  }
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("sendSuccess") == 300; },
                                 std::chrono::seconds(30)));
  // A second's burst of 100, then 200 at 100 a second.
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1900));
  EXPECT_EQ(FinalStat(s.sim, s.client, "throttled", 300), "0");
}

// What is reported while messages wait for the pace reaches the owner
// when the I/O thread has nothing else to do, not with the next message
// the pace lets go a second later.
TEST(SimulatorWithTransport, AnAnswerWhileOthersWaitForThePaceIsToldAtOnce) {
  Online s({"--deliver-ms", "5000", "--enroute-ms", "5000"}, "max_rate=1;window=10");
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(s.client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT", "x"), "accepted");
  }
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("sendSuccess") >= 1; },
                                 std::chrono::seconds(5)));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(600))
      << "the first answer waited for the second message's turn";
  EXPECT_EQ(s.client.Count("sendSuccess"), 1u) << "the others wait for the pace";
}

// Without a cap the pace follows what the engine accepts: a few throttled
// answers teach it, rather than one burst after every pause.
TEST(SimulatorWithTransport, AdaptivePacingKeepsThrottlingRare) {
  Online s({"--max-rate", "300", "--stats"}, "window=10");
  for (int i = 0; i < 900; ++i) {
    ASSERT_EQ(s.client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT", "x"), "accepted");
  }
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("sendSuccess") == 900; },
                                 std::chrono::seconds(60)));
  EXPECT_EQ(s.client.Count("sendFailed"), 0u);
  // Pausing and probing alone answer every burst after a pause with up to a
  // window of throttled parts: hundreds here.
  const int throttled = std::stoi(FinalStat(s.sim, s.client, "throttled", 900));
  std::printf("throttled answers for 900 messages at 300/s: %d\n", throttled);
  EXPECT_LT(throttled, 90);
}

// An engine that sends one receipt for a split message: a client that
// waits for every part's never hears that the message was delivered; told
// so, it is, once.
TEST(SimulatorPersonalities, OneReceiptForASplitMessage) {
  for (const bool told : {false, true}) {
    SCOPED_TRACE(told ? "split_receipts=one" : "per part");
    Online s({"--split-receipts", "one"}, told ? "split_receipts=one" : "");
    ASSERT_EQ(s.client.Send("long", "+4917012345678", "SMS:TEXT", std::string(400, 'z')),
              "accepted");
    ASSERT_EQ(s.client.Send("short", "+4917012345678", "SMS:TEXT", "z"), "accepted");
    std::map<std::string, int> finals;
    auto count = [&] {
      finals.clear();
      for (const auto& n : s.client.OfType("envelope")) {
        const auto e = EnvelopeOf(n);
        if (e.MessageType == "DELIVERYREPORT" && e.Message == "0") ++finals[e.CallbackId];
      }
      return finals;
    };
    ASSERT_TRUE(s.client.WaitUntil([&] { return count().count("short") == 1; }));
    // The long one's receipt came with the short one's; nothing announces
    // one that never comes, or comes twice: a while for it to show.
    s.client.WaitUntil([] { return false; }, std::chrono::milliseconds(200));
    EXPECT_EQ(count()["long"], told ? 1 : 0);
  }
}

// The trace a user sends to a provider's support desk: every PDU, never the
// password, and a file that does not grow without end.
TEST(SimulatorWithTransport, TheTraceHoldsEveryPduButNeverThePassword) {
  const std::string path =
      std::filesystem::temp_directory_path() / ("talvo-trace-" + std::to_string(getpid()) + ".log");
  // A small bound: the trace moves to .1 and starts again, more than once.
  const auto run = [&](const std::string& options) {
    Online s({}, "trace=" + path + ";" + options);
    for (int i = 0; i < 20; ++i) {
      ASSERT_EQ(s.client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT", "x"), "accepted");
    }
    ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("sendSuccess") == 20; }));
    s.client.Disconnect();
    ASSERT_TRUE(s.client.WaitFor("connectionState", "offline"));
  };
  run("trace_max_bytes=4096");
  EXPECT_TRUE(std::filesystem::exists(path + ".1"));
  // It holds numbers and texts: its owner's alone, the moved one too.
  for (const std::string& file : {path, path + ".1"}) {
    const auto perms = std::filesystem::status(file).permissions();
    EXPECT_EQ(perms & std::filesystem::perms::all,
              std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
        << file;
  }
  EXPECT_LT(std::filesystem::file_size(path), 4096u + 1024u) << "bounded, give or take a line";
  std::filesystem::remove(path);
  std::filesystem::remove(path + ".1");

  run("trace_max_bytes=10000000");
  const std::string all = fileText(path);
  std::filesystem::remove(path);
  EXPECT_THAT(all, HasSubstr("out session="));
  EXPECT_THAT(all, HasSubstr("bind_transceiver seq=1 system_id='admin' password='***'"));
  EXPECT_THAT(all, HasSubstr(" in  session="));
  EXPECT_THAT(all, HasSubstr("submit_sm_resp"));
  EXPECT_THAT(all, HasSubstr("unbind"));
  const std::string password = "tkw586";
  EXPECT_THAT(all, Not(HasSubstr(password)));
  std::string hex;
  for (const char c : password) {
    char byte[3];
    std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(c));
    hex += byte;
  }
  EXPECT_THAT(all, Not(HasSubstr(hex)));
}

// An engine that answers every message with one id: the user is told, once,
// that no receipt can tell those messages apart, and the receipts that name
// the id are noted as matching nothing (none is told against a message).
TEST(SimulatorWithTransport, AnEngineThatGivesEveryMessageOneId) {
  Online s({"--one-id", "42", "--deliver-ms", "50"});
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(s.client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT", "x"), "accepted");
  }
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("sendSuccess") == 5; }));
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("unknownError") >= 1; }));
  EXPECT_THAT(s.client.OfType("unknownError")[0].Data,
              HasSubstr("no receipt can tell those messages apart"));
  // The receipts come meanwhile; nothing announces a line told twice or a
  // receipt told against a message: a while for either to show.
  s.client.WaitUntil([] { return false; }, std::chrono::milliseconds(1500));
  const auto repeats = std::count_if(
      s.client.Received.begin(), s.client.Received.end(), [](const peer::Notification& n) {
        return n.Type == "unknownError" &&
               n.Data.find("no receipt can tell those messages apart") != std::string::npos;
      });
  EXPECT_EQ(repeats, 1) << "once, not a line a message";
  EXPECT_EQ(s.client.Count("envelope"), 0u) << "no receipt told against a message";
}

// An engine whose receipts never match (its ids written in another base,
// and the transport told to take them as given): the user is told, as an
// error, not left to conclude that the engine sends no receipts.
TEST(SimulatorWithTransport, ReceiptsThatNeverMatchAreToldToTheUser) {
  Online s({"--personality", "decimal-receipts"}, "receipt_ids=as_given;early_receipt_hold_ms=100");
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(s.client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT", "x"), "accepted");
  }
  ASSERT_TRUE(s.client.WaitUntil([&] {
    for (const auto& n : s.client.OfType("unknownError")) {
      if (n.Data.find("receipts matched no message awaiting one") != std::string::npos) return true;
    }
    return false;
  }));
  EXPECT_EQ(s.client.Count("envelope"), 0u);
}

// A symbolic link planted where the trace goes is not followed: the file it
// names is left alone, and the connect says why there is no trace.
TEST(SimulatorWithTransport, ATraceNeverWritesThroughASymbolicLink) {
  PeerProcess sim(Simulator());
  const auto dir =
      std::filesystem::temp_directory_path() / ("talvo-trace-link-" + std::to_string(getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "victim") << "keep me\n";
  std::filesystem::create_symlink(dir / "victim", dir / "trace.log");
  TransportClient client("trace=" + (dir / "trace.log").string());
  client.Login(sim.Port());
  client.Connect();
  ASSERT_TRUE(client.WaitFor("connectionState", "offline"));
  std::string told;
  for (const auto& n : client.Received) told += n.Data + "\n";
  EXPECT_THAT(told, HasSubstr("cannot open the trace file " + (dir / "trace.log").string() +
                              ": it is a symbolic link"));
  EXPECT_EQ(fileText((dir / "victim").string()), "keep me\n");
  std::filesystem::remove_all(dir);
}

// A trace that stops writing (a full disk: /dev/full) is told to the owner
// once, as a driver event, and the session goes on.
TEST(SimulatorWithTransport, ATraceThatCannotBeWrittenIsToldToTheOwnerOnce) {
  Online s({}, "trace=/dev/full");
  ASSERT_EQ(s.client.Send("1", "+4917012345678", "SMS:TEXT", "x"), "accepted");
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("sendSuccess") == 1; }));
  std::size_t told = 0;
  for (const auto& n : s.client.OfType("driverEventDetailed")) {
    told += n.Data.find("The trace /dev/full cannot be written (No space left on device)") !=
            std::string::npos;
  }
  EXPECT_EQ(told, 1u) << "once, however many lines it could not write";
}

// A plain HTTP GET on 127.0.0.1: the status line and the body.
std::pair<std::string, std::string> httpGet(int port, const std::string& path) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_port = htons(static_cast<std::uint16_t>(port));
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&at), sizeof at) != 0) {
    ::close(fd);
    return {"no connection", ""};
  }
  const std::string request = "GET " + path + " HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n";
  (void)!::write(fd, request.data(), request.size());
  std::string response;
  char chunk[4096];
  for (ssize_t n; (n = ::read(fd, chunk, sizeof chunk)) > 0;) response.append(chunk, n);
  ::close(fd);
  const auto head = response.find("\r\n\r\n");
  return {response.substr(0, response.find("\r\n")),
          head == std::string::npos ? "" : response.substr(head + 4)};
}

// After a known workload the endpoint's counts are exactly those.
// Connections to the metrics port that say nothing take at most a few of the
// program's descriptors, whatever their number: the rest wait in the listen
// queue, and the link and the next scrape go on.
TEST(SimulatorWithTransport, IdleMetricsConnectionsCannotTakeTheProgramsDescriptors) {
  Online s({}, "metrics_listen=127.0.0.1:0");
  int port = 0;
  for (const auto& n : s.client.OfType("driverEventDetailed")) {
    const auto at = n.Data.find("http://127.0.0.1:");
    if (at != std::string::npos) port = std::stoi(n.Data.substr(at + 17));
  }
  ASSERT_GT(port, 0);
  auto openDescriptors = [] {
    return std::distance(std::filesystem::directory_iterator("/proc/self/fd"),
                         std::filesystem::directory_iterator());
  };
  const auto before = openDescriptors();
  constexpr int kIdle = 200;
  std::vector<int> idle;
  for (int i = 0; i < kIdle; ++i) {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);  // queued, if not accepted
    idle.push_back(fd);
  }
  // Time for the server to take on (wrongly) all it would; nothing
  // announces what it took.
  s.client.WaitUntil([] { return false; }, std::chrono::milliseconds(300));
  // Ours (kIdle), and the server's side of those it took on: a few.
  EXPECT_LE(openDescriptors() - before, kIdle + 16 + 4);
  EXPECT_EQ(s.client.Send("1", "+4917012345678", "SMS:TEXT", "x"), "accepted");
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("sendSuccess") == 1; }));
  for (const int fd : idle) ::close(fd);
  EXPECT_EQ(httpGet(port, "/metrics").first, "HTTP/1.1 200 OK") << "served again";
}

TEST(SimulatorWithTransport, MetricsAreServedOnLoopbackAndCountTheWorkload) {
  Online s({"--undeliverable", "+4917000000666"}, "metrics_listen=127.0.0.1:0");
  int port = 0;
  for (const auto& n : s.client.OfType("driverEventDetailed")) {
    const auto at = n.Data.find("http://127.0.0.1:");
    if (at != std::string::npos) port = std::stoi(n.Data.substr(at + 17));
  }
  ASSERT_GT(port, 0) << "the address is told";
  for (int i = 0; i < 10; ++i) {
    ASSERT_EQ(s.client.Send(std::to_string(i), i == 9 ? "+4917000000666" : "+4917012345678",
                            "SMS:TEXT", "x"),
              "accepted");
  }
  const auto finals = [&] {
    std::size_t n = 0;
    for (const auto& e : s.client.OfType("envelope")) {
      const auto message = EnvelopeOf(e).Message;
      n += message == "0" || message == "2";
    }
    return n;
  };
  ASSERT_TRUE(s.client.WaitUntil([&] { return finals() == 10; }));
  const auto [status, body] = httpGet(port, "/metrics");
  EXPECT_EQ(status, "HTTP/1.1 200 OK");
  for (const char* line :
       {"talvo_messages_submitted_total 10\n", "talvo_parts_submitted_total 10\n",
        "talvo_parts_accepted_total 10\n", "talvo_throttled_total 0\n",
        "talvo_receipts_total{outcome=\"delivered\"} 9\n",
        "talvo_receipts_total{outcome=\"failed\"} 1\n", "talvo_receipts_unmatched_total 0\n",
        "talvo_reconnects_total 0\n", "talvo_window_in_use 0\n", "talvo_window_size 10\n",
        "talvo_submit_to_accepted_seconds_count 10\n",
        "talvo_submit_to_accepted_seconds_bucket{le=\"+Inf\"} 10\n",
        "talvo_submit_to_final_receipt_seconds_count 10\n",
        "# TYPE talvo_submit_to_accepted_seconds histogram\n"}) {
    EXPECT_THAT(body, HasSubstr(line));
  }
  // The engine in use is the login's address.
  const std::string engine = "engine=\"127.0.0.1:" + std::to_string(s.sim.Port()) + "\"}";
  EXPECT_THAT(body, HasSubstr("talvo_link_state{link=\"0\",bind=\"transceiver\",state=\"bound\"," +
                              engine + " 1\n"));
  EXPECT_THAT(body, HasSubstr("talvo_link_state{link=\"0\",bind=\"transceiver\",state=\"closed\"," +
                              engine + " 0\n"));
  // Prometheus's own checker finds nothing to say.
  if (std::string(TALVO_PROMTOOL).empty()) {
    std::cerr << "promtool not found: the format check is skipped (scripts/setup fetches it)\n";
  } else {
    const auto file = std::filesystem::temp_directory_path() /
                      ("talvo-metrics-" + std::to_string(getpid()) + ".txt");
    std::ofstream(file) << body;
    const std::string command =
        std::string(TALVO_PROMTOOL) + " check metrics < " + file.string() + " 2>&1";
    FILE* out = popen(command.c_str(), "r");
    ASSERT_NE(out, nullptr);
    std::string said;
    char chunk[1024];
    for (std::size_t n; (n = fread(chunk, 1, sizeof chunk, out)) > 0;) said.append(chunk, n);
    EXPECT_EQ(pclose(out), 0) << said;
    EXPECT_EQ(said, "") << "promtool's lint";
    std::filesystem::remove(file);
  }
  EXPECT_EQ(httpGet(port, "/").first, "HTTP/1.1 404 Not Found");
}

TEST(TransportSettingsMetrics, AnotherAddressThanLoopbackMustBeAskedFor) {
  PeerProcess sim(Simulator());
  TransportClient client("metrics_listen=0.0.0.0:0");
  client.Login(sim.Port());
  client.Connect();
  ASSERT_TRUE(client.WaitUntil([&] { return client.Count("unknownError") == 1; }));
  EXPECT_THAT(client.OfType("unknownError")[0].Data,
              HasSubstr("metrics_listen must be a loopback address (127.0.0.1 or ::1) unless "
                        "metrics_listen_any=1"));
}

TEST(SimulatorWithTransport, DroppedLinkIsReconnected) {
  Online s({}, "reconnect_min_ms=50;reconnect_max_ms=100");
  kill(s.sim.Pid(), SIGUSR1);
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("connectionLinkDown") == 1; }));
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.OfType("connectionState").size() == 4; }));
  EXPECT_EQ(s.client.OfType("connectionState").back().Data, "online");
}

// An engine that holds a dropped session a while refuses the rebind: told
// once, tried again until it lets go.
TEST(SimulatorPersonalities, AHeldSessionIsWaitedOutAfterADrop) {
  Online s({"--rebind-refused-for", "1"}, "reconnect_min_ms=50;reconnect_max_ms=200");
  kill(s.sim.Pid(), SIGUSR1);
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("connectionLinkDown") == 1; }));
  ASSERT_TRUE(s.client.WaitUntil(
      [&] {
        const auto states = s.client.OfType("connectionState");
        return states.size() > 2 && states.back().Data == "online";
      },
      std::chrono::seconds(20)));
  ASSERT_EQ(s.client.Count("unknownError"), 1u) << "told once, however often it was refused";
  EXPECT_THAT(s.client.OfType("unknownError")[0].Data,
              HasSubstr("ESME_RALYBND (0x00000005); the message engine still holds a session"));
}

TEST(SimulatorPersonalities, SessionLimitsAndBindModesRefuseTheBind) {
  PeerProcess sim(Simulator({"--max-sessions", "1", "--bind-modes", "trx,rx"}));
  TransportClient first;
  first.Login(sim.Port());
  first.Connect();
  ASSERT_TRUE(first.WaitFor("connectionState", "online"));
  // clang-format off
  const struct { const char* options; const char* type; const char* said; } rows[] = {
      {"",        "unknownError",          "Bind refused: ESME_RALYBND"},
      {"bind=tx", "connectionInvalidUser", "Bind refused: ESME_RBINDFAIL"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.said);
    TransportClient second(row.options);
    second.Login(sim.Port());
    second.Connect();
    ASSERT_TRUE(second.WaitFor("connectionState", "offline"));
    ASSERT_EQ(second.Count(row.type), 1u);
    EXPECT_THAT(second.OfType(row.type)[0].Data, HasSubstr(row.said));
  }
}

// A link that stays open but carries nothing more: the keep-alive finds
// out, and every message in flight is answered as failed, none lost.
TEST(SimulatorPersonalities, AHalfOpenLinkIsFoundOutAndNothingIsLost) {
  Online s({"--half-open-after", "3"},
           "enquire_link_ms=100;enquire_link_timeout_ms=300;reconnect_min_ms=50;window=1");
  for (int i = 0; i < 5; ++i) {
    ASSERT_EQ(s.client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT", "x"), "accepted");
  }
  // The failures and the link-down are told together, but may reach this
  // thread in two batches: wait for both.
  ASSERT_TRUE(s.client.WaitUntil([&] {
    return s.client.Count("sendSuccess") + s.client.Count("sendFailed") +
                   s.client.UnknownOutcomes().size() ==
               5 &&
           s.client.Count("connectionLinkDown") == 1;
  }));
  EXPECT_EQ(s.client.Count("sendSuccess"), 2u);
  EXPECT_EQ(s.client.UnknownOutcomes().size(), 1u) << "the one in flight may have been taken";
  ASSERT_TRUE(s.client.WaitUntil(
      [&] { return s.client.OfType("connectionState").back().Data == "online"; }));
}

TEST(SimulatorPersonalities, TheRecordHoldsEveryPduBothWaysWithoutThePassword) {
  const std::string path = std::filesystem::temp_directory_path() /
                           ("talvo-record-" + std::to_string(getpid()) + ".log");
  {
    Online s({"--record", path});
    ASSERT_EQ(s.client.Send("1", "+4917012345678", "SMS:TEXT", "x"), "accepted");
    ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("sendSuccess") == 1; }));
  }
  const std::string record = fileText(path);
  const auto mode = std::filesystem::status(path).permissions();
  std::filesystem::remove(path);
  EXPECT_EQ(mode, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write)
      << "readable by its owner alone, as traces are";
  EXPECT_THAT(record, HasSubstr(" in  session=1 bind_transceiver seq=1 system_id='admin' "
                                "password='***'"));
  EXPECT_THAT(record, HasSubstr(" out session=1 bind_transceiver_resp"));
  EXPECT_THAT(record, HasSubstr(" in  session=1 submit_sm "));
  EXPECT_THAT(record, HasSubstr(" out session=1 submit_sm_resp "));
  EXPECT_THAT(record, Not(HasSubstr("tkw586")));
}

TEST(SimulatorWithTransport, SilentKeepAliveAndDropAfterAreLinkFaults) {
  {
    Online s({"--silent-keepalive"},
             "enquire_link_ms=100;enquire_link_timeout_ms=200;reconnect_min_ms=60000");
    ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("connectionLinkDown") == 1; }));
    EXPECT_EQ(s.client.Count("connectionNoresponse"), 1u);
  }
  Online s({"--drop-after", "3"}, "reconnect_min_ms=60000");
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(s.client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT", "x"), "accepted");
  }
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("connectionLinkDown") == 1; }));
  EXPECT_EQ(s.client.Count("sendSuccess") + s.client.Count("sendFailed"), 3u)
      << "every message is answered one way or the other";
}

// Every message ends accepted or failed, and every accepted one gets its
// final receipt once, though the links drop every few messages: receipts a
// drop interrupts wait for the account's next bind.
TEST(SimulatorWithTransport, EveryAcceptedMessageGetsItsReceiptOnceAcrossLinkDrops) {
  Online s({"--drop-after", "7", "--deliver-ms", "30"},
           "reconnect_min_ms=20;reconnect_max_ms=50;reconnect_stable_ms=0;"
           "intermediate_receipts=0");
  constexpr int kMessages = 60;
  // Online once more than the link went down; a refusal while the link is
  // down is answered at once, and the message is offered again.
  auto online = [&] {
    std::size_t up = 0;
    for (const auto& n : s.client.OfType("connectionState")) up += n.Data == "online";
    return up > s.client.Count("connectionLinkDown");
  };
  const int handedOver = kMessages;
  // Told accepted, refused, or (sent as the link went) of unknown outcome.
  auto answered = [&] {
    return s.client.Count("sendSuccess") + s.client.Count("sendFailed") +
           s.client.UnknownOutcomes().size();
  };
  for (int i = 0; i < kMessages; ++i) {
    // One at a time, each after the last was answered, so that the links
    // drop every seventh acceptance.
    ASSERT_TRUE(s.client.WaitUntil([&] {
      return answered() == static_cast<std::size_t>(i) && online() &&
             s.client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT", "x") == "accepted";
    }));
  }
  auto finals = [&] {
    std::vector<std::string> ids;
    for (const auto& n : s.client.OfType("envelope")) {
      const talvo::TEnvelope e = EnvelopeOf(n);
      if (e.MessageType == "DELIVERYREPORT" && e.Message == "0") ids.push_back(e.CallbackId);
    }
    return ids;
  };
  ASSERT_TRUE(s.client.WaitUntil([&] {
    return answered() == static_cast<std::size_t>(handedOver) &&
           finals().size() >= s.client.Count("sendSuccess");
  })) << finals().size()
      << " receipts for " << s.client.Count("sendSuccess") << " accepted";
  EXPECT_GE(s.client.Count("connectionLinkDown"), 5u) << "the links did drop";
  std::vector<std::string> accepted;
  for (const auto& n : s.client.OfType("sendSuccess"))
    accepted.push_back(n.Data.substr(0, n.Data.find(';')));
  std::vector<std::string> receipted = finals();
  std::sort(accepted.begin(), accepted.end());
  std::sort(receipted.begin(), receipted.end());
  EXPECT_EQ(receipted, accepted) << "each accepted message has one final receipt, none twice";
}

// One account bound twice, to send and to receive: what the sender's
// messages bring about (receipts, the echo) comes on the receiver. Two
// drivers do not share what they await, so the receiver cannot name the
// receipt's message: it tells the receipt as it came, at once (a receiver
// awaits no answer a receipt could overtake), with the engine's id.
TEST(SimulatorWithTransport, ATransmitterSendsAndTheReceiverGetsReceiptsAndMessages) {
  PeerProcess sim(Simulator());
  // Held this long, the receipt would come after every wait below.
  TransportClient receiver("bind=rx;early_receipt_hold_ms=600000");
  receiver.Login(sim.Port());
  receiver.Connect();
  ASSERT_TRUE(receiver.WaitFor("connectionState", "online"));
  EXPECT_EQ(receiver.Send("1", "+1", "SMS:TEXT", "x"),
            "Not sent: this connection only receives messages (bind=rx)");
  TransportClient transmitter("bind=tx");
  transmitter.Login(sim.Port());
  transmitter.Connect();
  ASSERT_TRUE(transmitter.WaitFor("connectionState", "online"));
  ASSERT_EQ(transmitter.Send("7", "+10000000000", "SMS:TEXT", "back to me"), "accepted");
  ASSERT_TRUE(transmitter.WaitUntil([&] { return transmitter.Count("sendSuccess") == 1; }));
  // Every receipt the receiver is told, as it came.
  const auto told = [&] {
    std::vector<smpp::Receipt> receipts;
    for (const auto& n : receiver.OfType("driverEventDetailed")) {
      if (auto r = smpp::ReadUnawaitedReceiptText(n.Data)) receipts.push_back(*r);
    }
    return receipts;
  };
  const auto delivered = [&] {
    for (const auto& r : told()) {
      if (r.State == "DELIVRD") return true;
    }
    return false;
  };
  ASSERT_TRUE(receiver.WaitUntil([&] { return receiver.Count("envelope") == 1 && delivered(); }))
      << "within the wait, far less than the hold";
  EXPECT_EQ(talvo::DecodeMessageText(EnvelopeOf(receiver.OfType("envelope")[0]).Message),
            u"back to me");
  const std::string messageId = transmitter.OfType("sendSuccess")[0].Data.substr(2);  // "7;id"
  for (const auto& r : told()) {
    EXPECT_EQ(r.MessageId, messageId);
    EXPECT_FALSE(r.Done.empty()) << "the receipt's own time";
  }
  EXPECT_EQ(transmitter.Count("envelope"), 0u) << "nothing comes to a transmitter";
}

// The same pair in one driver: what it awaits is shared, so the receipt
// that comes on the receiver names the message the transmitter sent.
TEST(SimulatorWithTransport, ATransmitterAndReceiverPairMatchesItsReceipts) {
  PeerProcess sim(Simulator());
  TransportClient client("bind=tx+rx");
  client.Login(sim.Port());
  client.Connect();
  ASSERT_TRUE(client.WaitFor("connectionState", "online"));
  ASSERT_EQ(client.Send("7", "+10000000000", "SMS:TEXT", "back to me"), "accepted");
  const auto receiptFor7 = [&] {
    for (const auto& n : client.OfType("envelope")) {
      if (EnvelopeOf(n).CallbackId == "7") return true;
    }
    return false;
  };
  ASSERT_TRUE(client.WaitUntil([&] { return receiptFor7() && client.Count("envelope") >= 2; }));
  EXPECT_EQ(client.Count("sendSuccess"), 1u);
  EXPECT_EQ(client.Count("driverEventDetailed"), 0u) << "no receipt went unmatched";
  bool echoed = false;
  for (const auto& n : client.OfType("envelope")) {
    echoed |= talvo::DecodeMessageText(EnvelopeOf(n).Message) == u"back to me";
  }
  EXPECT_TRUE(echoed) << "the echo came on the receiver";
  client.Disconnect();
  EXPECT_TRUE(client.WaitFor("connectionState", "offline"));
}

TEST(SimulatorFaults, AConnectionThatNeverBindsIsClosed) {
  PeerProcess sim(Simulator({"--bind-timeout-ms", "200"}));
  auto idle = peer::RawConnection::To(sim.Port());
  EXPECT_TRUE(idle.WaitClosed());
}

TEST(SimulatorFaults, AClientThatReadsNothingIsDropped) {
  PeerProcess sim(Simulator({"--output-limit", "65536", "--write-timeout-ms", "300"}));
  auto client = peer::RawConnection::To(sim.Port());
  smpp::Pdu bind = smpp::HeaderOnly(smpp::kBindTransceiver, 1);
  bind.SystemId = "admin";
  bind.Password = "tkw586";
  client.Send(bind);
  const auto bound = client.Read();
  ASSERT_TRUE(bound);
  ASSERT_EQ(bound->CommandStatus, 0u);
  std::vector<std::uint8_t> flood;
  for (std::uint32_t i = 2; i < 4098; ++i)
    smpp::Encode(smpp::HeaderOnly(smpp::kEnquireLink, i), flood);
  EXPECT_TRUE(client.FloodUntilRefused(flood, 512u << 20, std::chrono::seconds(60)));
}

// The simulator with few descriptors: when they run out it waits instead
// of spinning on its acceptor, and takes clients again once they come free.
TEST(SimulatorFaults, RunningOutOfDescriptorsIsWaitedOutNotSpunOn) {
  std::string command = "ulimit -n 24 && exec";
  for (const auto& a : Simulator({"--bind-timeout-ms", "1500", "--stats"})) command += " " + a;
  PeerProcess sim({"sh", "-c", command});
  std::vector<peer::RawConnection> idle;
  for (int i = 0; i < 40; ++i) idle.push_back(peer::RawConnection::To(sim.Port()));
  // Two whole seconds of stats while the descriptors are gone.
  const auto stats = sim.WaitFor("stats", 3);
  ASSERT_GE(stats.size(), 3u);
  const auto errors = [](const peer::Event& e) { return std::stoull(e["accept_errors"]); };
  EXPECT_LT(errors(stats[2]) - errors(stats[0]), 100u) << "about ten tries a second";
  idle.clear();
  TransportClient client("reconnect_min_ms=100;reconnect_max_ms=200");
  client.Login(sim.Port());
  client.Connect();
  EXPECT_TRUE(client.WaitFor("connectionState", "online"));
}

class ComponentOnSimulator : public ::testing::Test {
 protected:
  void SetUp() override { server.SetServerPort(sim.Port()); }
  bool waitFor(const std::string& line) { return events.WaitFor(line); }

  PeerProcess sim{Simulator({"--undeliverable", "+4917000000666"})};
  talvo::TTalvoSMSServer server{nullptr};
  peer::ComponentLog events{server};
  std::vector<std::string>& log = events.Lines;
};

TEST_F(ComponentOnSimulator, FullStoryOfAnEchoedMessage) {
  server.SetActive(true);
  ASSERT_TRUE(waitFor("connected"));
  const std::string id = server.SendSMS(u"+10000000000", u"Hi there");
  ASSERT_TRUE(waitFor("delivered " + id));
  ASSERT_TRUE(waitFor("received +10000000000 Hi there"));
  const std::vector<std::string> story{"accepted " + id, "transmitted " + id, "delivered " + id};
  std::vector<std::string> seen;
  for (const auto& l : log) {
    if (std::find(story.begin(), story.end(), l) != story.end()) seen.push_back(l);
  }
  EXPECT_EQ(seen, story) << "in this order";
}

TEST_F(ComponentOnSimulator, RefusedLoginAndUndeliverableRecipient) {
  server.SetUserPassword("bad");
  server.SetActive(true);
  ASSERT_TRUE(waitFor("could not connect"));
  EXPECT_EQ(log.at(1), "error 204 Bind refused: ESME_RINVPASWD (0x0000000E)");

  server.SetUserPassword("tkw586");
  server.SetActive(true);
  ASSERT_TRUE(waitFor("connected"));
  const std::string id = server.SendSMS(u"+4917000000666", u"nobody home");
  ASSERT_TRUE(waitFor("undeliverable " + id));
}

}  // namespace
