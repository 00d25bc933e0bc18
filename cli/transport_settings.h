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

// Why no receipt will come for what is sent, or empty when receipts will:
// none are asked for, or the bind receives nothing.
std::string WhyNoReceipts(const smpp::SessionSettings& settings);

}  // namespace talvo::cli
