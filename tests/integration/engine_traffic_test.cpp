// What engines send, as they send it, through the simulator to the
// library's notifications and talvo-sms: texts in the codings they use,
// split texts, and the requests besides deliver_sm.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "component/message_text_codec.h"
#include "component/unEnvelope.h"
#include "tests/integration/poll_until.h"
#include "tests/integration/simulator_fixture.h"
#include "transport/smpp/message_coding.h"
#include "transport/smpp/smpp_pdu.h"
#include "transport/smpp/trace_line.h"

namespace {

using namespace std::string_literals;
using sim_fixture::EnvelopeOf;
using sim_fixture::Online;

std::u16string textOf(const peer::Notification& n) {
  return talvo::DecodeMessageText(talvo::XmlUnescape(EnvelopeOf(n).Message));
}

// A GSM core network's SMSC writes GSM codes one per octet with
// data_coding 1: "@" is the octet 0x00, which must end nothing.
TEST(EngineTexts, DataCoding1ReadAsTheEngineMeansItArrivesWhole) {
  // clang-format off
  const struct { const char* setting; std::u16string text; } rows[] = {
      {"data_coding_1=gsm7",  u"@home \u00A35 {x} $_"},
      // Read as IA5, the codes are other characters, but all of them come.
      {"data_coding_1=ascii", u"\0home \x01" u"5 \x1B(x\x1B) \x02\x11"s},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.setting);
    Online s({"--mo-stdin", "--data-coding-1", "gsm7"}, row.setting);
    s.sim.Command(
        "+4915112345678 10000000001 @home \xC2\xA3"
        "5 {x} $_");
    ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("envelope") == 1; }));
    EXPECT_EQ(textOf(s.client.OfType("envelope")[0]), row.text);
  }
}

// The references of the split submissions the simulator recorded.
std::multiset<std::uint16_t> splitReferences(const std::string& record) {
  std::multiset<std::uint16_t> references;
  std::ifstream file(record);
  for (std::string line; std::getline(file, line);) {
    const auto traced = smpp::ReadTraceLine(line);
    if (!traced || !traced->Incoming) continue;
    const smpp::Pdu pdu = smpp::DecodeOne(traced->Octets).Pdu;
    if (pdu.CommandId != smpp::kSubmitSm) continue;
    if (const auto part = smpp::ReadIncoming(pdu).Part; part && part->Index == 1) {
      references.insert(part->Reference);
    }
  }
  return references;
}

// Two programs' long messages to one phone must not share headers: the
// references are the process's, not each session's, and count on.
TEST(EngineTexts, LongMessagesOfTwoSessionsToOnePhoneHaveReferencesOfTheirOwn) {
  const std::string record = std::filesystem::temp_directory_path() /
                             ("talvo-references-" + std::to_string(getpid()) + ".trace");
  std::filesystem::remove(record);
  peer::PeerProcess sim(sim_fixture::Simulator({"--record", record}));
  peer::TransportClient first("long_messages=udh16"), second("long_messages=udh16");
  for (peer::TransportClient* client : {&first, &second}) {
    client->Login(sim.Port());
    client->Connect();
    ASSERT_TRUE(client->WaitFor("connectionState", "online"));
  }
  const std::string text(200, 'a');
  ASSERT_EQ(first.Send("1", "+4917012345678", "SMS:TEXT", text), "accepted");
  ASSERT_EQ(second.Send("2", "+4917012345678", "SMS:TEXT", text), "accepted");
  for (peer::TransportClient* client : {&first, &second}) {
    ASSERT_TRUE(client->WaitUntil([&] { return client->Count("sendSuccess") == 1; }));
  }
  const auto references = splitReferences(record);
  std::filesystem::remove(record);
  ASSERT_EQ(references.size(), 2u);
  const std::uint16_t low = *references.begin(), high = *references.rbegin();
  // Either way round the top: 0xFFFF and then 0.
  EXPECT_TRUE(high - low == 1 || (low == 0 && high == 0xFFFF))
      << low << " and " << high << ": one after the other, counted for the phone";
}

std::string fileText(const std::string& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string tempPath(const std::string& name) {
  return std::filesystem::temp_directory_path() /
         ("talvo-traffic-" + std::to_string(getpid()) + "-" + name);
}

// talvo-sms listen against the simulator until its output holds what is
// awaited (or a generous bound passes), then interrupted as Ctrl-C does.
std::string listenUntil(int port, std::vector<std::string> args, const std::string& awaited) {
  const std::string out = tempPath("listen.out");
  args.insert(args.begin(), {TALVO_CLI_PATH, "listen"});
  const pid_t pid = fork();
  if (pid == 0) {
    setenv("TALVO_SERVER_PORT", std::to_string(port).c_str(), 1);
    const int fd = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    dup2(fd, 1);
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    execv(argv[0], argv.data());
    _exit(127);
  }
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (fileText(out).find(awaited) == std::string::npos &&
         std::chrono::steady_clock::now() < deadline) {
    usleep(10'000);
  }
  kill(pid, SIGINT);
  int status = 0;
  waitpid(pid, &status, 0);
  const std::string text = fileText(out);
  std::filesystem::remove(out);
  return text;
}

std::string scenarioFile(const std::string& name, const std::string& json) {
  const std::string path = tempPath(name);
  std::ofstream(path) << json;
  return path;
}

// An engine alerts every bound ESME that a phone can be reached: told,
// and never answered with a generic_nack.
TEST(EngineRequests, AnAlertIsAnEventOfItsOwn) {
  const std::string scenario = scenarioFile("alert.json", R"({"steps": [
      {"at_ms": 100, "do": "alert", "from": "+4915112345678"},
      {"at_ms": 100, "do": "alert", "from": "+4915112345679", "status": 2}]})");
  {
    Online s({"--scenario", scenario});
    ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("driverEventDetailed") == 2; }));
    EXPECT_EQ(s.client.OfType("driverEventDetailed")[0].Data,
              "Alert from the message engine: +4915112345678 is available");
    EXPECT_EQ(s.client.OfType("driverEventDetailed")[1].Data,
              "Alert from the message engine: +4915112345679 is unavailable");
  }
  peer::PeerProcess sim(sim_fixture::Simulator({"--scenario", scenario}));
  const std::string json = listenUntil(sim.Port(), {"--json"}, "+4915112345679");
  std::filesystem::remove(scenario);
  EXPECT_NE(json.find("{\"type\":\"alert\",\"at\":\""), std::string::npos) << json;
  EXPECT_NE(json.find("\"phone\":\"+4915112345678\",\"availability\":\"available\",\"for\":\"\"}"),
            std::string::npos)
      << json;
  EXPECT_NE(json.find("\"phone\":\"+4915112345679\",\"availability\":\"unavailable\""),
            std::string::npos)
      << json;
  EXPECT_EQ(json.find("driver_event"), std::string::npos) << json;
}

