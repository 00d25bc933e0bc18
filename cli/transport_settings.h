#pragma once

// The transport's settings as the library will read them, for the commands
// that must know what it will do (whether receipts will come at all, how a
// text will go out).

#include <string>

#include "transport/io/library_settings.h"
#include "transport/smpp/session_settings.h"

namespace talvo::cli {

// What the library would read now: the settings file's [transport] section,
// then TALVO_SMPP_OPTIONS (where --set puts its values), with the lines it
// would ignore and the error that would stop its connect.
smpp::LoadedSettings TransportSettings();

// The same, for a command about to connect: every problem (a line of the
// file, a TALVO_* variable, --set values that contradict each other), each
// naming its file and line or its variable, throws std::runtime_error
// listing them all, so that a command stops (exit 1) before it connects
// rather than connecting with settings other than the user's.
smpp::LoadedSettings CheckedTransportSettings();
// Of those, the session's.
smpp::SessionSettings CheckedSettings();

// One --set value, checked as the library will check it; throws
// smpp::ESettingsError naming where.
void CheckTransportOption(const std::string& key, const std::string& value,
                          const std::string& where);

// Why no receipt will come for what is sent, or empty when receipts will:
// none are asked for, or the bind receives nothing.
std::string WhyNoReceipts(const smpp::SessionSettings& settings);

}  // namespace talvo::cli
