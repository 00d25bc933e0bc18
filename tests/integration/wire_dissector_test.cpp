// Every PDU we send and every PDU the simulator sends us, judged by a
// dissector that is not ours: Debian's tshark reads the sessions from a
// pcap written from the PDU trace's octets (so no capture rights are
// needed) and must find no malformed PDU and raise no warning. The sessions
// cover each bind kind, each coding, long texts in every mode, receipts and
// incoming messages as deliver_sm and as data_sm, keep-alives, unbinds, a
// generic_nack and an alert_notification.

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/peer_process.h"
#include "tests/integration/simulator_fixture.h"
#include "tests/integration/transport_client.h"
#include "transport/smpp/receipt.h"
#include "transport/smpp/smpp_pdu.h"
#include "transport/smpp/trace_line.h"

namespace {

namespace fs = std::filesystem;
using peer::PeerProcess;
using peer::TransportClient;

constexpr std::uint16_t kSmscPort = 2775;

fs::path tempPath(const std::string& name) {
  return fs::temp_directory_path() / ("talvo-wire-" + std::to_string(getpid()) + "-" + name);
}

// One TCP connection's PDUs, in the order the trace wrote them.
struct Stream {
  std::vector<smpp::TracedPdu> Pdus;
};

// The trace files' PDUs, a stream per file and link.
std::vector<Stream> readTraces(const std::vector<fs::path>& traces) {
  std::vector<Stream> streams;
  for (const auto& path : traces) {
    std::map<std::string, std::size_t> bySession;
    std::ifstream file(path);
    for (std::string line; std::getline(file, line);) {
      auto traced = smpp::ReadTraceLine(line);
      if (!traced) continue;
      auto [it, fresh] = bySession.emplace(traced->Session, streams.size());
      if (fresh) streams.emplace_back();
      streams[it->second].Pdus.push_back(std::move(*traced));
    }
  }
  return streams;
}

// A pcap of raw IPv4 (link type 101): each stream a TCP connection from
// 127.0.0.1:40000+N to 127.0.0.1:2775, opened with a handshake, each PDU one
// segment and each segment acknowledged, so that TCP has nothing to say.
class PcapWriter {
 public:
  explicit PcapWriter(const fs::path& path) : m_out(path, std::ios::binary) {
    put32(0xA1B2C3D4);
    put16(2);
    put16(4);
    put32(0);
    put32(0);
    put32(262144);
    put32(101);
  }

  void Write(const std::vector<Stream>& streams) {
    for (std::size_t n = 0; n < streams.size(); ++n) {
      const auto client = static_cast<std::uint16_t>(40000 + n);
      std::uint32_t clientSeq = 1000, smscSeq = 5000;
      segment(client, kSmscPort, clientSeq++, 0, kSyn, {});
      segment(kSmscPort, client, smscSeq++, clientSeq, kSyn | kAck, {});
      segment(client, kSmscPort, clientSeq, smscSeq, kAck, {});
      for (const auto& pdu : streams[n].Pdus) {
        if (pdu.Incoming) {
          segment(kSmscPort, client, smscSeq, clientSeq, kPsh | kAck, pdu.Octets);
          smscSeq += static_cast<std::uint32_t>(pdu.Octets.size());
          segment(client, kSmscPort, clientSeq, smscSeq, kAck, {});
        } else {
          segment(client, kSmscPort, clientSeq, smscSeq, kPsh | kAck, pdu.Octets);
          clientSeq += static_cast<std::uint32_t>(pdu.Octets.size());
          segment(kSmscPort, client, smscSeq, clientSeq, kAck, {});
        }
      }
    }
  }

 private:
  static constexpr std::uint8_t kSyn = 0x02, kPsh = 0x08, kAck = 0x10;

