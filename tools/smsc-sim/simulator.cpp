/*
 * Runs a small SMPP message centre on asio: it accepts clients, answers their PDUs and plays
 * faults and traffic on request. Simulator holds what sessions share (options, counters, random
 * generator, stored receipts, the session set), while each SimSession owns one connection. Octets
 * go through read() to handle() and submit(), which queue answers and receipts by due time;
 * sendDue() moves what is due into the output buffer and flush() writes it. Receipts left by a
 * dropped session are stored under its account until a receiving session binds. Nothing here takes
 * a lock, so all handlers must run on one thread.
 */
#include "tools/smsc-sim/simulator.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sstream>

#include <openssl/ssl.h>
#include <sys/socket.h>

#include "common/utf8.h"
#include "tools/smsc-sim/receipt_builder.h"
#include "transport/smpp/message_coding.h"
#include "transport/smpp/smpp_status.h"
#include "transport/smpp/submission.h"
#include "transport/smpp/trace_line.h"

namespace smsc_sim {
namespace {

// The receipt text's date form, YYMMDDhhmm.
std::string receiptDate() {
  // The time is UTC, whatever the machine's zone. Ten digits and the terminating null fit in the
  // 16 characters.
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%y%m%d%H%M", &utc);
  return text;
}

}  // namespace

// The members read m_options, not the moved-from parameter, so m_options has to be declared before
// them: C++ initialises members in declaration order. The token bucket starts full. Any failure to
// listen, load the TLS files, read the scenario or open the trace leaves as an exception.
Simulator::Simulator(asio::io_context& io, Options options)
    : m_io(io),
      m_options(std::move(options)),
      m_acceptor(io, asio::ip::tcp::endpoint(asio::ip::make_address(m_options.ListenAddress),
                                             m_options.ListenPort)),
      m_acceptRetry(io),
      m_tls(tlsContext(m_options)),
      m_nextId(m_options.FirstId),
      m_rng(m_options.Seed),
      m_tokens(m_options.MaxRate) {
  if (!m_options.ScenarioPath.empty()) {
    m_scenario = LoadScenario(m_options.ScenarioPath);
    ApplyOptions(m_options, m_scenario.Flags);
    // The generator was seeded before the scenario was read, and the scenario's flags may carry
    // another seed. Seeding again after ApplyOptions makes the run follow the final value.
    m_rng.seed(m_options.Seed);
    for (std::size_t i = 0; i < m_scenario.Steps.size(); ++i) {
      // Steps tied to a message count are indexed by that count for accepted(); those with a time
      // are left for firstBind().
      if (const auto& after = m_scenario.Steps[i].AfterMessages) m_countedSteps.emplace(*after, i);
    }
  }
  // Handled after the scenario's flags, so that they can still name the file or change how
  // data_coding 0 is written.
  if (!m_options.MoFile.empty()) {
    std::ifstream file(m_options.MoFile);
    if (!file) throw std::runtime_error("cannot read " + m_options.MoFile);
    std::string line;
    for (int n = 1; std::getline(file, line); ++n) {
      if (!line.empty() && line.back() == '\r') line.pop_back();
      if (line.empty() || line[0] == '#') continue;
      try {
        // No session exists yet, so route() finds no receiver and each message is stored until the
        // account binds.
        SendIncoming(line);
      } catch (const std::invalid_argument& e) {
        throw std::runtime_error(m_options.MoFile + ":" + std::to_string(n) + ": " + e.what());
      }
    }
  }
  if (!m_options.RecordPath.empty()) {
    m_record.reset(std::fopen(m_options.RecordPath.c_str(), "a"));
    if (!m_record) throw std::runtime_error("cannot open " + m_options.RecordPath);
  }
  accept();
}

// Needs m_record to be open; read() and send() both test it before calling.
void Simulator::record(bool incoming, const std::string& session,
                       std::span<const std::uint8_t> octets) {
  const std::string line =
      smpp::TraceLine(std::chrono::system_clock::now(), incoming, session, octets);
  std::fwrite(line.data(), 1, line.size(), m_record.get());
  // Flushed after each PDU, so the trace is up to date on disk's side of stdio even if the process
  // is killed later.
  std::fflush(m_record.get());
}

// Keeps one accept pending: each completed accept starts the next, and a failed one does so after
// the retry timer. An aborted operation ends the chain, which is how closing the acceptor stops
// it.
void Simulator::accept() {
  m_acceptor.async_accept([this](const asio::error_code& ec, asio::ip::tcp::socket socket) {
    if (ec == asio::error::operation_aborted) return;
    if (ec) {
      // Out of descriptors, most likely: the pending connection stays
      // queued, so accepting again at once would fail at once, forever.
      // Wait a little for descriptors to come free.
      ++m_counters.AcceptErrors;
      m_acceptRetry.expires_after(std::chrono::milliseconds(100));
      m_acceptRetry.async_wait([this](const asio::error_code& waited) {
        if (!waited) accept();
      });
      return;
    }
    asio::error_code ignored;
    socket.set_option(asio::ip::tcp::no_delay(true), ignored);
    auto session = std::make_shared<SimSession>(*this, std::move(socket));
    // The set owns the session and is what routing and DropAll() walk. It is filled before
    // Start(), since Drop() removes the session from it.
    m_sessions.insert(session);
    session->Start();
    accept();
  });
}

// A null result means plain TCP, which SimSession::Start() tests for. The asio calls used here
// throw when a file cannot be loaded, so a bad certificate or key stops construction.
std::unique_ptr<asio::ssl::context> Simulator::tlsContext(const Options& options) {
  if (options.TlsCert.empty()) return nullptr;
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  context->use_certificate_chain_file(options.TlsCert);
  context->use_private_key_file(options.TlsKey, asio::ssl::context::pem);
  if (!options.TlsClientCa.empty()) {
    context->load_verify_file(options.TlsClientCa);
    // Both flags are needed: verify_peer alone checks a certificate that is shown but lets a
    // client connect without one.
    context->set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
  }
  return context;
}

// At most this many receipts wait for an account to bind again; the oldest
// go first.
constexpr std::size_t kStoredPerAccount = 1'000'000;

// Takes receipts in the order given and keeps that order. Drop() marks its session closed before
// calling this, so the loop cannot hand the receipts back to the session that is ending.
void Simulator::store(const std::string& account, std::vector<ScheduledPdu> receipts) {
  // Another session of the account that receives takes them at once.
  for (const auto& session : m_sessions) {
    if (!session->Receives(account)) continue;
    for (auto& r : receipts) session->Deliver(std::move(r));
    return;
  }
  auto& queue = m_stored[account];
  for (auto& r : receipts) {
    queue.push_back(std::move(r));
    ++m_counters.Stored;
  }
  // Stored counts the entries waiting over all accounts, so each push, trim and take must adjust
  // it. With 1,000,000 waiting, three more push out the three at the front.
  while (queue.size() > kStoredPerAccount) {
    queue.pop_front();
    --m_counters.Stored;
  }
}

// Hands over the whole queue and removes the account's entry, so a second session that binds finds
// nothing and no receipt is given out twice.
std::deque<ScheduledPdu> Simulator::takeStored(const std::string& account) {
  std::deque<ScheduledPdu> taken;
  const auto it = m_stored.find(account);
  if (it == m_stored.end()) return taken;
  taken.swap(it->second);
  m_stored.erase(it);
  m_counters.Stored -= taken.size();
  return taken;
}

// Returns 0 when the bind may go on, otherwise the status to answer. The session asking is not yet
// bound and so not counted: with MaxSessions 2, one bound session lets a second in, and a third is
// refused. A hold left by Drop() lapses by the clock alone; its entry stays in m_held.
std::uint32_t Simulator::bindRefusal(const std::string& account, std::uint32_t command) const {
  using namespace smpp;
  if (!m_options.BindModes.empty() && !m_options.BindModes.count(command)) return ESME_RBINDFAIL;
  if (const auto held = m_held.find(account); held != m_held.end() && Clock::now() < held->second) {
    return ESME_RALYBND;
  }
  if (m_options.MaxSessions) {
    const auto bound = std::count_if(m_sessions.begin(), m_sessions.end(),
                                     [&](const auto& s) { return s->BoundTo(account); });
    if (static_cast<std::uint32_t>(bound) >= m_options.MaxSessions) return ESME_RALYBND;
  }
  return 0;
}

// Turns a line into one or more deliver_sm and returns how many. The first two words are the
// addresses and the rest, spaces included, is the text. Throws std::invalid_argument when an
// address is missing or the text cannot be prepared. The messages go to the first account in map
// order, so Accounts must not be empty.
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
  settings.Coding.Alphabet = m_options.DataCoding0;
  settings.Coding.Long = split;
  const auto prepared =
      PrepareSubmission(message, static_cast<std::uint16_t>(m_nextReference++), settings);
  if (const auto* why = std::get_if<std::string>(&prepared)) throw std::invalid_argument(*why);
  const auto& parts = std::get<OutgoingMessage>(prepared).Parts;
  const std::string account = m_options.Accounts.begin()->first;
  for (const std::string& octets : parts) {
    DecodeResult decoded =
        DecodeOne(std::span(reinterpret_cast<const std::uint8_t*>(octets.data()), octets.size()));
    Pdu pdu = std::move(decoded.Pdu);
    // The parts were encoded as submissions; only the command id is changed here. The sequence
    // number is replaced in sendDue() when the message goes out.
    pdu.CommandId = kDeliverSm;
    ++m_counters.Incoming;
    route(account, {Clock::now(), std::move(pdu)});
  }
  return parts.size();
}

