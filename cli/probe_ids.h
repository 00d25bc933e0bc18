#pragma once

// What the answers' message ids look like (UUIDs, decimal, hex of which
// case, padded or not, how long) and whether the engine gives one id to
// several messages.

#include <vector>

#include "cli/probe_report.h"
#include "cli/probe_transcript.h"

namespace talvo::cli {

void LearnIds(const std::vector<SentMessage>& sent, ProbeReport& report);

}  // namespace talvo::cli
