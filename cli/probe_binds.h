#pragma once

// The probe's first step: which binds the engine takes, each tried on a
// connection of its own, and how it answers them; then which links the rest
// of the probe runs on.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/probe_report.h"
#include "cli/raw_link.h"
#include "component/connection_defaults.h"
#include "transport/smpp/session_settings.h"
#include "transport/smpp/smpp_pdu.h"
#include "transport/smpp/smpp_status.h"

namespace talvo::cli {

// How long the probe waits for an answer to any request of its own.
inline constexpr std::chrono::seconds kAnswerWait{5};

// True once the user has asked the probe to stop.
using StopAsked = std::function<bool()>;

// What the probe connects with: the engine and the account, and of the
// transport's settings (the settings file, TALVO_SMPP_OPTIONS, --set) TLS,
// the bind's system_type and how submissions are addressed.
struct ProbeTarget {
  TConnectionDefaults Login;
  smpp::TlsSettings Tls;
  std::string SystemType;
  smpp::SubmitSettings Submit;
  std::chrono::milliseconds ConnectTimeout{10'000};  // the TLS handshake's, as the library's
};

struct BindResult {
  std::uint32_t Asked = 0;  // kBindTransceiver, kBindTransmitter or kBindReceiver
  bool Connected = false;
  std::string NoConnection;         // why, when not connected
  bool TakenBefore = false;         // an earlier connection was taken
  std::optional<smpp::Pdu> Answer;  // nothing: none came in time
  std::string Evidence;

  bool Accepted() const { return Answer && Answer->CommandStatus == smpp::ESME_ROK; }
};

// Binds link as command asks, with the target's user, password and
// system_type: the answer, if one came within kAnswerWait. What else the
// engine sends meanwhile is passed over.
std::optional<smpp::Pdu> Bind(RawLink& link, std::uint32_t command, const ProbeTarget& target,
                              const StopAsked& stop);

// How long a refused connection is tried again, once an earlier one was
// taken: an engine that takes one connection at a time refuses the next
// until it has seen the last one close.
inline constexpr std::chrono::seconds kRefusedRetry{3};

// One bind on a connection of its own, unbound again when it was taken.
// takenBefore: an earlier connection was taken, so that a refused one is
// tried again for kRefusedRetry.
BindResult TryBind(const ProbeTarget& target, std::uint32_t command, const StopAsked& stop,
                   bool takenBefore = false);

// A link bound as command asks, or why none could be had.
struct BoundLink {
  std::optional<RawLink> Link;
  bool Connected = false;
  std::string Why;  // without a link: no connection and why, no answer, or the refusal
};
BoundLink OpenBound(const ProbeTarget& target, std::uint32_t command, const StopAsked& stop,
                    bool takenBefore = false);

// The binds the probe tries, in the order it tries them.
inline constexpr std::uint32_t kProbedBinds[] = {smpp::kBindTransceiver, smpp::kBindTransmitter,
                                                 smpp::kBindReceiver};

bool Accepted(const std::vector<BindResult>& binds, std::uint32_t command);

// Which binds the probe's links take: a transceiver, else a transmitter
// (and a receiver beside it when the engine takes one). Nothing to send on
// when neither is taken.
struct LinkPlan {
  std::optional<std::uint32_t> Main;
  std::optional<std::uint32_t> Receiver;
};
LinkPlan PlanLinks(const std::vector<BindResult>& binds);

// What the answers say, and the bind setting that fits. receiverRefused:
// why the receiver's connection beside the transmitter's could not be had,
// when it could not.
void LearnBinds(const std::vector<BindResult>& binds, ProbeReport& report,
                const std::string& receiverRefused = {});

}  // namespace talvo::cli
