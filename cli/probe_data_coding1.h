#pragma once

// What data_coding 1 means at the engine, in what it sends: IA5 (ASCII), as
// SMPP has it, or GSM 7-bit codes one an octet, as the SMSCs of GSM core
// networks write it. Only octets that read differently the two ways count.

#include <string>
#include <vector>

#include "cli/probe_report.h"
#include "cli/probe_transcript.h"
#include "transport/smpp/smpp_pdu.h"

namespace talvo::cli {

// incoming: the messages that were no receipts; sent: the texts the probe
// sent, which an echo is known by.
void LearnDataCoding1(const std::vector<smpp::Pdu>& incoming,
                      const std::vector<HeardReceipt>& receipts,
                      const std::vector<std::u16string>& sent, ProbeReport& report);

}  // namespace talvo::cli
