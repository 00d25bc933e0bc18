#pragma once

// The JSON objects that listen --json and send --json write, one a line,
// each with the time it was made ("at", ISO 8601 UTC to the millisecond).

#include <cstdint>
#include <string>

#include "cli/outcome.h"
#include "transport/smpp/receipt.h"

namespace talvo::cli {

// The word a receipt object gives an outcome; null for one no receipt tells.
const char* OutcomeWord(Outcome outcome);
// {"type":"message",...}: an incoming message.
std::string MessageObject(const std::u16string& from, const std::u16string& to,
                          const std::u16string& text, const std::u16string& coding);
// {"type":"receipt",...,"outcome":"transmitted|delivered|undeliverable",
// "status":...}: status is the receipt's reason when it gave one, else
// ENROUTE, DELIVRD or UNDELIV. Empty for an outcome no receipt tells.
std::string ReceiptObject(const std::string& smsId, Outcome outcome, const std::string& reason);
// A receipt no message of this program awaits (the transport tells it when
// it binds as a receiver, or has sent nothing): {"type":"receipt",
// "sms_id":null,"message_id":...,"outcome":"transmitted|delivered|
// undeliverable|unknown","status":...,"state":...,"error":...,"done":...},
// and the plain line listen prints for it.
std::string UnawaitedReceiptObject(const smpp::Receipt& receipt);
std::string UnawaitedReceiptLine(const smpp::Receipt& receipt);
// {"type":"driver_event","text":...}
std::string DriverEventObject(const std::string& text);
// {"type":"error","code":...,"text":...}
std::string ErrorObject(std::int32_t code, const std::string& text);
// {"type":TYPE,"sms_id":...}, with "reason" when there is one: created,
// accepted, refused.
std::string MessageEventObject(const char* type, const std::string& smsId,
                               const std::string& reason = {});

}  // namespace talvo::cli
