#pragma once

// The local SMSC simulator: an SMPP 3.4 server that checks logins, answers
// submissions, sends receipts after configurable delays, echoes messages
// sent to its echo number, and can throttle or drop links for fault tests.
// All sessions run on one io_context; receipts wait in per-session queues
// under one timer, never a thread or a timer per message, and what is due
// later goes out on a millisecond grid, in batches. Receipts a link
// drop interrupts (queued, or sent and not answered) are kept for the
// account and sent after its next bind, as SMSCs store and forward them;
// so are incoming messages, the echo included.

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <deque>
#include <map>
#include <memory>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tools/smsc-sim/scenario.h"
#include "tools/smsc-sim/sim_options.h"
#include "transport/smpp/sequence_counter.h"
#include "transport/smpp/smpp_pdu.h"

namespace smsc_sim {

using Clock = std::chrono::steady_clock;
using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

struct Counters {
  std::uint64_t Binds = 0;
  std::uint64_t Submits = 0;
  std::uint64_t Receipts = 0;
  std::uint64_t Incoming = 0;
  std::uint64_t Throttled = 0;
  std::uint64_t AcceptErrors = 0;  // failed accepts (out of descriptors, ...)
  std::uint64_t Stored = 0;        // receipts kept for accounts whose link dropped
};

// A deliver_sm due at a time; its sequence number is given when it is sent.
struct ScheduledPdu {
  Clock::time_point Due;
  smpp::Pdu Pdu;
};

class Simulator;

class SimSession : public std::enable_shared_from_this<SimSession> {
 public:
  SimSession(Simulator& simulator, asio::ip::tcp::socket socket);
  void Start();
  void Drop();
  // Reads nothing more from now on; the connection stays open.
  void StopReading() { m_halfOpen = true; }
  // Bound for the account on a session that receives (rx or trx).
  bool Receives(const std::string& account) const;
  bool BoundTo(const std::string& account) const { return m_bound && m_account == account; }
  // A receipt or message for this session to send when due.
  void Deliver(ScheduledPdu pdu);

 private:
  using Scheduled = ScheduledPdu;

  asio::ip::tcp::socket& socket();
  void read();
  void resumeReading();
  void armStallTimer();
  void armBindTimer();
  void bound(const std::string& account);
  void flush();
  void checkPeerGone();
  void routeReceipt(Scheduled receipt, std::deque<Scheduled>& here);
  std::string receiptId(std::uint64_t id) const;
  void answerAt(Clock::time_point at, Clock::time_point now, smpp::Pdu resp);
  void echo(const smpp::Pdu& submit, Clock::time_point now);
  void handle(const smpp::Pdu& pdu);
  void submit(const smpp::Pdu& pdu);
  void schedule(std::deque<Scheduled>& queue, Clock::time_point due, smpp::Pdu pdu);
  void armTimer();
  void sendDue();
  void send(const smpp::Pdu& pdu);

  Simulator& m_sim;
  const std::string m_number;  // the connection's number, for the record
  std::uint64_t m_submits = 0;
  bool m_halfOpen = false;           // --half-open-after: reads nothing more
  asio::ip::tcp::socket m_socket;    // until a TLS stream takes it over
  std::unique_ptr<TlsStream> m_tls;  // with --tls-cert
  asio::steady_timer m_timer;
  std::optional<Clock::time_point> m_timerDue;
  bool m_sendDuePosted = false;  // a sendDue for what is due now is on its way
  smpp::Decoder m_decoder;
  std::vector<std::uint8_t> m_readBuffer;
  std::vector<std::uint8_t> m_output;
  std::vector<std::uint8_t> m_writing;
  bool m_writeInFlight = false;
  bool m_bound = false;
  bool m_sends = false;     // bound as transmitter or transceiver
  bool m_receives = false;  // bound as receiver or transceiver
  bool m_closed = false;
  bool m_readPaused = false;  // too much waits for the client: it is not read
  Clock::time_point m_lastWriteProgress = Clock::now();
  asio::steady_timer m_stallTimer;
  asio::steady_timer m_bindTimer;
  asio::steady_timer m_peerCheck;                   // a half-open session's look for a peer gone
  std::string m_account;                            // once bound
  std::map<std::uint32_t, Scheduled> m_unanswered;  // receipts sent, by sequence number
  smpp::SequenceCounter m_sequence;
  std::deque<Scheduled> m_enroute;
  std::deque<Scheduled> m_final;
  std::multimap<Clock::time_point, smpp::Pdu> m_responses;  // delayed submit_sm_resp
};

class Simulator {
 public:
  Simulator(asio::io_context& io, Options options);

