/*
 * Holds what the simulator does across its sessions: it makes incoming messages and alerts, plays
 * scenario steps, and decides limits, delays and losses. An incoming message is coded as a
 * submission, turned into a deliver_sm and routed to a receiving session, or stored until one
 * binds. Scenario steps start by time from firstBind or by message count from accepted, and both
 * end in play. The random choices share one generator, so the seed and the order of draws decide
 * them.
 */
#include "tools/smsc-sim/simulator.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "common/utf8.h"
#include "transport/smpp/message_coding.h"
#include "transport/smpp/submission.h"
#include "transport/smpp/trace_line.h"

namespace smsc_sim {

// Reads m_options, since options has been moved from. m_endpoint keeps the address really bound,
// so listen() can reopen the same port even when ListenPort is 0 and the system chose it.
Simulator::Simulator(asio::io_context& io, Options options)
    : m_io(io),
      m_options(std::move(options)),
      m_acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address(m_options.ListenAddress),
                                             m_options.ListenPort)),
      m_endpoint(m_acceptor.local_endpoint()),
      m_acceptRetry(io),
      m_tls(tlsContext(m_options)),
      m_records(m_options.QueryRecords),
      m_nextId(m_options.FirstId),
      m_rng(m_options.Seed),
      m_tokens(m_options.MaxRate) {
  if (!m_options.ScenarioPath.empty()) {
    m_scenario = LoadScenario(m_options.ScenarioPath);
    ApplyOptions(m_options, m_scenario.Flags);
    // The generator was seeded before the scenario's flags were applied, so it is seeded again
    // with what they leave.
    m_rng.seed(m_options.Seed);
    for (std::size_t i = 0; i < m_scenario.Steps.size(); ++i) {
      if (const auto& after = m_scenario.Steps[i].AfterMessages) m_countedSteps.emplace(*after, i);
    }
  }
  if (!m_options.MoFile.empty()) loadIncoming();
  if (!m_options.RecordPath.empty()) {
    // Readable by its owner alone, as the transport's traces are: it holds
    // every number and text the engine saw.
    const int fd = ::open(m_options.RecordPath.c_str(),
                          O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd >= 0) m_record.reset(::fdopen(fd, "a"));
    // m_record owns the descriptor only once fdopen succeeds; until then it must be closed by
    // hand.
    if (fd >= 0 && !m_record) ::close(fd);
    if (!m_record) throw std::runtime_error("cannot open " + m_options.RecordPath);
  }
  // Last, because the accept handler holds this: nothing above may still throw once it is pending.
  accept();
}

// A line "FROM TO TEXT" each; blank lines and lines starting with # are
// skipped.
void Simulator::loadIncoming() {
  std::ifstream file(m_options.MoFile);
  if (!file) throw std::runtime_error("cannot read " + m_options.MoFile);
  std::string line;
  // Skipped lines count too, so that the number in an error is the line's place in the file.
  for (int n = 1; std::getline(file, line); ++n) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (line.empty() || line[0] == '#') continue;
    try {
      // No session exists yet during construction, so these messages wait in the store for a bind
      // that receives.
      SendIncoming(line);
    } catch (const std::invalid_argument& e) {
      throw std::runtime_error(m_options.MoFile + ":" + std::to_string(n) + ": " + e.what());
    }
  }
}

// Needs m_record open, which it is only with a RecordPath. Each line is flushed, so the file can
// be followed while the simulator runs.
void Simulator::record(bool incoming, const std::string& session,
                       std::span<const std::uint8_t> octets) {
  const std::string line =
      smpp::TraceLine(std::chrono::system_clock::now(), incoming, session, octets);
  std::fwrite(line.data(), 1, line.size(), m_record.get());
  std::fflush(m_record.get());
}

