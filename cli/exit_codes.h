#pragma once

// What talvo-sms exits with (listed in the README).

namespace talvo::cli {

inline constexpr int kExitOk = 0;
inline constexpr int kExitError = 1;          // bad settings, or something unexpected
inline constexpr int kExitUsage = 2;          // bad arguments
inline constexpr int kExitLoginRefused = 3;   // the engine refused the login
inline constexpr int kExitNoConnection = 4;   // no connection to the engine
inline constexpr int kExitRefused = 5;        // the message was refused
inline constexpr int kExitUndeliverable = 6;  // the message could not be delivered
inline constexpr int kExitTimeout = 7;        // the wanted outcome did not come in time
inline constexpr int kExitDiffer = 8;         // replay: the engine answered otherwise
inline constexpr int kExitUnknown = 9;        // no answer came: the engine may have the message
inline constexpr int kExitInterrupted = 130;  // Ctrl-C before the outcome

}  // namespace talvo::cli