  std::uint16_t Port() const { return m_acceptor.local_endpoint().port(); }
  const Counters& Stats() const { return m_counters; }
  // An incoming message for the first account from a line "FROM TO TEXT";
  // returns its parts, or throws std::invalid_argument saying what is wrong.
  std::size_t SendIncoming(const std::string& line, bool ucs2 = false,
                           smpp::LongMessages split = smpp::LongMessages::Udh8);
  void DropAll();

 private:
  friend class SimSession;

  static std::unique_ptr<asio::ssl::context> tlsContext(const Options& options);
  void accept();
  void store(const std::string& account, std::vector<ScheduledPdu> receipts);
  void route(const std::string& account, ScheduledPdu pdu);
  // To a receiving session of the account other than from, when there is one.
  void routeElsewhere(const std::string& account, const SimSession* from, ScheduledPdu pdu);
  std::deque<ScheduledPdu> takeStored(const std::string& account);
  // Why a bind of this kind for the account is refused now; 0 when it is not.
  std::uint32_t bindRefusal(const std::string& account, std::uint32_t command) const;
  void firstBind();
  void play(const ScenarioStep& step);
  void accepted();  // a submit_sm was accepted: steps counted in messages
  bool throttling(Clock::time_point now) const { return now < m_throttleUntil; }
  Clock::time_point silentUntil() const { return m_silentUntil; }
  // A receipt for this submission: not for the parts before the last of a
  // split message with --split-receipts one.
  bool receiptFor(const smpp::Pdu& submit) const;
  std::chrono::milliseconds deliverDelay();  // for --deliver-ms MIN..MAX
  void record(bool incoming, const std::string& session, std::span<const std::uint8_t> octets);
  std::uint64_t nextMessageId() { return m_nextId++; }
  bool takeToken();                           // for --max-rate
  bool failNext();                            // for --fail-percent
  std::chrono::milliseconds responseDelay();  // for --response-delay

  asio::io_context& m_io;
  Options m_options;
  asio::ip::tcp::acceptor m_acceptor;
  asio::steady_timer m_acceptRetry;
  std::unique_ptr<asio::ssl::context> m_tls;  // serves TLS only when set
  std::set<std::shared_ptr<SimSession>> m_sessions;
  std::map<std::string, std::deque<ScheduledPdu>> m_stored;  // by account
  // Accounts whose link dropped: binds refused until then (--rebind-refused-for).
  std::map<std::string, Clock::time_point> m_held;
  std::unique_ptr<std::FILE, int (*)(std::FILE*)> m_record{nullptr, &std::fclose};
  Scenario m_scenario;
  bool m_bindSeen = false;
  std::vector<std::unique_ptr<asio::steady_timer>> m_stepTimers;
  std::multimap<std::uint64_t, std::size_t> m_countedSteps;  // accepted count -> step
  Clock::time_point m_throttleUntil{};
  Clock::time_point m_silentUntil{};
  std::uint64_t m_connections = 0;
  std::uint32_t m_nextReference = 1;  // of split incoming messages
  Counters m_counters;
  std::uint64_t m_nextId;  // from Options::FirstId
  std::mt19937_64 m_rng;
  double m_tokens = 0;
  Clock::time_point m_lastRefill = Clock::now();
};

}  // namespace smsc_sim
