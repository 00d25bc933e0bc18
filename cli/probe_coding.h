#pragma once

// Which codings and ways of sending long texts the engine takes (by the
// answers to the script's messages), and what data_coding 0 means to it (by
// how the Latin-1 message came back, when it did).

#include <vector>

#include "cli/probe_report.h"
#include "cli/probe_transcript.h"
#include "transport/smpp/smpp_pdu.h"

namespace talvo::cli {

// incoming: the deliver_sm that were no receipts, in the order they came.
void LearnCoding(const std::vector<SentMessage>& sent, const std::vector<smpp::Pdu>& incoming,
                 ProbeReport& report);

}  // namespace talvo::cli