// Starts the timed steps once for the whole run, with their times counted from the first
// successful bind and not from program start. Later binds, on any session, change nothing.
void Simulator::firstBind() {
  if (m_bindSeen) return;
  m_bindSeen = true;
  for (const ScenarioStep& step : m_scenario.Steps) {
    if (!step.AtMs) continue;
    auto timer = std::make_unique<asio::steady_timer>(m_io);
    timer->expires_after(std::chrono::milliseconds(*step.AtMs));
    // The handler keeps a reference into m_scenario.Steps, so that vector must not be altered or
    // reallocated once timers are set.
    timer->async_wait([this, &step](const asio::error_code& ec) {
      if (!ec) play(step);
    });
    m_stepTimers.push_back(std::move(timer));
  }
}

// submit() calls this once for each step of the Submits counter, so an exact match suffices: a
// step set for message 100 plays when the counter reads 100 and not again. Throttled and refused
// submissions do not count.
void Simulator::accepted() {
  const auto [first, last] = m_countedSteps.equal_range(m_counters.Submits);
  for (auto it = first; it != last; ++it) play(m_scenario.Steps[it->second]);
}

// Throttle and Silence only set an end time that sessions compare with the clock, so a later step
// of the same kind replaces the earlier end, even with a sooner one.
void Simulator::play(const ScenarioStep& step) {
  const auto now = Clock::now();
  switch (step.What) {
    case ScenarioStep::Action::Drop:
      // After what is being handled now has been answered.
      asio::post(m_io, [this] { DropAll(); });
      return;
    case ScenarioStep::Action::Throttle:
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
    case ScenarioStep::Action::Set:
      // The options change in place, so sessions already open see the new values the next time
      // they read them.
      ApplyOptions(m_options, step.Flags);
      return;
  }
}

