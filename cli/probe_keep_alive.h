#pragma once

// How the engine keeps the link alive: whether it answers our enquire_link,
// how often it sends its own, and whether it closed the link during the
// probe.

#include "cli/probe_report.h"
#include "cli/probe_transcript.h"
#include "transport/smpp/clock.h"

namespace talvo::cli {

// lasted: how long the probe ran.
void LearnKeepAlive(const KeepAliveSeen& seen, smpp::Clock::duration lasted, ProbeReport& report);

}  // namespace talvo::cli
