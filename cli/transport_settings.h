#pragma once

// The transport's settings as the library will read them, for the commands
// that must know what it will do (whether receipts will come at all).

#include <string>

#include "transport/smpp/session_settings.h"

namespace talvo::cli {

// The settings the commands would connect with: the settings file's
// [transport] section, then TALVO_SMPP_OPTIONS (where --set puts its
// values). Every problem of them (a line of the file, a TALVO_* variable,
// --set values that contradict each other), each naming its file and line
// or its variable, throws std::runtime_error listing them all, so that a
// command stops (exit 1) before it connects rather than connecting with
// settings other than the user's.
smpp::SessionSettings CheckedSettings();

// Why no receipt will come for what is sent, or empty when receipts will:
// none are asked for, or the bind receives nothing.
std::string WhyNoReceipts(const smpp::SessionSettings& settings);

}  // namespace talvo::cli