// Incoming messages and receipts as data_sm, the text in message_payload:
// told as deliver_sm's are, long ones joined, nothing answered generic_nack.
TEST(EngineRequests, DataSmBringsMessagesAndReceipts) {
  const std::string record = tempPath("data-sm.trace");
  Online s({"--data-sm", "all", "--mo-stdin", "--record", record}, "registered_delivery=final");
  ASSERT_EQ(s.client.Send("1", "+10000000000", "SMS:TEXT", "echo me"), "accepted");
  s.sim.Command("Bank 10000000001 " + std::string(200, 'z'));
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("envelope") == 3; }));
  std::multiset<std::string> seen;
  for (const auto& n : s.client.OfType("envelope")) {
    const auto e = EnvelopeOf(n);
    seen.insert(e.MessageType == "DELIVERYREPORT" ? "receipt " + e.CallbackId + " " + e.Message
                                                  : e.Originator + " " + e.Message);
  }
  EXPECT_EQ(seen, (std::multiset<std::string>{"receipt 1 0", "+10000000000 echo me",
                                              "Bank " + std::string(200, 'z')}));
  // The last answers go once their envelopes are handled: a while for them.
  std::size_t dataSm = 0, nacks = 0;
  peer::PollUntil([&] {
    dataSm = nacks = 0;
    std::ifstream file(record);
    for (std::string line; std::getline(file, line);) {
      const auto traced = smpp::ReadTraceLine(line);
      if (!traced) continue;
      const auto command = smpp::DecodeOne(traced->Octets).Pdu.CommandId;
      dataSm += command == smpp::kDataSmResp;
      nacks += command == smpp::kGenericNack;
    }
    return dataSm >= 4;
  });
  std::filesystem::remove(record);
  EXPECT_EQ(dataSm, 4u) << "the receipt, the echo, two parts";
  EXPECT_EQ(nacks, 0u);
}

// Receipts whose text is in UCS-2, as some engines write them: their id
// and state are read as characters, in deliver_sm and data_sm alike, and
// the message's outcome is told.
TEST(EngineRequests, ReceiptsInUcs2FindTheirMessages) {
  // clang-format off
  const struct { const char* why; std::vector<std::string> flags; std::string to, outcome; } rows[] = {
      {"delivered, as deliver_sm", {}, "+4917012345678", "0"},
      {"undeliverable, as deliver_sm", {"--undeliverable", "+4917000000666"}, "+4917000000666", "2"},
      {"delivered, as data_sm", {"--data-sm", "all"}, "+4917012345678", "0"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    std::vector<std::string> flags{"--receipt-coding", "ucs2", "--receipt-format", "text"};
    flags.insert(flags.end(), row.flags.begin(), row.flags.end());
    Online s(flags, "registered_delivery=final");
    ASSERT_EQ(s.client.Send("7", row.to, "SMS:TEXT", "hello"), "accepted");
    ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("envelope") == 1; }));
    const auto receipt = EnvelopeOf(s.client.OfType("envelope")[0]);
    EXPECT_EQ(receipt.MessageType, "DELIVERYREPORT");
    EXPECT_EQ(receipt.CallbackId, "7");
    EXPECT_EQ(receipt.Message, row.outcome);
    EXPECT_EQ(s.client.Count("driverEventDetailed"), 0u) << "no receipt went unmatched";
  }
}

// An SMS cannot drive the operator's terminal: listen's plain lines show
// its controls escaped; with --json they are JSON's escapes.
TEST(EngineTexts, ControlsInAnIncomingTextReachNoTerminal) {
  peer::PeerProcess sim(sim_fixture::Simulator({"--mo-stdin"}));
  sim.Command("+4915112345678 10000000001 \x1b[2J\x1b[31mred\x07");
  const std::string plain = listenUntil(sim.Port(), {}, "red");
  EXPECT_NE(plain.find("SMS received from +4915112345678 \\x1b[2J\\x1b[31mred\\x07"),
            std::string::npos)
      << plain;
  EXPECT_EQ(plain.find('\x1b'), std::string::npos);
  EXPECT_EQ(plain.find('\x07'), std::string::npos);
}

}  // namespace
