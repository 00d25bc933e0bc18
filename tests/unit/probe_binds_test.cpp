// The binds step: the bind exchange itself (fed recorded answers over a
// socket pair, no engine), what the answers say, and which links the rest of
// the probe runs on.

#include "cli/probe_binds.h"

#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <span>
#include <string>
#include <vector>

#include "tests/unit/probe_recorded.h"

namespace talvo::cli {
namespace {

// The probe's end of a connection, and the engine's end the test writes
// recorded PDUs into before the probe reads them.
class BindExchange : public ::testing::Test {
 protected:
  void SetUp() override {
    int fds[2];
    ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    m_link.emplace(Socket(new int(fds[0])));
    m_engine = fds[1];
    m_target.Login.UserName = "admin";
    m_target.Login.UserPassword = "tkw586";
    m_target.SystemType = "VMA";  // the settings' system_type
  }
  void TearDown() override {
    if (m_engine >= 0) ::close(m_engine);
  }

  void engineSends(const smpp::Pdu& pdu) {
    const auto octets = smpp::Encode(pdu);
    ASSERT_EQ(::write(m_engine, octets.data(), octets.size()), static_cast<ssize_t>(octets.size()));
  }
  // The engine has nothing more to say: the probe reads to the end.
  void engineCloses() { ::shutdown(m_engine, SHUT_WR); }
  // What the probe wrote, decoded.
  std::vector<smpp::Pdu> probeSent() {
    std::vector<std::uint8_t> octets(65536);
    const ssize_t n = ::recv(m_engine, octets.data(), octets.size(), MSG_DONTWAIT);
    std::vector<smpp::Pdu> pdus;
    smpp::Decoder decoder;
    if (n > 0) decoder.Feed(std::span(octets.data(), static_cast<std::size_t>(n)));
    for (auto r = decoder.Next(); r.Status == smpp::DecodeStatus::Complete; r = decoder.Next()) {
      pdus.push_back(r.Pdu);
    }
    return pdus;
  }

  std::optional<RawLink> m_link;
  int m_engine = -1;
  ProbeTarget m_target;
  bool m_stop = false;
  StopAsked m_stopAsked = [this] { return m_stop; };
};

TEST_F(BindExchange, TheAnswerIsTheResponseToTheBindsSequence) {
  // Before the answer the engine asks something of its own, under the same
  // sequence number as our bind, and sends a message: neither is the answer.
  engineSends(smpp::HeaderOnly(smpp::kEnquireLink, 1));
  engineSends(
      testing::Recorded("000000390000000500000000000000020001013130303030303030303030000"
                        "000000000000000000000000D54616C766F2070726F62652032"));
  // bind_transceiver_resp seq=1, system_id 'smsc-sim', as the simulator
  // answered.
  engineSends(testing::Recorded("00000019800000090000000000000001736D73632D73696D00"));
  const auto answer = Bind(*m_link, smpp::kBindTransceiver, m_target, m_stopAsked);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->CommandId, smpp::kBindTransceiverResp);
  EXPECT_EQ(answer->SystemId, "smsc-sim");