// With one receipt per split message, parts 1 and 2 of 3 give none and part 3 does. A message that
// is not split has no part information and gets its receipt.
bool Simulator::receiptFor(const smpp::Pdu& submit) const {
  if (!m_options.OneReceiptPerSplit) return true;
  const auto part = smpp::ReadIncoming(submit, m_options.DataCoding0).Part;
  return !part || part->Index == part->Total;
}

// The test also keeps the distribution valid, since its lower bound may not exceed its upper. 50
// and 50 give 50 ms without a draw from m_rng; 20 and 80 draw a whole number from 20 to 80, ends
// included.
std::chrono::milliseconds Simulator::deliverDelay() {
  if (m_options.DeliverMaxMs <= m_options.DeliverMs) {
    return std::chrono::milliseconds(m_options.DeliverMs);
  }
  return std::chrono::milliseconds(std::uniform_int_distribution<std::uint32_t>(
      m_options.DeliverMs, m_options.DeliverMaxMs)(m_rng));
}

void Simulator::DropAll() {
  // A copy is walked because Drop() erases from m_sessions, which would break the iteration.
  // Receipts of the first session dropped may pass to another still open; they move on as that one
  // drops, and the last receiver's go to the store.
  auto sessions = m_sessions;
  for (const auto& s : sessions) s->Drop();
}

// A token bucket that holds at most one second's worth. With MaxRate 10 and an empty bucket, a
// wait of 0.25 s adds 2.5 tokens: two messages pass and a third at that moment is refused, leaving
// 0.5 for later.
bool Simulator::takeToken() {
  if (m_options.MaxRate == 0) return true;
  const auto now = Clock::now();
  const double elapsed = std::chrono::duration<double>(now - m_lastRefill).count();
  m_lastRefill = now;
  m_tokens = std::min<double>(m_options.MaxRate, m_tokens + elapsed * m_options.MaxRate);
  if (m_tokens < 1) return false;
  m_tokens -= 1;
  return true;
}

// Draws from MIN to MAX, ends included, and needs MIN to be no more than MAX. A MAX of 0 returns
// before any draw, so it does not shift the seeded sequence.
std::chrono::milliseconds Simulator::responseDelay() {
  if (m_options.ResponseDelayMaxMs == 0) return std::chrono::milliseconds(0);
  return std::chrono::milliseconds(std::uniform_int_distribution<std::uint32_t>(
      m_options.ResponseDelayMinMs, m_options.ResponseDelayMaxMs)(m_rng));
}

bool Simulator::failNext() {
  if (m_options.FailPercent == 0) return false;
  // Draws 1 to 100, so 30 fails on 1 to 30, and 100 fails every message.
  return std::uniform_int_distribution<std::uint32_t>(1, 100)(m_rng) <= m_options.FailPercent;
}

// The connection number, counted from the simulator's shared counter, names this session in the
// trace.
SimSession::SimSession(Simulator& simulator, asio::ip::tcp::socket socket)
    : m_sim(simulator),
      m_number(std::to_string(++simulator.m_connections)),
      m_socket(std::move(socket)),
      m_timer(simulator.m_io),
      m_readBuffer(64 * 1024),
      m_stallTimer(simulator.m_io),
      m_bindTimer(simulator.m_io),
      m_peerCheck(simulator.m_io) {}