  void segment(std::uint16_t from, std::uint16_t to, std::uint32_t seq, std::uint32_t ack,
               std::uint8_t flags, const std::vector<std::uint8_t>& data) {
    std::vector<std::uint8_t> p;
    auto add16 = [&](unsigned v) {
      p.push_back(static_cast<std::uint8_t>(v >> 8));
      p.push_back(static_cast<std::uint8_t>(v));
    };
    auto add32 = [&](std::uint32_t v) {
      add16(v >> 16);
      add16(v & 0xFFFF);
    };
    const std::size_t total = 40 + data.size();
    ASSERT_LE(total, 65535u) << "a PDU too long for one IPv4 packet";
    // IPv4: version 4, 20 octets, TCP, from 127.0.0.1 to 127.0.0.1.
    p.push_back(0x45);
    p.push_back(0);
    add16(static_cast<unsigned>(total));
    add16(++m_ipId);
    add16(0x4000);  // don't fragment
    p.push_back(64);
    p.push_back(6);
    add16(0);  // checksum, below
    add32(0x7F000001);
    add32(0x7F000001);
    std::uint32_t sum = 0;
    for (std::size_t i = 0; i < 20; i += 2) sum += (p[i] << 8) | p[i + 1];
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    p[10] = static_cast<std::uint8_t>(~sum >> 8);
    p[11] = static_cast<std::uint8_t>(~sum);
    // TCP: 20 octets, no options; its checksum is left 0, which tshark does
    // not check unless asked.
    add16(from);
    add16(to);
    add32(seq);
    add32(flags & kAck ? ack : 0);
    p.push_back(0x50);
    p.push_back(flags);
    add16(65535);
    add16(0);
    add16(0);
    p.insert(p.end(), data.begin(), data.end());
    ++m_micros;
    put32(static_cast<std::uint32_t>(m_micros / 1'000'000));
    put32(static_cast<std::uint32_t>(m_micros % 1'000'000));
    put32(static_cast<std::uint32_t>(p.size()));
    put32(static_cast<std::uint32_t>(p.size()));
    m_out.write(reinterpret_cast<const char*>(p.data()), static_cast<std::streamsize>(p.size()));
  }
  void put16(std::uint16_t v) { m_out.write(reinterpret_cast<const char*>(&v), 2); }
  void put32(std::uint32_t v) { m_out.write(reinterpret_cast<const char*>(&v), 4); }

