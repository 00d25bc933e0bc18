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
#include <optional>
#include <random>
#include <set>
#include <span>
#include <string>
#include <vector>

#include "tools/smsc-sim/message_records.h"
#include "tools/smsc-sim/scenario.h"
#include "tools/smsc-sim/sim_options.h"
#include "tools/smsc-sim/sim_session.h"
#include "transport/io/link_stream.h"
#include "transport/smpp/smpp_pdu.h"

namespace smsc_sim {

struct Counters {
  std::uint64_t Binds = 0;
  std::uint64_t Submits = 0;
  std::uint64_t Receipts = 0;
  std::uint64_t Incoming = 0;
  std::uint64_t Throttled = 0;
  std::uint64_t AcceptErrors = 0;  // failed accepts (out of descriptors, ...)
  std::uint64_t Stored = 0;        // receipts kept for accounts whose link dropped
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
  // An alert_notification that phone (as a person writes it) can be
  // reached, to every bound session that receives; status: its
  // ms_availability_status, none when unset.
  void SendAlert(const std::string& phone, std::optional<std::uint8_t> status);

 private:
  friend class SimSession;

  static std::unique_ptr<asio::ssl::context> tlsContext(const Options& options);
  void loadIncoming();  // --mo-file
  // The listener: each connection accepted into the stream its session
  // keeps.
  void accept();
  void onAccepted(const asio::error_code& ec);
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
  bool loseNext();                            // for --lose-receipts
  std::chrono::milliseconds responseDelay();  // for --response-delay

  asio::io_context& m_io;
  Options m_options;
  asio::ip::tcp::acceptor m_acceptor;
  asio::steady_timer m_acceptRetry;
  std::unique_ptr<asio::ssl::context> m_tls;      // serves TLS only when set
  std::unique_ptr<smpp::LinkStream> m_accepting;  // the next connection's, until accepted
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
  MessageRecords m_records;  // what query_sm is answered from
  std::uint64_t m_nextId;    // from Options::FirstId
  std::mt19937_64 m_rng;
  double m_tokens = 0;
  Clock::time_point m_lastRefill = Clock::now();
};

}  // namespace smsc_sim