// Must be called on a session already owned by a shared_ptr: the handlers take shared_from_this(),
// which keeps the session alive while an operation is pending.
void SimSession::Start() {
  armBindTimer();
  if (!m_sim.m_tls) {
    read();
    return;
  }
  // Over TLS the handshake comes first; the bind timer counts it too.
  m_tls = std::make_unique<TlsStream>(std::move(m_socket), *m_sim.m_tls);
  m_tls->async_handshake(asio::ssl::stream_base::server,
                         [self = shared_from_this()](const asio::error_code& ec) {
                           if (self->m_closed) return;
                           if (ec) {
                             self->Drop();
                             return;
                           }
                           self->read();
                         });
}

// Once TLS starts, the socket has been moved into the stream and m_socket is empty, so shutdown,
// close and native_handle() have to go through here.
asio::ip::tcp::socket& SimSession::socket() { return m_tls ? m_tls->next_layer() : m_socket; }

// A connection that never binds would hold its descriptor for ever.
void SimSession::armBindTimer() {
  if (m_sim.m_options.BindTimeoutMs == 0) return;
  m_bindTimer.expires_after(std::chrono::milliseconds(m_sim.m_options.BindTimeoutMs));
  m_bindTimer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    // m_account is set by the first successful bind and kept after an unbind, so a session that
    // has ever bound is not dropped by this timer.
    if (ec || self->m_closed || !self->m_account.empty()) return;
    self->Drop();
  });
}

// Ends the session once; further calls return at the top. m_closed is set before anything else
// because pending handlers test it when they run and Receives() must already be false when the
// receipts are stored.
void SimSession::Drop() {
  if (m_closed) return;
  m_closed = true;
  asio::error_code ignored;
  socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  socket().close(ignored);
  m_timer.cancel();
  m_stallTimer.cancel();
  m_bindTimer.cancel();
  m_peerCheck.cancel();
  if (m_bound && !m_account.empty() && m_sim.m_options.RebindRefusedForS) {
    // Dropped while bound: like an SMSC that holds the session a while.
    m_sim.m_held[m_account] =
        Clock::now() + std::chrono::seconds(m_sim.m_options.RebindRefusedForS);
  }
  if (!m_account.empty()) {
    // Receipts sent and not answered may never have arrived: they go again,
    // before those still queued.
    std::vector<Scheduled> keep;
    for (auto& [sequence, r] : m_unanswered) keep.push_back(std::move(r));
    for (auto* queue : {&m_enroute, &m_final}) {
      for (auto& r : *queue) keep.push_back(std::move(r));
    }
    // Sorted by due time, as the store and the next session expect. The sort is stable, so among
    // equal times the unanswered ones stay ahead of those never sent.
    std::stable_sort(keep.begin(), keep.end(),
                     [](const Scheduled& a, const Scheduled& b) { return a.Due < b.Due; });
    m_sim.store(m_account, std::move(keep));
  }
  m_unanswered.clear();
  m_enroute.clear();
  m_final.clear();
  m_responses.clear();
  // The set may hold the last lasting owner. The temporary shared_ptr made here keeps the object
  // alive until the statement ends, so nothing that uses the session may follow.
  m_sim.m_sessions.erase(shared_from_this());
}

bool SimSession::Receives(const std::string& account) const {
  return m_bound && m_receives && !m_closed && m_account == account;
}

// Everything handed over from outside joins m_final, even an ENROUTE receipt, and keeps its due
// time.
void SimSession::Deliver(Scheduled pdu) { schedule(m_final, pdu.Due, std::move(pdu.Pdu)); }

// Tries any receiving session but the given one; route() then covers both the case of that session
// being the only receiver and of there being none.
void Simulator::routeElsewhere(const std::string& account, const SimSession* from,
                               ScheduledPdu pdu) {
  for (const auto& session : m_sessions) {
    if (session.get() != from && session->Receives(account)) {
      session->Deliver(std::move(pdu));
      return;
    }
  }
  route(account, std::move(pdu));  // no other: the same one after all
}

// Receipts and messages for a session that does not receive go to one of
// the account's sessions that does, or wait for one to bind.
void Simulator::route(const std::string& account, ScheduledPdu pdu) {
  for (const auto& session : m_sessions) {
    if (session->Receives(account)) {
      session->Deliver(std::move(pdu));
      return;
    }
  }
  std::vector<ScheduledPdu> one;
  one.push_back(std::move(pdu));
  store(account, std::move(one));
}

// Runs after the bind response has been put in the output buffer, so the client sees that response
// before any stored receipt.
void SimSession::bound(const std::string& account) {
  m_account = account;
  m_bindTimer.cancel();
  if (!m_receives) return;
  std::deque<Scheduled> stored = m_sim.takeStored(account);
  if (stored.empty()) return;
  const auto now = Clock::now();
  for (auto& r : stored) {
    // Overdue receipts all become due now. Being equal, they keep their stored order through the
    // stable sort, while those due later still wait.
    r.Due = std::max(r.Due, now);
    m_final.push_back(std::move(r));
  }
  // Stored receipts are due no later than anything new: in due order still.
  std::stable_sort(m_final.begin(), m_final.end(),
                   [](const Scheduled& a, const Scheduled& b) { return a.Due < b.Due; });
  armTimer();
}