  const auto sent = probeSent();
  ASSERT_FALSE(sent.empty());
  EXPECT_EQ(sent[0].CommandId, smpp::kBindTransceiver);
  EXPECT_EQ(sent[0].Sequence, 1u);
  EXPECT_EQ(sent[0].SystemId, "admin");
  EXPECT_EQ(sent[0].Password, "tkw586");
  EXPECT_EQ(sent[0].SystemType, "VMA");
}

TEST_F(BindExchange, AnAnswerToAnotherSequenceIsNone) {
  engineSends(smpp::HeaderOnly(smpp::kBindTransmitterResp, 7));
  engineCloses();
  EXPECT_FALSE(Bind(*m_link, smpp::kBindTransmitter, m_target, m_stopAsked));
}

TEST_F(BindExchange, AClosedLinkEndsTheWaitWithoutAnswer) {
  engineCloses();
  EXPECT_FALSE(Bind(*m_link, smpp::kBindReceiver, m_target, m_stopAsked));
}

TEST_F(BindExchange, OnceStoppedNothingMoreIsRead) {
  engineSends(smpp::HeaderOnly(smpp::kBindReceiverResp, 1));
  m_stop = true;
  EXPECT_FALSE(Bind(*m_link, smpp::kBindReceiver, m_target, m_stopAsked));
}

BindResult answered(std::uint32_t asked, std::uint32_t status,
                    std::optional<std::uint32_t> answeredWith = std::nullopt) {
  BindResult b;
  b.Asked = asked;
  b.Connected = true;
  b.Answer = smpp::HeaderOnly(answeredWith.value_or(asked | smpp::kResponseBit), 1, status);
  b.Evidence = Evidence(*b.Answer);
  return b;
}

// No connection could be had for the bind, once an earlier one had been
// taken when takenBefore.
BindResult unconnected(std::uint32_t asked, bool takenBefore) {
  BindResult b;
  b.Asked = asked;
  b.NoConnection = takenBefore ? "Connection refused, for 3 s" : "Connection refused";
  b.TakenBefore = takenBefore;
  return b;
}

BindResult unanswered(std::uint32_t asked) {
  BindResult b;
  b.Asked = asked;
  b.Connected = true;
  return b;
}

TEST(ProbeBinds, TheBindSettingFollowsWhatWasTaken) {
  using smpp::ESME_RBINDFAIL;
  using smpp::ESME_ROK;
  constexpr auto trx = smpp::kBindTransceiver;
  constexpr auto tx = smpp::kBindTransmitter;
  constexpr auto rx = smpp::kBindReceiver;
  struct Row {
    const char* why;
    std::vector<BindResult> binds;
    const char* setting;  // "": none
    std::optional<std::uint32_t> main, receiver;
  };
  // clang-format off
  const Row rows[] = {
      {"every bind taken", {answered(trx, ESME_ROK), answered(tx, ESME_ROK), answered(rx, ESME_ROK)},
       "trx", trx, std::nullopt},
      {"no transceiver", {answered(trx, ESME_RBINDFAIL), answered(tx, ESME_ROK), answered(rx, ESME_ROK)},
       "tx+rx", tx, rx},
      {"a transmitter only", {answered(trx, ESME_RBINDFAIL), answered(tx, ESME_ROK), answered(rx, ESME_RBINDFAIL)},
       "tx", tx, std::nullopt},
      {"a receiver only: nothing to send on", {answered(trx, ESME_RBINDFAIL), answered(tx, ESME_RBINDFAIL), answered(rx, ESME_ROK)},
       "rx", std::nullopt, std::nullopt},
      {"silence is no bind", {unanswered(trx), answered(tx, ESME_ROK), unanswered(rx)},
       "tx", tx, std::nullopt},
      {"every bind refused", {answered(trx, smpp::ESME_RINVPASWD), answered(tx, smpp::ESME_RINVPASWD), answered(rx, smpp::ESME_RINVPASWD)},
       "", std::nullopt, std::nullopt},
      {"interrupted after the first", {answered(trx, ESME_ROK)},
       "trx", trx, std::nullopt},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ProbeReport report;
    LearnBinds(row.binds, report);
    if (*row.setting) {
      ASSERT_EQ(report.Settings().size(), 1u);
      EXPECT_EQ(report.Settings()[0].Key, "bind");
      EXPECT_EQ(report.Settings()[0].Value, row.setting);
    } else {
      EXPECT_TRUE(report.Settings().empty());
    }
    EXPECT_EQ(report.Findings().size(), row.binds.size()) << "a finding for each bind tried";
    const LinkPlan plan = PlanLinks(row.binds);
    EXPECT_EQ(plan.Main, row.main);
    EXPECT_EQ(plan.Receiver, row.receiver);
  }
}

TEST(ProbeBinds, EachBindIsToldWithItsAnswer) {
  struct Row {
    const char* why;
    BindResult bind;
    std::string text;
    bool evidence;
  };
  const Row rows[] = {
      {"taken", answered(smpp::kBindTransceiver, smpp::ESME_ROK), "trx: accepted", true},
      {"refused, with the engine's status", answered(smpp::kBindTransmitter, smpp::ESME_RINVPASWD),
       "tx: refused, ESME_RINVPASWD (0x0000000E)", true},
      {"no answer in time", unanswered(smpp::kBindReceiver), "rx: no answer within 5 s", false},
      // A GSM core network's SMSC answers every bind as a transmitter's.
      {"taken, answered as another kind",
       answered(smpp::kBindTransceiver, smpp::ESME_ROK, smpp::kBindTransmitterResp),
       "trx: accepted; answered with bind_transmitter_resp (the client takes it)", true},
      {"refused as another kind: the refusal is what counts",
       answered(smpp::kBindTransceiver, smpp::ESME_RBINDFAIL, smpp::kBindReceiverResp),
       "trx: refused, ESME_RBINDFAIL (0x0000000D)", true},
      {"a response that answers no bind is not called one",
       answered(smpp::kBindReceiver, smpp::ESME_ROK, smpp::kGenericNack), "rx: accepted", true},
      // A server that takes one connection at a time, still busy with the
      // last one.
      {"no connection, once one was taken", unconnected(smpp::kBindTransmitter, true),
       "tx: not tried, no connection (Connection refused, for 3 s), though an earlier one was "
       "taken: the engine may take one connection at a time",
       false},
      {"no connection", unconnected(smpp::kBindReceiver, false),
       "rx: not tried, no connection (Connection refused)", false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ProbeReport report;
    LearnBinds({row.bind}, report);
    ASSERT_EQ(report.Findings().size(), 1u);
    const Finding& f = report.Findings()[0];
    EXPECT_EQ(f.Topic, "binds");
    EXPECT_EQ(f.Text, row.text);
    if (row.evidence) {
      EXPECT_EQ(f.Evidence, std::vector{row.bind.Evidence});
    } else {
      EXPECT_TRUE(f.Evidence.empty());
    }
  }
}

// A server that takes one connection at a time takes a transmitter and a
// receiver, but never both at once: the transmitter alone fits.
TEST(ProbeBinds, AReceiverRefusedBesideTheTransmitterLeavesATransmitterAlone) {
  const std::vector<BindResult> binds = {answered(smpp::kBindTransceiver, smpp::ESME_RBINDFAIL),
                                         answered(smpp::kBindTransmitter, smpp::ESME_ROK),
                                         answered(smpp::kBindReceiver, smpp::ESME_ROK)};
  ProbeReport report;
  LearnBinds(binds, report, "no connection: Connection refused, for 3 s");
  ASSERT_EQ(report.Settings().size(), 1u);
  EXPECT_EQ(report.Settings()[0].Key, "bind");
  EXPECT_EQ(report.Settings()[0].Value, "tx");
  ASSERT_EQ(report.Findings().size(), 4u);
  EXPECT_EQ(report.Findings()[3].Text,
            "a receiver beside the transmitter: no connection: Connection refused, for 3 s, while "
            "the transmitter's connection was open: the engine takes one connection at a time");

  ProbeReport transceiver;  // a transceiver needs no second link
  LearnBinds({answered(smpp::kBindTransceiver, smpp::ESME_ROK)}, transceiver, "refused");
  EXPECT_EQ(transceiver.Settings()[0].Value, "trx");
  EXPECT_EQ(transceiver.Findings().size(), 1u);
}

}  // namespace
}  // namespace talvo::cli