  std::ofstream m_out;
  std::uint16_t m_ipId = 0;
  std::uint64_t m_micros = 1'700'000'000'000'000;
};

std::string run(const std::string& command) {
  std::string out;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return out;
  std::array<char, 4096> chunk;
  for (std::size_t n; (n = fread(chunk.data(), 1, chunk.size(), pipe)) > 0;) {
    out.append(chunk.data(), n);
  }
  pclose(pipe);
  return out;
}

std::string fileText(const fs::path& path) {
  std::ifstream file(path);
  return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

std::string hexOf(std::string_view octets) {
  std::string hex;
  char byte[3];
  for (const char c : octets) {
    std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(c));
    hex += byte;
  }
  return hex;
}

// A cancel_sm, which no ESME serves, as an engine might send it: the
// client must answer generic_nack. Its sequence number is the simulator's.
std::string cancelSmHex() {
  using namespace std::string_literals;
  const std::string body =
      "\x00"s   // service_type
      "1\x00"s  // message_id
      "\x01\x01"
      "4915112345678\x00"s  // source_addr_ton, _npi, source_addr
      "\x00\x01"
      "1234\x00"s;  // dest_addr_ton, _npi, destination_addr
  const auto length = static_cast<char>(16 + body.size());
  return hexOf("\x00\x00\x00"s + length + "\x00\x00\x00\x08"s + std::string(8, '\0') + body);
}

// What a PDU shows of what the sessions must cover: its command and way
// ("<" from the engine), and for a message its coding and how it is split
// or carried.
std::set<std::string> traits(const smpp::TracedPdu& traced) {
  const smpp::Pdu pdu = smpp::DecodeOne(traced.Octets).Pdu;
  // Appended, not "<" + ...: GCC 12 at -O3 warns falsely (-Wrestrict) on that.
  std::string what(1, traced.Incoming ? '<' : '>');
  what.append(smpp::KnownCommand(pdu.CommandId) ? smpp::CommandName(pdu.CommandId)
                                                : "unknown command");
  std::set<std::string> t{what};
  if (pdu.CommandId != smpp::kSubmitSm && pdu.CommandId != smpp::kDeliverSm &&
      pdu.CommandId != smpp::kDataSm) {
    return t;
  }
  t.insert(what + " data_coding " + std::to_string(pdu.DataCoding));
  const smpp::Tlv* payload = pdu.FindTlv(smpp::kTagMessagePayload);
  const std::string& data = payload ? payload->Value : pdu.ShortMessage;
  if ((pdu.EsmClass & smpp::kEsmUdhi) && data.size() > 1) {
    t.insert(what + (data[1] == 0x08 ? " udh 16-bit" : " udh 8-bit"));
  }
  if (pdu.FindTlv(smpp::kTagSarMsgRefNum)) t.insert(what + " sar");
  if (payload) t.insert(what + " message_payload");
  if (smpp::IsReceipt(pdu)) t.insert(what + " receipt");
  return t;
}

bool delivered(const TransportClient& client, const std::string& smsId) {
  for (const auto& n : client.OfType("envelope")) {
    const auto e = sim_fixture::EnvelopeOf(n);
    if (e.MessageType == "DELIVERYREPORT" && e.CallbackId == smsId && e.Message == "0") return true;
  }
  return false;
}

std::size_t incoming(const std::vector<TransportClient*>& clients) {
  std::size_t n = 0;
  for (const auto* c : clients) {
    for (const auto& e : c->OfType("envelope")) {
      n += sim_fixture::EnvelopeOf(e).MessageType != "DELIVERYREPORT";
    }
  }
  return n;
}

// Clients, each tracing to a file of its own, against one simulator: they
// go online, send, are sent to, keep the link alive once it is quiet, and
// unbind.
class Sessions {
 public:
  Sessions(std::vector<std::string> simFlags, std::vector<std::string> options)
      : m_sim(sim_fixture::Simulator(std::move(simFlags))) {
    for (std::size_t i = 0; i < options.size(); ++i) {
      m_traces.push_back(tempPath(std::to_string(s_next++) + ".trace"));
      fs::remove(m_traces.back());
      m_clients.push_back(std::make_unique<TransportClient>("trace=" + m_traces.back().string() +
                                                            ";enquire_link_ms=300;" + options[i]));
      m_clients.back()->Login(m_sim.Port());
      m_clients.back()->Connect();
      EXPECT_TRUE(m_clients.back()->WaitFor("connectionState", "online"));
    }
  }
  TransportClient& operator[](std::size_t i) { return *m_clients[i]; }
  PeerProcess& Sim() { return m_sim; }
  std::vector<TransportClient*> All() {
    std::vector<TransportClient*> all;
    for (auto& c : m_clients) all.push_back(c.get());
    return all;
  }
  // Once quiet, each link asks whether the engine is there; then each
  // client unbinds. The traces, for reading.
  std::vector<fs::path> Finish() {
    for (std::size_t i = 0; i < m_clients.size(); ++i) {
      // The trace is written as the PDUs go: it is looked at, not waited on.
      const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
      while (fileText(m_traces[i]).find("enquire_link_resp") == std::string::npos &&
             std::chrono::steady_clock::now() < deadline) {
        usleep(10'000);
      }
      EXPECT_NE(fileText(m_traces[i]).find("enquire_link_resp"), std::string::npos)
          << "no keep-alive on " << m_traces[i];
      m_clients[i]->Disconnect();
      EXPECT_TRUE(m_clients[i]->WaitFor("connectionState", "offline"));
    }
    return m_traces;
  }

 private:
  static inline int s_next = 0;
  PeerProcess m_sim;
  std::vector<fs::path> m_traces;
  std::vector<std::unique_ptr<TransportClient>> m_clients;
};

// What tshark made of the streams: a line a PDU ("to port,command_id,"
// and its malformed mark, when it has one), and the expert information
// above a chat (notes, warnings, errors), which should be none.
struct Judgement {
  std::vector<std::string> Lines;
  std::string Problems;
};

Judgement judge(const std::string& tshark, const std::vector<Stream>& streams) {
  const fs::path pcap = tempPath("sessions-" + std::to_string(streams.size()) + ".pcap");
  PcapWriter(pcap).Write(streams);
  const std::string read = tshark + " -n -r " + pcap.string() + " -d tcp.port==2775,smpp";
  Judgement judged;
  std::istringstream lines(run(read + " -Y smpp -T fields -E separator=, -e tcp.dstport"
                                      " -e smpp.command_id -e _ws.malformed 2>/dev/null"));
  for (std::string line; std::getline(lines, line);) judged.Lines.push_back(line);
  judged.Problems = run(read + " -q -z expert,note 2>/dev/null");
  // An empty table still has its blank line.
  if (judged.Problems.find_first_not_of(" \n") == std::string::npos) judged.Problems.clear();
  fs::remove(pcap);
  return judged;
}

// What the sessions must show, each a row; a row not yet sent waits for the
// command that brings it.
struct Coverage {
  const char* trait;
  bool required;
};
// clang-format off
const Coverage kCoverage[] = {
    {">bind_transceiver", true},        {"<bind_transceiver_resp", true},
    {">bind_transmitter", true},        {"<bind_transmitter_resp", true},
    {">bind_receiver", true},           {"<bind_receiver_resp", true},
    {">submit_sm data_coding 0", true}, {">submit_sm data_coding 3", true},
    {">submit_sm data_coding 8", true}, {"<submit_sm_resp", true},
    {">submit_sm udh 8-bit", true},     {">submit_sm udh 16-bit", true},
    {">submit_sm sar", true},           {">submit_sm message_payload", true},
    {"<deliver_sm receipt", true},      {">deliver_sm_resp", true},
    {"<deliver_sm data_coding 1", true}, {"<deliver_sm data_coding 3", true},
    {"<deliver_sm data_coding 8", true}, {"<deliver_sm udh 8-bit", true},
    {"<data_sm receipt", true},         {"<data_sm message_payload", true},
    {"<data_sm data_coding 0", true},   {"<data_sm udh 8-bit", true},
    {">data_sm_resp", true},
    {">enquire_link", true},            {"<enquire_link_resp", true},
    {">unbind", true},                  {"<unbind_resp", true},
    {"<unknown command", true},         {">generic_nack", true},
    {"<alert_notification", true},
    {">query_sm", true},                {"<query_sm_resp", true},
};
// clang-format on

TEST(WireDissector, TsharkFindsNothingWrongInAnyPduEitherWay) {
  const std::string tshark = TALVO_TSHARK;
  if (tshark.empty() || access(tshark.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "tshark is not installed, so no PDU was judged by it: scripts/setup "
                    "installs Debian's package tshark";
  }
  std::vector<fs::path> traces;
  const std::string longText(200, 'a');
  const std::string phone = "+4917012345678";
  {
    // deliver_sm, on transceivers: each coding, each way of splitting.
    const fs::path scenario = tempPath("deliver.json");
    std::ofstream(scenario) << R"({"steps": [
        {"at_ms": 300, "do": "alert", "from": "+4915112345678"},
        {"at_ms": 300, "do": "alert", "from": "+4915112345679", "status": 1},
        {"at_ms": 300, "do": "pdu", "hex": ")"
                            << cancelSmHex() << R"("}]})";
    Sessions s({"--mo-stdin", "--data-coding-1", "gsm7", "--scenario", scenario.string()},
               {"registered_delivery=final+intermediate", "long_messages=udh16",
                "long_messages=sar", "long_messages=payload"});
    ASSERT_EQ(s[0].Send("gsm", phone, "SMS:TEXT", "GSM @ 5 {x}"), "accepted");
    ASSERT_EQ(s[0].Send("latin1", phone, "SMS:TEXT", "d\xE2t"), "accepted");
    ASSERT_EQ(s[0].Send("ucs2", phone, "SMS:TEXT:UCS2", "_UCS2_041F0440043804320435"), "accepted");
    ASSERT_EQ(s[0].Send("udh8", phone, "SMS:TEXT", longText), "accepted");
    ASSERT_EQ(s[1].Send("udh16", phone, "SMS:TEXT", longText), "accepted");
    ASSERT_EQ(s[2].Send("sar", phone, "SMS:TEXT", longText), "accepted");
    ASSERT_EQ(s[3].Send("payload", phone, "SMS:TEXT", std::string(400, 'p')), "accepted");
    s.Sim().Command("+4915112345678 10000000001 @home in GSM codes, data_coding 1");
    s.Sim().Command("+4915112345678 10000000001 d\xC3\xA2t");
    s.Sim().Command(
        "+4915112345678 10000000001 Gr\xC3\xBC\xC3\x9F"
        "e \xE2\x9C\x93");
    s.Sim().Command("Bank 10000000001 " + std::string(200, 'z'));
    const std::pair<std::size_t, const char*> sent[] = {{0, "gsm"},    {0, "latin1"}, {0, "ucs2"},
                                                        {0, "udh8"},   {1, "udh16"},  {2, "sar"},
                                                        {3, "payload"}};
    for (const auto& [client, id] : sent) {
      ASSERT_TRUE(s[client].WaitUntil([&] { return delivered(s[client], id); })) << id;
    }
    ASSERT_TRUE(s[0].WaitUntil([&] { return incoming(s.All()) == 4; }));
    for (const auto& t : s.Finish()) traces.push_back(t);
    fs::remove(scenario);
  }
  {
    // data_sm, on a transmitter and a receiver.
    Sessions s({"--mo-stdin", "--data-sm", "all"}, {"bind=tx+rx"});
    ASSERT_EQ(s[0].Send("data", phone, "SMS:TEXT", "Hi"), "accepted");
    s.Sim().Command("Bank 10000000001 " + std::string(200, 'y'));
    ASSERT_TRUE(s[0].WaitUntil([&] { return delivered(s[0], "data"); }));
    ASSERT_TRUE(s[0].WaitUntil([&] { return incoming(s.All()) == 1; }));
    for (const auto& t : s.Finish()) traces.push_back(t);
  }