// Starts one read; its handler works through every complete PDU, writes the answers together and
// only then reads again. Thus at most one read is pending and m_readBuffer is never refilled while
// in use.
void SimSession::read() {
  auto onRead = [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
    if (self->m_closed) return;
    if (ec) {
      self->Drop();
      return;
    }
    self->m_decoder.Feed(std::span(self->m_readBuffer.data(), n));
    for (;;) {
      smpp::DecodeResult r = self->m_decoder.Next();
      if (r.Status == smpp::DecodeStatus::NeedMore) break;
      if (r.Status == smpp::DecodeStatus::Fatal) {
        self->Drop();
        return;
      }
      if (self->m_sim.m_record) {
        self->m_sim.record(true, self->m_number, self->m_decoder.LastBytes());
      }
      // Tested after recording, so a PDU already received shows in the trace although it will get
      // no answer.
      if (self->m_halfOpen) break;
      if (r.Status == smpp::DecodeStatus::Recoverable) {
        // A malformed response is passed over: a generic_nack answers requests only.
        if (!r.Pdu.IsResponse()) {
          self->send(smpp::HeaderOnly(smpp::kGenericNack, r.Pdu.Sequence, r.ErrorStatus));
        }
        continue;
      }
      self->handle(r.Pdu);
      // Handling a PDU may drop the session, after which neither the decoder loop nor another read
      // may go on.
      if (self->m_closed) return;
    }
    self->flush();
    if (self->m_halfOpen) return;  // the connection stays; nothing more is read
    // Counts both the octets waiting and those in the write under way, since neither has been
    // taken by the client yet.
    if (self->m_output.size() + self->m_writing.size() > self->m_sim.m_options.OutputLimit) {
      // A client that does not read what it asks for is not read
      // either, and is dropped when it reads nothing for a while.
      self->m_readPaused = true;
      self->armStallTimer();
      return;
    }
    self->read();
  };
  if (m_tls) {
    m_tls->async_read_some(asio::buffer(m_readBuffer), std::move(onRead));
  } else {
    m_socket.async_read_some(asio::buffer(m_readBuffer), std::move(onRead));
  }
}

// Measures from the last write progress, not from the pause. If a write completed meanwhile, the
// handler finds less than the limit has passed and waits for the remainder: with 10,000 ms and
// progress 4,000 ms ago, 6,000 ms more.
void SimSession::armStallTimer() {
  m_stallTimer.expires_at(m_lastWriteProgress +
                          std::chrono::milliseconds(m_sim.m_options.WriteTimeoutMs));
  m_stallTimer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (ec || self->m_closed || !self->m_readPaused) return;
    if (Clock::now() - self->m_lastWriteProgress <
        std::chrono::milliseconds(self->m_sim.m_options.WriteTimeoutMs)) {
      self->armStallTimer();
      return;
    }
    self->Drop();
  });
}

// Called after each completed write. Reading restarts only when the backlog is back within the
// limit, and clearing m_readPaused first stops a second read from being started.
void SimSession::resumeReading() {
  if (!m_readPaused || m_closed) return;
  if (m_output.size() + m_writing.size() > m_sim.m_options.OutputLimit) return;
  m_readPaused = false;
  m_stallTimer.cancel();
  read();
}

// Only appends to m_output; the octets leave at the next flush(). The start offset lets the trace
// take just this PDU from a buffer that may hold others.
void SimSession::send(const smpp::Pdu& pdu) {
  const std::size_t start = m_output.size();
  smpp::Encode(pdu, m_output);
  if (m_sim.m_record) m_sim.record(false, m_number, std::span(m_output).subspan(start));
}

// Allows one write at a time. asio needs m_writing unchanged until the write completes, so new
// PDUs gather in m_output and the completion handler sends them together.
void SimSession::flush() {
  if (m_writeInFlight || m_output.empty() || m_closed) return;
  m_writing.clear();
  m_writing.swap(m_output);
  m_writeInFlight = true;
  // Without this, the idle time before a write would count as a stall. While reading is paused
  // only a completed write counts as progress, otherwise merely queuing more would put off the
  // drop.
  if (!m_readPaused) m_lastWriteProgress = Clock::now();
  auto onWritten = [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
    self->m_writeInFlight = false;
    if (self->m_closed) return;
    if (ec) {
      self->Drop();
      return;
    }
    self->m_lastWriteProgress = Clock::now();
    self->flush();
    self->resumeReading();
    if (self->m_halfOpen && !self->m_unanswered.empty()) self->checkPeerGone();
  };
  if (m_tls) {
    asio::async_write(*m_tls, asio::buffer(m_writing), std::move(onWritten));
  } else {
    asio::async_write(m_socket, asio::buffer(m_writing), std::move(onWritten));
  }
}

