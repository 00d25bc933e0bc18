// The transport against an engine that misbehaves on purpose: a scripted
// peer on plain sockets sends exactly the bytes each case needs.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "tests/integration/raw_peer.h"
#include "tests/integration/transport_client.h"
#include "transport/smpp/smpp_pdu.h"

namespace {

using peer::RawConnection;
using peer::RawListener;
using peer::TransportClient;
using ::testing::HasSubstr;
using namespace std::chrono_literals;

// A client logged in to the scripted engine.
struct LoggedIn {
  // Connect has to return before the bind is answered, because this same thread then accepts the
  // connection and plays the engine's side. ASSERT cannot be used in a constructor, so a failed
  // step is only recorded and each test checks connection itself before using it.
  explicit LoggedIn(const std::string& options) : client(options) {
    client.Login(engine.Port());
    client.Connect();
    if (auto accepted = engine.Accept()) connection.emplace(std::move(*accepted));
    EXPECT_TRUE(connection && peer::AnswerBind(*connection));
    EXPECT_TRUE(client.WaitFor("connectionState", "online"));
  }
  // Declared first, so it is listening before the client exists, and destroyed last, after the
  // connection and the client.
  RawListener engine;
  TransportClient client;
  std::optional<RawConnection> connection;
};

TEST(HostileEngine, AnEngineThatReadsNothingLosesTheLinkInsteadOfGrowingOurMemory) {
  LoggedIn s(
      "enquire_link_ms=0;response_timeout_ms=500;output_limit_bytes=65536;"
      "reconnect_min_ms=60000");
  ASSERT_TRUE(s.connection);
  // Requests we must answer, sent without ever reading an answer.
  std::vector<std::uint8_t> flood;
  // A header-only PDU is 16 octets, so 4096 of them make 65,536, as many as output_limit_bytes
  // allows.
  for (std::uint32_t i = 1; i <= 4096; ++i)
    smpp::Encode(smpp::HeaderOnly(smpp::kEnquireLink, i), flood);
  EXPECT_TRUE(s.connection->FloodUntilRefused(flood, 512u << 20, 60s))
      << "the client closed the link";
  // The event at index 0 is read below, so this must be an ASSERT. The long reconnect_min_ms keeps
  // a second session from disturbing the count.
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("connectionLinkDown") == 1; }));
  EXPECT_THAT(s.client.OfType("connectionLinkDown")[0].Data, HasSubstr("read nothing we sent"));
}

TEST(HostileEngine, TheEnginesUnbindIsAnsweredThenTheLinkCloses) {
  LoggedIn s("reconnect_min_ms=60000");
  ASSERT_TRUE(s.connection);
  s.connection->Send(smpp::HeaderOnly(smpp::kUnbind, 9));
  // The answer is read before the close is awaited, which checks the order of the two; it must
  // echo sequence number 9.
  const auto answer = s.connection->Read();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->CommandId, smpp::kUnbindResp);
  EXPECT_EQ(answer->Sequence, 9u);
  EXPECT_TRUE(s.connection->WaitClosed());
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("connectionLinkDown") == 1; }));
}

TEST(HostileEngine, AnAnswerOfAnotherKindIsNoAcceptance) {
  LoggedIn s("");
  ASSERT_TRUE(s.connection);
  ASSERT_EQ(s.client.Send("5", "+4917012345678", "SMS:TEXT", "hi"), "accepted");
  const auto submit = s.connection->Read();
  ASSERT_TRUE(submit);
  // The sequence number is right and only the command is wrong, so a client matching by number
  // alone would take this as the answer.
  s.connection->Send(smpp::HeaderOnly(smpp::kEnquireLinkResp, submit->Sequence));
  // Waiting for the event first proves the wrong answer was handled; otherwise the zero below
  // could merely mean it had not arrived yet.
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("driverEventDetailed") == 1; }));
  EXPECT_EQ(s.client.Count("sendSuccess"), 0u);
  // The real answer reuses the same sequence number, so the request must still be pending after
  // the wrong one.
  smpp::Pdu resp = smpp::HeaderOnly(smpp::kSubmitSmResp, submit->Sequence);
  resp.MessageId = "M5";
  s.connection->Send(resp);
  ASSERT_TRUE(s.client.WaitFor("sendSuccess", "5;M5"));
}

TEST(EngineSessions, TheLibrarysShutdownUnbindsAnOpenSession) {
  RawListener engine;
  const std::string command =
      std::string(TALVO_EXIT_CLIENT_PATH) + " " + std::to_string(engine.Port());
  // std::system blocks until the program exits, and the program needs an engine to talk to, so it
  // runs on its own thread while this one answers.
  std::thread program([&] { EXPECT_EQ(std::system(command.c_str()), 0); });
  auto connection = engine.Accept();
  ASSERT_TRUE(connection);
  ASSERT_TRUE(peer::AnswerBind(*connection));
  const auto unbind = connection->Read();
  ASSERT_TRUE(unbind) << "the program ended without unbinding";
  EXPECT_EQ(unbind->CommandId, smpp::kUnbind);
  connection->Send(smpp::HeaderOnly(smpp::kUnbindResp, unbind->Sequence));
  EXPECT_TRUE(connection->WaitClosed());
  program.join();
}

TEST(EngineSessions, DisconnectUnbindsBeforeClosing) {
  LoggedIn s("");
  ASSERT_TRUE(s.connection);
  // This must return before the unbind is answered, since the answer is sent from this thread a
  // few lines down.
  s.client.Disconnect();
  const auto unbind = s.connection->Read();
  ASSERT_TRUE(unbind);
  EXPECT_EQ(unbind->CommandId, smpp::kUnbind);
  s.connection->Send(smpp::HeaderOnly(smpp::kUnbindResp, unbind->Sequence));
  EXPECT_TRUE(s.connection->WaitClosed());
  EXPECT_TRUE(s.client.WaitFor("connectionState", "offline"));
}

}  // namespace