  {
    // A lost receipt asked after with query_sm.
    Sessions s({"--lose-receipts", "100"}, {"receipt_query_after_ms=200"});
    ASSERT_EQ(s[0].Send("asked", phone, "SMS:TEXT", "Hi"), "accepted");
    ASSERT_TRUE(s[0].WaitUntil([&] { return delivered(s[0], "asked"); }));
    for (const auto& t : s.Finish()) traces.push_back(t);
  }

  const std::vector<Stream> streams = readTraces(traces);
  std::set<std::string> shown;
  std::size_t pdus = 0;
  for (const auto& stream : streams) {
    for (const auto& pdu : stream.Pdus) {
      shown.merge(traits(pdu));
      ++pdus;
    }
  }
  for (const auto& row : kCoverage) {
    SCOPED_TRACE(row.trait);
    if (row.required) {
      EXPECT_TRUE(shown.count(row.trait)) << "the sessions never showed it";
    } else {
      EXPECT_FALSE(shown.count(row.trait)) << "it is sent now: make its row required";
    }
  }

  const auto judged = judge(tshark, streams);
  EXPECT_EQ(judged.Problems, "") << "tshark's expert information";
  ASSERT_EQ(judged.Lines.size(), pdus) << "every PDU read as SMPP";
  std::size_t line = 0;
  for (std::size_t n = 0; n < streams.size(); ++n) {
    for (const auto& pdu : streams[n].Pdus) {
      char expected[64];
      std::snprintf(expected, sizeof expected, "%u,0x%08x,",
                    pdu.Incoming ? 40000u + static_cast<unsigned>(n) : kSmscPort,
                    smpp::DecodeOne(pdu.Octets).Pdu.CommandId);
      EXPECT_EQ(judged.Lines[line], expected) << "PDU " << line << " (to port, command, malformed)";
      ++line;
    }
  }
  for (const auto& t : traces) fs::remove(t);
}