// A half-open session reads nothing, so it never sees its peer leave; a
// write to a peer that has gone succeeds and only its answer (a reset)
// tells. Without this look, receipts written in one last write to a killed
// client would wait on the dead session for ever instead of going to the
// account's next session.
void SimSession::checkPeerGone() {
  m_peerCheck.expires_after(std::chrono::milliseconds(200));
  m_peerCheck.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    if (ec || self->m_closed) return;
    int error = 0;
    socklen_t size = sizeof error;
    if (::getsockopt(self->socket().native_handle(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
        error != 0) {
      self->Drop();
    }
  });
}

void SimSession::handle(const smpp::Pdu& pdu) {
  using namespace smpp;
  switch (pdu.CommandId) {
    case kBindTransceiver:
    case kBindTransmitter:
    case kBindReceiver: {
      // Some engines answer every bind with one kind of response.
      const std::uint32_t answered = m_sim.m_options.BindAnswer.value_or(pdu.CommandId);
      Pdu resp = HeaderOnly(answered | kResponseBit, pdu.Sequence);
      const auto account = m_sim.m_options.Accounts.find(pdu.SystemId);
      if (m_bound) {
        resp.CommandStatus = ESME_RALYBND;
      } else if (account == m_sim.m_options.Accounts.end() || account->second != pdu.Password) {
        resp.CommandStatus = ESME_RINVPASWD;
      } else if (const auto refusal = m_sim.bindRefusal(pdu.SystemId, pdu.CommandId)) {
        resp.CommandStatus = refusal;
      } else {
        m_bound = true;
        m_sends = pdu.CommandId != kBindReceiver;
        m_receives = pdu.CommandId != kBindTransmitter;
        resp.SystemId = "smsc-sim";
        ++m_sim.m_counters.Binds;
      }
      send(resp);
      // The account is empty only until the first successful bind, so a refused second bind on a
      // bound session does not take stored receipts again.
      if (m_bound && m_account.empty()) bound(pdu.SystemId);
      if (m_bound) m_sim.firstBind();
      return;
    }
    case kEnquireLink:
      if (m_sim.m_options.SilentKeepAlive) return;
      if (const auto until = m_sim.silentUntil(); until > Clock::now()) {
        // The answer is held back, not lost: it goes out when the silence ends. With
        // SilentKeepAlive there is none at all.
        m_responses.emplace(until, HeaderOnly(kEnquireLinkResp, pdu.Sequence));
        armTimer();
        return;
      }
      send(HeaderOnly(kEnquireLinkResp, pdu.Sequence));
      return;
    case kUnbind:
      send(HeaderOnly(kUnbindResp, pdu.Sequence));
      flush();
      // An unbound session no longer receives, so new receipts go to another one. Dropping it
      // later also sets no rebind hold, but m_account stays so that its unsent receipts are still
      // stored.
      m_bound = false;
      return;
    case kSubmitSm:
      if (!m_bound || !m_sends) {
        send(HeaderOnly(kSubmitSmResp, pdu.Sequence, ESME_RINVBNDSTS));
        return;
      }
      submit(pdu);
      return;
    case kDeliverSmResp:
      // Any deliver_sm_resp settles the message, whatever its status; without one it would be sent
      // again on the account's next receiving session.
      m_unanswered.erase(pdu.Sequence);
      return;
    case kEnquireLinkResp:
    case kUnbindResp:
    case kGenericNack:
      return;
    default:
      // Unknown responses are ignored, as answering them could start two peers nacking each other.
      if (!pdu.IsResponse()) send(HeaderOnly(kGenericNack, pdu.Sequence, ESME_RINVCMDID));
      return;
  }
}

