#pragma once

// How the engine's receipts name messages (by the answer's id as given, in
// the other base, or by ids no answer gave), where they say it (text, TLVs),
// one per split message or one a part, whether they come before the answers
// and whether intermediate ones come.

#include <chrono>
#include <cstddef>
#include <vector>

#include "cli/probe_report.h"
#include "cli/probe_transcript.h"

namespace talvo::cli {

// How long the probe waits for the receipts once its messages are sent.
inline constexpr std::chrono::seconds kReceiptWait{15};

// Receipts with a final state (delivered or failed for good).
std::size_t FinalReceipts(const std::vector<HeardReceipt>& receipts);
// Messages that asked for a receipt.
std::size_t ReceiptsAwaited(const std::vector<SentMessage>& sent);

// splitMessage: the name of the message sent in parts with a concatenation
// header, whose receipts tell one per message from one per part.
void LearnReceipts(const std::vector<SentMessage>& sent, const std::vector<HeardReceipt>& receipts,
                   const std::string& splitMessage, ProbeReport& report);

}  // namespace talvo::cli
