#pragma once

// One SMPP 3.4 transceiver session, as a state machine that does no I/O:
// it is told what happened (a request, bytes received, the connection opened
// or lost, time passing) and answers through its host (open or close the
// connection, notifications) and its output buffer (bytes to write).
// Sequence numbers, window, timers and the receipt map belong to it; the
// clock is whatever time the caller passes in.

#include <cstdint>
#include <deque>
#include <map>
#include <optional>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "transport/receipt_tracker.h"
#include "transport/session_settings.h"
#include "transport/smpp_pdu.h"

namespace smpp {

struct Login {
  std::string Host;
  std::int32_t Port = 0;
  std::string SystemId;
  std::string Password;
};

// A message ready for submission: its SMS id and one encoded submit_sm per
// part. The session writes its own sequence number into each when it sends
// it; encoded parts are a fraction of the size of PDU records while they
// wait for the window.
struct OutgoingMessage {
  std::string SmsId;
  std::vector<std::string> Parts;
};

class SessionHost {
 public:
  // Start opening a TCP connection; answer with Session::Opened or OpenFailed.
  virtual void Open(const Login& login) = 0;
  // Close the connection at once; no answer.
  virtual void Close() = 0;
  // A notification for the driver's owner: info type and data.
  virtual void Notify(std::string_view type, std::string data) = 0;

 protected:
  ~SessionHost() = default;
};

class Session {
 public:
  enum class State { Offline, Opening, Binding, Online, Unbinding, WaitingToReconnect };

  Session(SessionSettings settings, SessionHost& host, std::uint64_t seed);

  // Requests.
  void SetLogin(Login login) { m_login = std::move(login); }
  void Connect(Clock::time_point now);
  void Disconnect(Clock::time_point now);
  void Submit(OutgoingMessage message, Clock::time_point now);

  // What the connection did.
  void Opened(Clock::time_point now);
  void OpenFailed(const std::string& reason, Clock::time_point now);
  void Received(std::span<const std::uint8_t> bytes, Clock::time_point now);
  void Lost(const std::string& reason, Clock::time_point now);

  // Time passed: acts on every deadline at or before now.
  void Tick(Clock::time_point now);
  std::optional<Clock::time_point> NextDeadline() const;

  // Bytes to write, in order; the host takes them (swap) and writes them.
  std::vector<std::uint8_t>& Output() { return m_output; }

  State CurrentState() const { return m_state; }
  std::size_t Outstanding() const { return m_outstanding.size(); }
  std::size_t Queued() const { return m_sendQueue.size(); }
  const ReceiptTracker& Receipts() const { return m_receipts; }

 private:
  enum class Request { Bind, Submit, EnquireLink, Unbind };
  struct Pending {
    Request Kind;
    std::uint64_t Message = 0;
    std::size_t Part = 0;
    Clock::time_point Deadline;
  };
  struct MessageState {
    std::string SmsId;
    std::vector<std::string> Parts;
    std::size_t Answered = 0;
    std::size_t Unsent = 0;
    std::string MessageIds;
    bool Failed = false;
    std::uint32_t Tracker = 0;
  };
  struct PartialIncoming {
    std::vector<std::optional<std::u16string>> Parts;
    std::size_t Have = 0;
    Pdu First;
    Clock::time_point Deadline;
  };

  std::uint32_t nextSequence();
  void send(Pdu& pdu);
  void sendRequest(Pdu& pdu, Request kind, Clock::time_point now);
  void sendPart(std::string& encoded, std::uint64_t message, std::size_t part,
                Clock::time_point now);
  void track(std::uint32_t sequence, Request kind, Clock::time_point now, std::uint64_t message,
             std::size_t part);
  void pump(Clock::time_point now);
  void probeAnswered(std::uint32_t sequence, bool throttled);

  void startAttempt(Clock::time_point now);
  void failAttempt(const char* type, const std::string& reason, Clock::time_point now);
  void linkDown(const std::string& reason, Clock::time_point now);
  void scheduleReconnect(Clock::time_point now);
  void finishDisconnect();
  void failAll(const std::string& reason);
  void failMessage(std::uint64_t key, const std::string& reason);

  void handle(const Pdu& pdu, Clock::time_point now);
  void handleSubmitResp(const Pdu& pdu, const Pending& pending, Clock::time_point now);
  void handleDeliver(const Pdu& pdu, Clock::time_point now);
  void reportIncoming(const Pdu& pdu, const std::u16string& text);
  void reportReceipts();
  void expireIncoming(Clock::time_point now, bool all);
  void housekeeping(Clock::time_point now);
  std::string where() const;

  SessionSettings m_settings;
  SessionHost& m_host;
  std::mt19937_64 m_rng;
  Login m_login;
  State m_state = State::Offline;
  bool m_reconnecting = false;
  int m_attempt = 0;
  Clock::time_point m_stateDeadline{};
  std::uint32_t m_sequence = 0;
  std::vector<std::uint8_t> m_output;
  Decoder m_decoder;

  Clock::time_point m_lastReceived{};
  std::optional<Clock::time_point> m_enquireDeadline;

  std::unordered_map<std::uint32_t, Pending> m_outstanding;
  std::deque<std::pair<Clock::time_point, std::uint32_t>> m_responseDeadlines;
  std::size_t m_windowUsed = 0;  // outstanding submit_sm

  std::unordered_map<std::uint64_t, MessageState> m_messages;
  std::uint64_t m_nextMessage = 1;
  std::deque<std::pair<std::uint64_t, std::size_t>> m_sendQueue;  // message, part
  std::optional<Clock::time_point> m_throttledUntil;
  std::chrono::milliseconds m_throttlePause;
  bool m_recovering = false;             // sending one probe at a time
  std::optional<std::uint32_t> m_probe;  // its sequence number

  ReceiptTracker m_receipts;
  std::vector<ReceiptReport> m_reports;
  std::map<std::string, PartialIncoming> m_incoming;
  Clock::time_point m_nextHousekeeping{};
};

}  // namespace smpp
