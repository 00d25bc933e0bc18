#pragma once

// One ESME's connection to the simulator, plain or over TLS: it reads and
// answers the client's PDUs, writes what is due for it, and bounds what
// waits to be written. Its receipts, incoming messages and delayed answers
// wait in its own queues under one timer. Every handler holds the session;
// once dropped, it ignores what its operations still bring.

#include <asio.hpp>

#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "transport/io/link_stream.h"
#include "transport/smpp/sequence_counter.h"
#include "transport/smpp/smpp_pdu.h"

namespace smsc_sim {

using Clock = std::chrono::steady_clock;

// A deliver_sm due at a time; its sequence number is given when it is sent.
struct ScheduledPdu {
  Clock::time_point Due;
  smpp::Pdu Pdu;
};

class Simulator;

class SimSession : public std::enable_shared_from_this<SimSession> {
 public:
  // stream: accepted, and over TLS not yet shaken hands.
  SimSession(Simulator& simulator, std::unique_ptr<smpp::LinkStream> stream);
  void Start();
  void Drop();
  // Reads nothing more from now on; the connection stays open.
  void StopReading() { m_halfOpen = true; }
  // Bound for the account on a session that receives (rx or trx).
  bool Receives(const std::string& account) const;
  bool BoundTo(const std::string& account) const { return m_bound && m_account == account; }
  // A receipt or message for this session to send when due.
  void Deliver(ScheduledPdu pdu);
  // Sent at once when bound to receive, for the address it bound with.
  void Alert(smpp::Pdu alert);
  // A whole PDU as it is (one the codec may not know), sent at once when
  // bound to receive, with a sequence number of this session's.
  void SendOctets(std::vector<std::uint8_t> octets);

 private:
  using Scheduled = ScheduledPdu;

  // The connection's asynchronous steps; each does nothing once the session
  // is dropped.
  void onHandshake(const asio::error_code& ec);
  void onBindTimeout(const asio::error_code& ec);
  void onRead(const asio::error_code& ec, std::size_t n);
  void onStallCheck(const asio::error_code& ec);
  void onWritten(const asio::error_code& ec);
  void onPeerCheck(const asio::error_code& ec);
  void onTimer(const asio::error_code& ec);
  void onDueNow();

  void startRead();
  // Every whole PDU read so far, answered; false when the session ended on
  // one of them.
  bool handleRead();
  bool outputFull() const;
  void pauseReading();
  void resumeReading();
  void armStallTimer();
  void armBindTimer();
  void bound(const std::string& account);
  // What was sent and not answered, then what is queued: kept for the
  // account's next session.
  void keepForAccount();
  void flush();
  void checkPeerGone();
  void routeReceipt(Scheduled receipt, std::deque<Scheduled>& here);
  std::string receiptId(std::uint64_t id) const;
  void answerAt(Clock::time_point at, Clock::time_point now, smpp::Pdu resp);
  void echo(const smpp::Pdu& submit, Clock::time_point now);
  void handle(const smpp::Pdu& pdu);
  void answerBind(const smpp::Pdu& bind);
  void answerKeepAlive(const smpp::Pdu& enquire);
  void submit(const smpp::Pdu& pdu);
  bool takeBindToken(Clock::time_point now);  // for --max-rate-per-bind
  void answerQuery(const smpp::Pdu& pdu);
  void schedule(std::deque<Scheduled>& queue, Clock::time_point due, smpp::Pdu pdu);
  void armTimer();
  void sendDue();
  void send(const smpp::Pdu& pdu);

  Simulator& m_sim;
  const std::string m_number;  // the connection's number, for the record
  std::uint64_t m_submits = 0;
  double m_bindTokens = -1;  // --max-rate-per-bind's bucket; full at the first submit_sm
  Clock::time_point m_bindRefilled{};
  bool m_halfOpen = false;  // --half-open-after: reads nothing more
  std::unique_ptr<smpp::LinkStream> m_stream;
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
  smpp::Pdu m_bind;                                 // the bind taken, for its address
  std::map<std::uint32_t, Scheduled> m_unanswered;  // receipts sent, by sequence number
  smpp::SequenceCounter m_sequence;
  std::deque<Scheduled> m_enroute;
  std::deque<Scheduled> m_final;
  std::multimap<Clock::time_point, smpp::Pdu> m_responses;  // delayed submit_sm_resp
};

}  // namespace smsc_sim
