#pragma once

// A scenario: a small timeline of faults and traffic the simulator plays,
// read from a JSON file. Steps happen a time after the first bind or once a
// number of messages has been accepted, so a run can be repeated.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace smsc_sim {

struct ScenarioStep {
  enum class Action {
    Drop,      // every link drops
    Throttle,  // every submit_sm refused with the throttling status, For long
    Silence,   // no submit_sm_resp or enquire_link_resp until For has passed
    HalfOpen,  // the sessions bound now stop reading and keep the connection
    Incoming,  // an incoming message for the first account
    Alert,     // an alert_notification to every session that receives
    Pdu,       // octets as they are, to every session that receives
    Set,       // simulator flags change, as on the command line
  };
  Action What = Action::Drop;
  std::optional<std::uint32_t> AtMs;           // after the first bind
  std::optional<std::uint64_t> AfterMessages;  // once this many were accepted
  std::uint32_t ForMs = 0;                     // Throttle, Silence
  std::vector<std::string> Flags;              // Set
  std::string Line;                            // Incoming: "FROM TO TEXT"; Alert: the phone
  bool Ucs2 = false;                           // Incoming: sent as UCS-2
  std::string Split;                           // Incoming: udh8, udh16, sar or payload
  std::optional<std::uint8_t> Status;          // Alert: its ms_availability_status
  std::vector<std::uint8_t> Octets;            // Pdu: a whole PDU; its sequence number is given
};

struct Scenario {
  std::vector<std::string> Flags;  // applied before the first step
  std::vector<ScenarioStep> Steps;
};

// Reads and checks a scenario; throws EUsage saying which step is wrong.
Scenario LoadScenario(const std::string& path);
Scenario ParseScenario(const std::string& json, const std::string& name);

// Flags a scenario may not set: where to listen, who may bind, TLS, files.
bool ScenarioMaySet(const std::string& flag);

}  // namespace smsc_sim
