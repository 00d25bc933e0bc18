#pragma once

// What a session asks of the connection under it and tells its owner, and
// the login it binds with.

#include <cstdint>
#include <span>
#include <string>

#include "transport/smpp/receipt_tracker.h"
#include "transport/smpp/session_events.h"

namespace smpp {

struct Login {
  std::string Host;
  std::int32_t Port = 0;
  std::string SystemId;
  std::string Password;
};

// What a session asks of the connection and tells its owner. Every call
// comes from inside a call into the session.
class SessionHost {
 public:
  // Start opening the connection of a link; answer with Session::Opened or
  // OpenFailed for that link.
  virtual void Open(const Login& login, std::size_t link) = 0;
  // Close the link's connection at once; no answer. lastWords (an answer to
  // the SMSC's unbind) are written first when the connection takes them at
  // once.
  virtual void Close(std::size_t link, std::span<const std::uint8_t> lastWords) = 0;

  virtual void OnConnection(ConnectionEvent event) = 0;
  // Every part of a message was accepted; messageIds are the SMSC's ids of
  // its parts, comma-separated.
  virtual void OnSubmitted(std::string smsId, std::string messageIds) = 0;
  // A message failed and will get no receipts.
  virtual void OnSubmitFailed(std::string smsId, std::string reason) = 0;
  virtual void OnIncoming(IncomingMessage message) = 0;
  virtual void OnReceipt(ReceiptReport report) = 0;
  // A receipt no message of this session can await, as it came (see
  // UnawaitedReceiptText); a host that shows none apart tells it as a warning.
  virtual void OnUnawaitedReceipt(Receipt receipt) { OnWarning(UnawaitedReceiptText(receipt)); }
  // Something the session gave up on, for the log.
  virtual void OnWarning(std::string text) = 0;
  // Something the owner must act on ("unknownError").
  virtual void OnError(std::string text) = 0;
  // The incoming message or receipt just given waits for the owner: call
  // Session::Handled(token) once it has been handled, and its deliver_sm is
  // answered then (ack=after_handling).
  virtual void OnAwaitingHandling(std::uint64_t token) = 0;
  // Every PDU's octets as they go out or come in, when the settings ask
  // for a trace.
  virtual void OnPdu(bool incoming, std::size_t link, std::span<const std::uint8_t> octets) {
    (void)incoming, (void)link, (void)octets;
  }

 protected:
  ~SessionHost() = default;
};

}  // namespace smpp
