#pragma once

// Whether a file that holds or steers a secret (the settings file, which
// names the engine the password goes to; a password file) is the user's
// alone: others who may change it may send the password elsewhere, others
// who may read it have it.

#include <string>

namespace talvo::cli {

// Why users other than the file's owner (the user running the program, or
// root) may change path: it is writable by its group or by others, it is
// owned by another user, or its folder lets others replace it (writable by
// them without the sticky bit, or owned by another user). Empty when none
// may, or when path cannot be looked at.
std::string WhyOthersMayChange(const std::string& path);

// Why every user may read path (readable by others); empty when they may
// not. A group the file is readable by is the owner's choice.
std::string WhyOthersMayRead(const std::string& path);

// Writes text to path, replacing what it held; a file it creates is
// readable by its owner alone, as traces are (a report names the account,
// the recipient and the text). False when it could not be written.
bool WritePrivateFile(const std::string& path, const std::string& text);

}  // namespace talvo::cli
