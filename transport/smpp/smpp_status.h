#pragma once

#include <cstdint>
#include <string>

namespace smpp {

// command_status values this library acts on by name.
enum Status : std::uint32_t {
  ESME_ROK = 0x00000000,
  ESME_RINVMSGLEN = 0x00000001,
  ESME_RINVCMDLEN = 0x00000002,
  ESME_RINVCMDID = 0x00000003,
  ESME_RINVBNDSTS = 0x00000004,
  ESME_RALYBND = 0x00000005,
  ESME_RSYSERR = 0x00000008,
  ESME_RINVSRCADR = 0x0000000A,
  ESME_RINVDSTADR = 0x0000000B,
  ESME_RBINDFAIL = 0x0000000D,
  ESME_RINVPASWD = 0x0000000E,
  ESME_RINVSYSID = 0x0000000F,
  ESME_RMSGQFUL = 0x00000014,
  ESME_RTHROTTLED = 0x00000058,
  ESME_RQUERYFAIL = 0x00000067,
  // Not in 3.4's table: SMPP 5.0's, which engines also send for a
  // data_coding they do not take.
  ESME_RINVDCS = 0x00000104,
  ESME_RUNKNOWNERR = 0x000000FF,
};

// The engine has no room for this submission now: retried later, never a
// refusal.
inline bool IsThrottling(std::uint32_t status) {
  return status == ESME_RTHROTTLED || status == ESME_RMSGQFUL;
}

// A bind refused for the login itself, not for the moment.
inline bool IsLoginRefusal(std::uint32_t status) {
  return status == ESME_RINVPASWD || status == ESME_RINVSYSID || status == ESME_RBINDFAIL;
}

// A bind refused because the engine still holds a session (the one a lost
// link left behind) or has no room for another: it lets go in time.
inline bool IsSessionStillHeld(std::uint32_t status) {
  return status == ESME_RALYBND || IsThrottling(status);
}

// "ESME_RINVPASWD (0x0000000E)"; unknown values read "status 0x00000400".
std::string StatusText(std::uint32_t status);

}  // namespace smpp
