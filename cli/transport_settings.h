#pragma once

// The transport's settings as the library will read them, for the commands
// that must know what it will do (whether receipts will come at all).

#include <string>

#include "transport/smpp/session_settings.h"

namespace talvo::cli {

// The settings file's [transport] section, then TALVO_SMPP_OPTIONS (where
// --set puts its values). Lines that cannot be used are left out, as the
// library leaves them; a bad variable is the library's to report.
smpp::SessionSettings EffectiveTransportSettings();

// Every problem of the settings the commands would connect with (the
// settings file, the TALVO_* variables, --set), each naming its file and
// line or its variable; throws std::runtime_error listing them, so that a
// command stops (exit 1) before it connects rather than connecting with
// settings other than the user's.
void CheckSettings();

// Why no receipt will come for what is sent, or empty when receipts will:
// none are asked for, or the bind receives nothing.
std::string WhyNoReceipts(const smpp::SessionSettings& settings);

}  // namespace talvo::cli
