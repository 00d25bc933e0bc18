#pragma once

// Files talvo-sms writes that hold what others should not read. Whether a
// file that holds or steers a secret is kept as it should be is the
// settings reader's to say (WhyOthersMayRead, WhyOthersMayChange in
// component/connection_defaults.h), so that the window and talvo-sms judge
// it alike.

#include <string>

namespace talvo::cli {

// Writes text to path, replacing what it held; a file it creates is
// readable by its owner alone, as traces are (a report names the account,
// the recipient and the text). False when it could not be written.
bool WritePrivateFile(const std::string& path, const std::string& text);

}  // namespace talvo::cli
