// What engines send, as they send it, through the simulator to the
// library's notifications: texts in the codings they use.

#include <gtest/gtest.h>

#include <unistd.h>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>

#include "component/message_text_codec.h"
#include "component/unEnvelope.h"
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

}  // namespace
