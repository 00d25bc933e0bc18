#pragma once

// What the engine sends of its own beside deliver_sm: whether
// alert_notification comes, and whether incoming messages and receipts come
// as data_sm, the text in message_payload.

#include <vector>

#include "cli/probe_report.h"
#include "cli/probe_transcript.h"
#include "transport/smpp/smpp_pdu.h"

namespace talvo::cli {

// receives: whether anything could come to the probe's links at all.
void LearnEngineRequests(const std::vector<smpp::Pdu>& alerts,
                         const std::vector<smpp::Pdu>& incoming,
                         const std::vector<HeardReceipt>& receipts, bool receives,
                         ProbeReport& report);

}  // namespace talvo::cli