std::size_t Simulator::SendIncoming(const std::string& line, bool ucs2, smpp::LongMessages split) {
  using namespace smpp;
  std::istringstream words(line);
  TextMessage message;
  words >> message.Originator >> message.Recipient;
  std::string text;
  std::getline(words >> std::ws, text);
  if (message.Originator.empty() || message.Recipient.empty()) {
    throw std::invalid_argument("a line is FROM TO TEXT");
  }
  message.Text = talvo::FromUtf8(text);
  message.Ucs2 = ucs2;
  // Coded and split as a client would submit it, then turned round.
  SubmitSettings settings;
  settings.Receipts = ReceiptRequest::None;
  const bool dataCoding1 = m_options.DataCoding1 == DefaultAlphabet::Gsm7;
  settings.Coding.Alphabet = dataCoding1 ? DefaultAlphabet::Gsm7 : m_options.DataCoding0;
  settings.Coding.Long = split;
  // The reference goes up with each call, split or not, and is cut to 16 bits: after 65535 comes
  // 0.
  const auto prepared =
      PrepareSubmission(message, static_cast<std::uint16_t>(m_nextReference++), settings);
  if (const auto* why = std::get_if<std::string>(&prepared)) throw std::invalid_argument(*why);
  const auto& parts = std::get<OutgoingMessage>(prepared).Parts;
  // The options must hold at least one account.
  const std::string account = m_options.Accounts.begin()->first;
  for (const std::string& octets : parts) {
    DecodeResult decoded =
        DecodeOne(std::span(reinterpret_cast<const std::uint8_t*>(octets.data()), octets.size()));
    Pdu pdu = std::move(decoded.Pdu);
    pdu.CommandId = kDeliverSm;
    // Only the label changes, the octets stay GSM 7-bit; parts in another coding keep theirs.
    if (dataCoding1 && pdu.DataCoding == kCodingGsm7) pdu.DataCoding = kCodingIa5;
    ++m_counters.Incoming;
    route(account, {Clock::now(), std::move(pdu)});
  }
  return parts.size();
}

// Timed steps count from the first bind, not from the start; later binds change nothing. The
// handlers refer to the steps in place, so m_scenario.Steps must not change afterwards.
void Simulator::firstBind() {
  if (m_bindSeen) return;
  m_bindSeen = true;
  for (const ScenarioStep& step : m_scenario.Steps) {
    if (!step.AtMs) continue;
    auto timer = std::make_unique<asio::steady_timer>(m_io);
    timer->expires_after(std::chrono::milliseconds(*step.AtMs));
    timer->async_wait([this, &step](const asio::error_code& ec) {
      if (!ec) play(step);
    });
    // Kept, because destroying a timer cancels its wait.
    m_stepTimers.push_back(std::move(timer));
  }
}

// Submits must already include the message just accepted. Steps with the same count all play, in
// scenario order.
void Simulator::accepted() {
  const auto [first, last] = m_countedSteps.equal_range(m_counters.Submits);
  for (auto it = first; it != last; ++it) play(m_scenario.Steps[it->second]);
}

void Simulator::play(const ScenarioStep& step) {
  const auto now = Clock::now();
  switch (step.What) {
    case ScenarioStep::Action::Drop:
      // After what is being handled now has been answered.
      asio::post(m_io, [this] { DropAll(); });
      return;
    case ScenarioStep::Action::Throttle:
      // Replaces a throttle still running, even by an earlier end: 1000 ms set during one of 5000
      // ms ends after 1000.
      m_throttleUntil = now + std::chrono::milliseconds(step.ForMs);
      return;
    case ScenarioStep::Action::Silence:
      m_silentUntil = now + std::chrono::milliseconds(step.ForMs);
      return;
    case ScenarioStep::Action::HalfOpen:
      for (const auto& session : m_sessions) session->StopReading();
      return;
    case ScenarioStep::Action::Incoming: {
      using smpp::LongMessages;
      const LongMessages split = step.Split == "udh16"     ? LongMessages::Udh16
                                 : step.Split == "sar"     ? LongMessages::Sar
                                 : step.Split == "payload" ? LongMessages::Payload
                                                           : LongMessages::Udh8;
      SendIncoming(step.Line, step.Ucs2, split);
      return;
    }
    case ScenarioStep::Action::Alert:
      SendAlert(step.Line, step.Status);
      return;
    case ScenarioStep::Action::Pdu:
      for (const auto& session : m_sessions) session->SendOctets(step.Octets);
      return;
    case ScenarioStep::Action::Set:
      ApplyOptions(m_options, step.Flags);
      return;
  }
}

