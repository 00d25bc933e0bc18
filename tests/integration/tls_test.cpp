// SMPP over TLS with certificates this test makes (the openssl command):
// against the simulator and against the node `smpp` package's TLS server.

#include <arpa/inet.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "component/talvoclient_vocabulary.h"
#include "component/unEnvelope.h"
#include "tests/integration/peer_process.h"
#include "tests/integration/test_certificates.h"
#include "tests/integration/transport_client.h"

namespace {

using peer::certificates;
using peer::PeerProcess;
using peer::TransportClient;
using ::testing::HasSubstr;

// Port 0 lets the system pick a free port, which the tests read from sim.Port(). The caller's
// options follow the fixed ones, so serving("server") adds its certificate and key at the end.
std::vector<std::string> simulator(std::vector<std::string> options) {
  std::vector<std::string> argv{TALVO_SIM_PATH, "--listen",      "127.0.0.1:0", "--deliver-ms",
                                "20",           "--max-seconds", "120"};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

// Client options that trust the test CA. The text in more is appended as it is, so it must start
// with a semicolon, as ";connect_timeout_ms=300" does. The minute's wait before a reconnect keeps
// a second attempt out of a test's events.
std::string trusting(const std::string& more = "") {
  return "tls=1;tls_ca_file=" + certificates()("ca.pem") + ";reconnect_min_ms=60000" + more;
}

std::vector<std::string> serving(const std::string& who) {
  return {"--tls-cert", certificates()(who + ".pem"), "--tls-key", certificates()(who + ".key")};
}

// Connects; true when online, else the reason of the failure in reason.
bool connects(TransportClient& client, int port, std::string& reason) {
  // The outcome comes as events, so this polls until the latest connectionState is online or
  // offline.
  client.Login(port);
  client.Connect();
  EXPECT_TRUE(client.WaitUntil([&] {
    const auto states = client.OfType("connectionState");
    return !states.empty() && (states.back().Data == "online" || states.back().Data == "offline");
  }));
  if (client.OfType("connectionState").back().Data == "online") return true;
  // The first unknownError is the one taken, and the reason is empty when none came. On success
  // reason stays as the caller left it.
  reason = client.Count("unknownError") ? client.OfType("unknownError")[0].Data : "";
  return false;
}

// One message goes the whole way: accepted by Send, then a DELIVERYREPORT envelope with Message 0
// and the CallbackId 7 that Send was given. sendSuccess is counted only after that receipt, and
// must have come exactly once.
TEST(Tls, ASubmissionAndItsReceiptGoOverTls) {
  PeerProcess sim(simulator(serving("server")));
  TransportClient client(trusting());
  std::string reason;
  ASSERT_TRUE(connects(client, sim.Port(), reason)) << reason;
  ASSERT_EQ(client.Send("7", "+4917012345678", "SMS:TEXT", "over TLS"), "accepted");
  ASSERT_TRUE(client.WaitUntil([&] {
    for (const auto& n : client.OfType("envelope")) {
      talvo::TEnvelope e("");
      e.LoadFromXml(n.Data);
      if (e.MessageType == "DELIVERYREPORT" && e.Message == "0" && e.CallbackId == "7") return true;
    }
    return false;
  }));
  EXPECT_EQ(client.Count("sendSuccess"), 1u);
}

TEST(Tls, CertificatesThatMustNotBeTrustedAreRefusedWithTheReason) {
  // clang-format off
  const struct {
    const char* why;
    const char* served;
    // A std::string, not a pointer, because trusting() returns a temporary whose text the row has
    // to keep.
    std::string options;
    const char* reason;
  } rows[] = {
      {"self-signed",          "self",   trusting(),                                 "TLS: certificate verify failed: self-signed certificate"},
      {"another name",         "server", trusting(";tls_server_name=smsc.example"),  "TLS: certificate verify failed: hostname mismatch"},
      {"no trust store entry", "server", "tls=1;reconnect_min_ms=60000",             "TLS: certificate verify failed: unable to get local issuer certificate"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    PeerProcess sim(simulator(serving(row.served)));
    TransportClient client(row.options);
    std::string reason;
    EXPECT_FALSE(connects(client, sim.Port(), reason));
    EXPECT_EQ(reason, row.reason);
  }
}

// Serves the same self.pem that the table above expects to be refused; tls_verify=0 is what lets
// it connect.
TEST(Tls, VerificationOffMustBeAskedForAndIsToldToTheOwner) {
  PeerProcess sim(simulator(serving("self")));
  TransportClient client("tls=1;tls_verify=0;reconnect_min_ms=60000");
  std::string reason;
  EXPECT_TRUE(connects(client, sim.Port(), reason)) << reason;
  // A window shows no standard error: the warning comes as an event.
  EXPECT_TRUE(client.WaitUntil([&] {
    for (const auto& n : client.OfType(talvo::kInfoDriverEventDetailed)) {
      if (n.Data.find("is not verified (tls_verify=0)") != std::string::npos) return true;
    }
    return false;
  }));
}

// Between the transport and the engine, on 127.0.0.1: passes every byte
// both ways, and once told to, changes one octet of the next the engine
// sends (a record changed on the way).
class TamperingProxy {
 public:
  // Port 0 in the zeroed address asks the system for a free port, and getsockname reads back which
  // one. The socket listens before the constructor returns, so a client may connect at once, even
  // before the thread reaches accept.
  explicit TamperingProxy(int enginePort) : m_enginePort(enginePort) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    EXPECT_EQ(::bind(m_listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    EXPECT_EQ(::listen(m_listener, 1), 0);
    socklen_t length = sizeof a;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&a), &length);
    m_port = ntohs(a.sin_port);
    m_thread = std::thread([this] { run(); });
  }
  ~TamperingProxy() {
    // The thread sets m_client and m_engine and uses all three descriptors, so it is joined before
    // they are read and closed here. One still at -1 was never opened.
    m_stop = true;
    m_thread.join();
    for (const int fd : {m_listener, m_client, m_engine}) {
      if (fd >= 0) ::close(fd);
    }
  }
  TamperingProxy(const TamperingProxy&) = delete;
  TamperingProxy& operator=(const TamperingProxy&) = delete;

  int Port() const { return m_port; }
  void TamperWithTheNext() { m_tamper = true; }

 private:
  // Serves one connection, then ends. The 50 ms limit on each poll lets the loops notice m_stop,
  // so the destructor's join does not have to wait for traffic.
  void run() {
    pollfd wait{m_listener, POLLIN, 0};
    // poll gives 0 on a timeout, so the loop goes on until a client is waiting or the destructor
    // has set m_stop.
    while (!m_stop && ::poll(&wait, 1, 50) == 0) {
    }
    if (m_stop) return;
    m_client = ::accept(m_listener, nullptr, nullptr);
    m_engine = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    a.sin_port = htons(static_cast<std::uint16_t>(m_enginePort));
    if (::connect(m_engine, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
    char buffer[16384];
    while (!m_stop) {
      // Index 0 is the client and 1 the engine, so both[1 - from] is the opposite side.
      pollfd both[] = {{m_client, POLLIN, 0}, {m_engine, POLLIN, 0}};
      if (::poll(both, 2, 50) <= 0) continue;
      for (int from = 0; from < 2; ++from) {
        // POLLHUP counts too, so that read meets the end of a closed connection and the thread
        // finishes.
        if (!(both[from].revents & (POLLIN | POLLHUP))) continue;
        const ssize_t n = ::read(both[from].fd, buffer, sizeof buffer);
        if (n <= 0) return;
        // Only bytes from the engine reach the exchange, which reads and clears the flag in one
        // step, so a single chunk is changed per request. XOR with a nonzero value alters the last
        // octet whatever it was, and the TLS record holding it then fails its integrity check.
        if (from == 1 && m_tamper.exchange(false)) buffer[n - 1] ^= 0x5A;
        if (::write(both[1 - from].fd, buffer, static_cast<std::size_t>(n)) != n) return;
      }
    }
  }

  const int m_enginePort;
  int m_listener = -1, m_client = -1, m_engine = -1;
  int m_port = 0;
  std::atomic<bool> m_stop{false}, m_tamper{false};
  std::thread m_thread;  // last: it starts once the rest is made
};

// A record changed on the way once the link is up: the link is lost, and
// the reason says what happened to the record, not what OpenSSL's provider
// calls it ("cipher operation failed (Provider routines)").
TEST(Tls, ARecordChangedOnTheWayIsNamed) {
  PeerProcess sim(simulator(serving("server")));
  TamperingProxy proxy(sim.Port());
  TransportClient client(trusting());
  std::string reason;
  ASSERT_TRUE(connects(client, proxy.Port(), reason)) << reason;
  // Asked for only once the link is up, so the handshake that made it passes unchanged.
  proxy.TamperWithTheNext();
  ASSERT_EQ(client.Send("7", "+4917012345678", "SMS:TEXT", "changed on the way"), "accepted");
  ASSERT_TRUE(client.WaitUntil([&] { return client.Count("connectionLinkDown") == 1; }));
  // The data of all events is joined, so the wording is checked whichever event carries it, and
  // "routines" must appear in none of them.
  std::string told;
  for (const auto& n : client.Received) told += n.Data + "\n";
  EXPECT_THAT(told, HasSubstr("TLS: a record from the message engine")) << told;
  EXPECT_THAT(told, ::testing::Not(HasSubstr("routines"))) << told;
}

// tls=1 against an engine that speaks plain SMPP: said in those words, not
// OpenSSL's ("stream truncated").
TEST(Tls, APlainEngineOnATlsSettingIsNamed) {
  // Without certificate options the simulator is started for plain SMPP, while the client still
  // opens with TLS.
  PeerProcess sim(simulator({}));
  TransportClient client(trusting());
  std::string reason;
  EXPECT_FALSE(connects(client, sim.Port(), reason));
  EXPECT_EQ(reason,
            "TLS: the message engine did not answer in TLS (a plain SMPP port? tls=1 is set)");
}

// An engine whose port takes the connection and then says nothing: the
// timeout names the handshake that never finished, not a TCP connection
// that was made.
TEST(Tls, AStalledHandshakeIsNamedAsSuch) {
  // Listening, never accepting: the kernel completes the TCP handshake.
  const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  // The port is listening before the client starts, so its TCP connection succeeds and only the
  // TLS answer is missing.
  ASSERT_EQ(::listen(listener, 4), 0);
  socklen_t length = sizeof a;
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&a), &length);
  const int port = ntohs(a.sin_port);
  // The 300 set here comes back in the expected text, "within 300 ms".
  TransportClient client(trusting(";connect_timeout_ms=300"));
  client.Login(port);
  client.Connect();
  ASSERT_TRUE(client.WaitFor("connectionState", "offline"));
  std::string told;
  for (const auto& n : client.Received) told += n.Data + "\n";
  EXPECT_THAT(told, HasSubstr("No TLS handshake with 127.0.0.1:" + std::to_string(port) +
                              " within 300 ms"));
  ::close(listener);
}

TEST(Tls, AClientCertificateWhenTheEngineAsksForOne) {
  auto options = serving("server");
  // client.pem is signed by this same CA, which is why the second client below gets through.
  options.insert(options.end(), {"--tls-client-ca", certificates()("ca.pem")});
  PeerProcess sim(simulator(options));
  {
    // Trusts the server but offers no certificate of its own. The inner scope ends this client
    // before the next one connects.
    TransportClient without(trusting());
    std::string reason;
    EXPECT_FALSE(connects(without, sim.Port(), reason));
    EXPECT_THAT(reason, HasSubstr("certificate")) << reason;
  }
  TransportClient with(trusting(";tls_cert_file=" + certificates()("client.pem") +
                                ";tls_key_file=" + certificates()("client.key")));
  std::string reason;
  EXPECT_TRUE(connects(with, sim.Port(), reason)) << reason;
}

// Runs the same client options against a peer that is not the simulator. It checks the
// submission's success alone and awaits no receipt.
TEST(Tls, AgainstAThirdPartyTlsSmsc) {
  PeerProcess smsc(peer::NodePeer("smsc_peer.js", {"--tls-key", certificates()("server.key"),
                                                   "--tls-cert", certificates()("server.pem")}));
  TransportClient client(trusting());
  std::string reason;
  ASSERT_TRUE(connects(client, smsc.Port(), reason)) << reason;
  ASSERT_EQ(client.Send("8", "+4917012345678", "SMS:TEXT", "hi"), "accepted");
  EXPECT_TRUE(client.WaitUntil([&] { return client.Count("sendSuccess") == 1; }));
}

// No engine is started, and port 1 is only a filler: the error must name the unreadable file, not
// a failed connection.
TEST(Tls, ABadTrustFileIsReportedOnConnect) {
  TransportClient client("tls=1;tls_ca_file=/nonexistent/ca.pem");
  client.Login(1);
  client.Connect();
  ASSERT_TRUE(client.WaitUntil([&] { return client.Count("unknownError") == 1; }));
  EXPECT_THAT(client.OfType("unknownError")[0].Data,
              HasSubstr("TLS: cannot read tls_ca_file /nonexistent/ca.pem"));
}

}  // namespace