// The checks run from no answer at all, through throttling, to refusal by coding; a submission
// stopped by one of them uses no message id and makes no receipt. Random draws come in a fixed
// order (response delay, failure, receipt delay), which a seeded run depends on.
void SimSession::submit(const smpp::Pdu& pdu) {
  using namespace smpp;
  const Options& o = m_sim.m_options;
  // The Nth submission is itself left unanswered: with 3, two are handled and the third falls
  // silent.
  if (o.HalfOpenAfter && ++m_submits >= o.HalfOpenAfter) {
    m_halfOpen = true;  // this one, and all after it, go unanswered
    return;
  }
  const auto now = Clock::now();
  // A throttle period is tested first, so messages refused during it take no tokens.
  if (m_sim.throttling(now) || !m_sim.takeToken()) {
    ++m_sim.m_counters.Throttled;
    send(HeaderOnly(kSubmitSmResp, pdu.Sequence, o.ThrottleStatus));
    return;
  }
  if (o.RefuseLatin1 && pdu.DataCoding == kCodingLatin1) {
    send(HeaderOnly(kSubmitSmResp, pdu.Sequence, ESME_RINVDCS));
    return;
  }
  ++m_sim.m_counters.Submits;
  Pdu resp = HeaderOnly(kSubmitSmResp, pdu.Sequence);
  const std::uint64_t id = m_sim.nextMessageId();
  resp.MessageId = o.OneId.empty() ? FormatId(id, o.Ids) : o.OneId;
  // The later of the two wins: a 20 ms delay during a silence with 500 ms to run is answered after
  // 500 ms.
  auto respondAt = std::max(now + m_sim.responseDelay(), m_sim.silentUntil());
  const std::string recipient = smpp::FormatAddress(pdu.DestAddrTon, pdu.DestinationAddr);
  // The recipient matches in its formatted form or as it came in the PDU. A listed recipient fails
  // without a draw from the generator.
  const bool fail = o.Undeliverable.count(recipient) > 0 ||
                    o.Undeliverable.count(pdu.DestinationAddr) > 0 || m_sim.failNext();
  const std::uint8_t asked = pdu.RegisteredDelivery & kReceiptRequestMask;
  const bool receipt = (asked == kReceiptOnFinal || (asked == kReceiptOnFailure && fail)) &&
                       !(fail && o.ReceiptsOnSuccessOnly);
  if (receipt && m_sim.receiptFor(pdu)) {
    const ReceiptBuilder receipts(pdu, receiptId(id), o.Receipts, receiptDate());
    if (pdu.RegisteredDelivery & kIntermediateNotificationAsked) {
      routeReceipt({now + std::chrono::milliseconds(o.EnrouteMs), receipts.EnRoute()}, m_enroute);
    }
    const auto finalDue = now + m_sim.deliverDelay();
    routeReceipt({finalDue, receipts.Final(!fail)}, m_final);
    // Applies only when the receipt leaves on this session. One millisecond more than the
    // receipt's due time puts the answer behind it, as with a receipt due in 50 ms and an answer
    // in 51.
    if (m_receives && !o.ReceiptToOtherSession && o.ReceiptBeforeResponse) {
      respondAt = std::max(respondAt, finalDue + std::chrono::milliseconds(1));
    }
  }
  answerAt(respondAt, now, std::move(resp));
  if (recipient == o.EchoNumber) echo(pdu, now);

  // A Set step played here changes the options that o refers to, so the DropAfter test below sees
  // the new value.
  m_sim.accepted();
  // The count is shared by all sessions: with 100, every link drops at messages 100, 200 and so
  // on, whoever sent them.
  if (o.DropAfter && m_sim.m_counters.Submits % o.DropAfter == 0) {
    flush();
    // Let this answer go out first; then every link drops.
    asio::post(m_sim.m_io, [&sim = m_sim] { sim.DropAll(); });
  }
}

// The id a message's receipts name: as answered, in another format, or
// (as some engines do) an id of their own that no answer gave.
std::string SimSession::receiptId(std::uint64_t id) const {
  const Options& o = m_sim.m_options;
  // The offset, 1,099,511,627,776, keeps such an id apart from those answered: id 5 is named as
  // hex 10000000005. It takes precedence over OneId.
  constexpr std::uint64_t kForeign = std::uint64_t{1} << 40;
  if (o.ForeignReceiptIds) return FormatId(id + kForeign, o.ReceiptIds.value_or(o.Ids));
  return o.OneId.empty() ? FormatId(id, o.ReceiptIds.value_or(o.Ids)) : o.OneId;
}

// Where this session's receipts go: to another session of the account when
// the options say so, here when this one receives, else to a session of the
// account that does (or they wait for one to bind).
void SimSession::routeReceipt(Scheduled receipt, std::deque<Scheduled>& here) {
  // A session that receives uses the given queue; the other two paths deliver into the receiving
  // session's m_final.
  if (m_receives && m_sim.m_options.ReceiptToOtherSession) {
    m_sim.routeElsewhere(m_account, this, std::move(receipt));
  } else if (m_receives) {
    schedule(here, receipt.Due, std::move(receipt.Pdu));
  } else {
    m_sim.route(m_account, std::move(receipt));
  }
}

// An answer already due goes straight to the output buffer, ahead of whatever the caller sends
// next; a later one waits in m_responses for sendDue().
void SimSession::answerAt(Clock::time_point at, Clock::time_point now, smpp::Pdu resp) {
  if (at <= now) {
    send(resp);
  } else {
    m_responses.emplace(at, std::move(resp));
    armTimer();
  }
}

