#pragma once

// Whether the engine answers query_sm, asked after a message the probe
// sent, and with the message's state: only then is a late receipt worth
// asking after (receipt_query_after_ms).

#include <optional>
#include <vector>

#include "cli/probe_report.h"
#include "cli/probe_transcript.h"
#include "transport/smpp/smpp_pdu.h"

namespace talvo::cli {

// The query_sm for the first message the engine took with an id, from the
// address it was sent from; none when none was.
std::optional<smpp::Pdu> QueryToAsk(const std::vector<SentMessage>& sent);

void LearnQuery(const std::vector<QueryAsked>& queries, ProbeReport& report);

}  // namespace talvo::cli