// Goes by the part's number, not by arrival: of three parts only 3/3 gets a receipt, even if it
// comes first.
bool Simulator::receiptFor(const smpp::Pdu& submit) const {
  if (!m_options.OneReceiptPerSplit) return true;
  const auto part = smpp::ReadIncoming(submit, m_options.DataCoding0).Part;
  return !part || part->Index == part->Total;
}

// A maximum not above DeliverMs means a fixed delay: 500 with 0 gives 500, while 500 with 900
// draws from both ends inclusive.
std::chrono::milliseconds Simulator::deliverDelay() {
  if (m_options.DeliverMaxMs <= m_options.DeliverMs) {
    return std::chrono::milliseconds(m_options.DeliverMs);
  }
  return std::chrono::milliseconds(std::uniform_int_distribution<std::uint32_t>(
      m_options.DeliverMs, m_options.DeliverMaxMs)(m_rng));
}

void Simulator::SendAlert(const std::string& phone, std::optional<std::uint8_t> status) {
  using namespace smpp;
  const Address from = ParseAddress(phone);
  Pdu alert;
  alert.CommandId = kAlertNotification;
  alert.SourceAddrTon = from.Ton;
  alert.SourceAddrNpi = from.Npi;
  alert.SourceAddr = from.Value;
  // Tests presence, not value: a status of 0 is still sent.
  if (status)
    alert.Tlvs.push_back({kTagMsAvailabilityStatus, std::string(1, static_cast<char>(*status))});
  for (const auto& session : m_sessions) session->Alert(alert);
}

void Simulator::DropAll() {
  // A copy, so that sessions leaving m_sessions during Drop cannot upset the loop.
  auto sessions = m_sessions;
  for (const auto& s : sessions) s->Drop();
}

bool Simulator::takeToken() {
  if (m_options.MaxRate == 0) return true;
  const auto now = Clock::now();
  if (m_options.MaxRateWindow) {
    // A sliding second: with MaxRate 2 and messages at 0 and 0.4 s, one at 0.9 s is refused and
    // one at 1.0 s passes. Refusals are not recorded.
    while (!m_takenLastSecond.empty() && m_takenLastSecond.front() <= now - std::chrono::seconds(1))
      m_takenLastSecond.pop_front();
    if (m_takenLastSecond.size() >= m_options.MaxRate) return false;
    m_takenLastSecond.push_back(now);
    return true;
  }
  const double elapsed = std::chrono::duration<double>(now - m_lastRefill).count();
  m_lastRefill = now;
  // A token bucket holding at most one second's worth. With MaxRate 10, 0.5 tokens and 100 ms
  // elapsed make 1.5; one is taken and 0.5 stays for the next call.
  m_tokens = std::min<double>(m_options.MaxRate, m_tokens + elapsed * m_options.MaxRate);
  if (m_tokens < 1) return false;
  m_tokens -= 1;
  return true;
}

std::chrono::milliseconds Simulator::responseDelay() {
  if (m_options.ResponseDelayMaxMs == 0) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(std::uniform_int_distribution<std::uint32_t>(
      m_options.ResponseDelayMinMs, m_options.ResponseDelayMaxMs)(m_rng));
}

bool Simulator::loseNext() {
  // Returns before drawing, so an option left at 0 does not shift the other random choices.
  if (m_options.LoseReceiptsPercent == 0) return false;
  return std::uniform_int_distribution<std::uint32_t>(1, 100)(m_rng) <=
         m_options.LoseReceiptsPercent;
}

bool Simulator::failNext() {
  if (m_options.FailPercent == 0) return false;
  // Draws 1 to 100 inclusive: 30 fails on 1 to 30, and 100 fails every time.
  return std::uniform_int_distribution<std::uint32_t>(1, 100)(m_rng) <= m_options.FailPercent;
}

}  // namespace smsc_sim