// The same message back from the echo number, in the same coding and split
// the same way.
void SimSession::echo(const smpp::Pdu& submit, Clock::time_point now) {
  using namespace smpp;
  Pdu echo = ReplyTo(submit);
  // Only the user data header bit is carried over, so a header inside the text is still read as
  // one.
  echo.EsmClass = submit.EsmClass & kEsmUdhi;
  echo.DataCoding = submit.DataCoding;
  echo.ShortMessage = submit.ShortMessage;
  if (const Tlv* payload = submit.FindTlv(kTagMessagePayload)) echo.Tlvs.push_back(*payload);
  const Options& o = m_sim.m_options;
  if (o.EchoAsText && !(submit.EsmClass & kEsmUdhi) && echo.Tlvs.empty()) {
    // Read as this engine reads a submission, written as it writes an
    // incoming message: what a real engine's echo shows of its alphabet.
    TextMessage text;
    text.Recipient = "1";  // only the text is used
    text.Text = ReadIncoming(submit, o.DataCoding0).Text;
    SubmitSettings written;
    written.Receipts = ReceiptRequest::None;
    written.Coding.Alphabet = o.DataCoding0;
    written.Coding.Latin1 = false;
    const auto prepared = PrepareSubmission(text, 1, written);
    // The rewritten text is used only if it fits in one part; otherwise the echo keeps the octets
    // and coding it was submitted with.
    if (const auto* ready = std::get_if<OutgoingMessage>(&prepared);
        ready && ready->Parts.size() == 1) {
      const std::string& octets = ready->Parts.front();
      const Pdu coded =
          DecodeOne(std::span(reinterpret_cast<const std::uint8_t*>(octets.data()), octets.size()))
              .Pdu;
      echo.DataCoding = coded.DataCoding;
      echo.ShortMessage = coded.ShortMessage;
    }
  }
  ++m_sim.m_counters.Incoming;
  if (!m_receives) {
    m_sim.route(m_account, {now, std::move(echo)});
  } else {
    // Sent at once, and kept until answered: a session that ends first
    // gets it again after the account's next bind.
    echo.Sequence = m_sequence.Next();
    send(echo);
    m_unanswered.emplace(echo.Sequence, Scheduled{now, std::move(echo)});
  }
}

// Keeps the queue sorted, which armTimer() and sendDue() rely on when they look only at the front.
// Equal times stay in arrival order: with 10 and 30 queued, a 20 goes between them and another 30
// goes last.
void SimSession::schedule(std::deque<Scheduled>& queue, Clock::time_point due, smpp::Pdu pdu) {
  // In due order; receipts with drawn delays are the only ones that are
  // not due after all before them.
  if (queue.empty() || queue.back().Due <= due) {
    queue.push_back({due, std::move(pdu)});
  } else {
    const auto at =
        std::upper_bound(queue.begin(), queue.end(), due,
                         [](Clock::time_point t, const Scheduled& s) { return t < s.Due; });
    queue.insert(at, {due, std::move(pdu)});
  }
  armTimer();
}

// Arranges the next sendDue() for the earliest of the two receipt queues and the delayed answers.
// It may be called after any change, as a posted or earlier wake-up is reused.
void SimSession::armTimer() {
  std::optional<Clock::time_point> next;
  if (!m_enroute.empty()) next = m_enroute.front().Due;
  if (!m_final.empty() && (!next || m_final.front().Due < *next)) next = m_final.front().Due;
  if (!m_responses.empty() && (!next || m_responses.begin()->first < *next)) {
    next = m_responses.begin()->first;
  }
  if (!next) return;
  if (*next <= Clock::now()) {
    // Due now: after what is being read, with no timer (a system call here).
    if (!m_sendDuePosted) {
      m_sendDuePosted = true;
      asio::post(m_sim.m_io, [self = shared_from_this()] {
        self->m_sendDuePosted = false;
        if (!self->m_closed) self->sendDue();
      });
    }
    return;
  }
  // What is due later goes out on a millisecond grid, as an engine sends in
  // batches: one wake-up and one write carry everything due within it, for
  // every session, rather than one each.
  next = Clock::time_point(std::chrono::ceil<std::chrono::milliseconds>(next->time_since_epoch()));
  // Times are rounded up, so 12.3 and 12.9 ms both wake at 13 and nothing goes early. A timer
  // already set for that moment or before is left alone, since sendDue() arms the next one itself.
  if (m_timerDue && *m_timerDue <= *next) return;
  m_timerDue = next;
  m_timer.expires_at(*next);
  m_timer.async_wait([self = shared_from_this()](const asio::error_code& ec) {
    // Setting an earlier time aborts the old wait. That handler must leave m_timerDue alone, as it
    // now describes the new wait.
    if (ec == asio::error::operation_aborted || self->m_closed) return;
    self->m_timerDue.reset();
    self->sendDue();
  });
}

void SimSession::sendDue() {
  const auto now = Clock::now();
  for (auto* queue : {&m_enroute, &m_final}) {
    while (!queue->empty() && queue->front().Due <= now) {
      smpp::Pdu& pdu = queue->front().Pdu;
      // The sequence number is given at sending, so a receipt sent again after a drop gets one
      // from the new session's own series.
      pdu.Sequence = m_sequence.Next();
      send(pdu);
      ++m_sim.m_counters.Receipts;
      // Kept until its deliver_sm_resp arrives, so that Drop() can store it again. It is moved out
      // of the queue before pop_front() destroys the entry.
      m_unanswered.emplace(pdu.Sequence, std::move(queue->front()));
      queue->pop_front();
    }
  }
  // Answers after the receipts due at the same time: with
  // --receipt-before-response a receipt must overtake its answer.
  while (!m_responses.empty() && m_responses.begin()->first <= now) {
    send(m_responses.begin()->second);
    m_responses.erase(m_responses.begin());
  }
  flush();
  armTimer();
}

}  // namespace smsc_sim