// The judge has teeth: a submit_sm whose short_message is shorter than its
// sm_length says is malformed to tshark, and is told.
TEST(WireDissector, AMalformedPduIsCaught) {
  const std::string tshark = TALVO_TSHARK;
  if (tshark.empty() || access(tshark.c_str(), X_OK) != 0) {
    GTEST_SKIP() << "tshark is not installed: scripts/setup installs Debian's package tshark";
  }
  using namespace std::string_literals;
  const std::string bad =
      "\x00\x00\x00\x2D\x00\x00\x00\x04\x00\x00\x00\x00\x00\x00\x00\x01"s
      "\x00\x01\x01"
      "123\x00"
      "\x01\x01"
      "456\x00"s
      "\x00\x00\x00\x00\x00\x00\x01\x00\x00\x00"s  // esm_class .. sm_default_msg_id
      "\xC8"
      "short"s;  // sm_length 200, five octets
  ASSERT_EQ(bad.size(), 0x2Du);
  Stream stream;
  stream.Pdus.push_back({false, "0.0", {bad.begin(), bad.end()}});
  const auto judged = judge(tshark, {stream});
  EXPECT_NE(judged.Problems, "");
  ASSERT_EQ(judged.Lines.size(), 1u);
  EXPECT_NE(judged.Lines[0], "2775,0x00000004,") << "marked malformed";
}

}  // namespace
