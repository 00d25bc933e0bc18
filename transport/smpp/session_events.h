#pragma once

// What a session tells its host, in the protocol's own terms: how the
// connection fares, what became of each message, and what arrived.

#include <string>

namespace smpp {

struct ConnectionEvent {
  enum class Kind {
    Connecting,    // a connection attempt starts
    Online,        // bound
    Offline,       // an attempt failed, or the session ended
    LinkDown,      // an established session was lost; reconnecting follows
    LoginRefused,  // the SMSC refused the bind for the login
    NoResponse,    // no TCP connection, no bind answer or no keep-alive answer in time
    Failed,        // any other failure
  };
  Kind What;
  std::string Reason;  // plain English; empty for Connecting, Online and Offline
  bool operator==(const ConnectionEvent&) const = default;
};

// A short message from the SMSC that is not a receipt, its parts joined.
struct IncomingMessage {
  std::string Originator;  // as a person writes it: "+" before an international number
  std::string Recipient;
  // A part that never came shows as "[part 2 of 3 missing]" in its place.
  std::u16string Text;
  // Which parts came of a split message that never came whole ("parts 1
  // and 3 of 3"); empty when whole.
  std::string Incomplete = {};
  bool operator==(const IncomingMessage&) const = default;
};

}  // namespace smpp
