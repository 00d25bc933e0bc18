#pragma once

// What send and load refuse before they connect, as bad arguments: what the
// library would refuse at once (no recipient, a text too long to send), so
// that the user is told by the command, with exit code 2, rather than by a
// refusal after a login.

#include <string>

#include "cli/inspect_steps.h"
#include "cli/line_breaks.h"
#include "transport/smpp/message_coding.h"

namespace talvo::cli {

// Throws EUsage when to is no recipient.
void CheckRecipient(const std::u16string& to);

// How text (as typed; breaks says what becomes of its line breaks) goes out
// under coding; throws EUsage when it is too long to send.
Inspection PlanText(const std::u16string& text, LineBreaks breaks,
                    const smpp::CodingSettings& coding);

}  // namespace talvo::cli
