#pragma once

// One message of the probe, made into submit_sm PDUs as the client makes
// them; the messages the probe's script sends, each trying one thing; and,
// after throttling, the parts that go again.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "cli/probe_transcript.h"
#include "transport/smpp/message_coding.h"
#include "transport/smpp/session_settings.h"
#include "transport/smpp/smpp_pdu.h"

namespace talvo::cli {

struct ProbeMessage {
  std::string Name;  // what it tries; the learning steps know messages by it
  std::u16string Text;
  bool Ucs2 = false;
  smpp::LongMessages Long = smpp::LongMessages::Udh8;
  smpp::ReceiptRequest Receipts = smpp::ReceiptRequest::Final;
  // The text goes in data_coding 3, said outright, whatever it holds.
  bool Latin1 = false;
};

// The PDUs of message to `to`, one a part (their sequence numbers still to
// be written), or why the client would not send it. reference: the
// concatenation reference of a split message. submit: the user's settings,
// of which the addressing, service type and validity are kept; the coding
// and the receipts asked for are the message's.
std::variant<std::vector<smpp::Pdu>, std::string> ProbePdus(
    const ProbeMessage& message, const std::string& to, std::uint16_t reference,
    const smpp::SubmitSettings& submit = {});

// The names of the script's messages, as the learning steps ask for them.
inline constexpr char kUcs2Message[] = "UCS-2";
inline constexpr char kLatin1Message[] = "Latin-1";
inline constexpr char kUdh8Message[] = "long, udh8";
inline constexpr char kSarMessage[] = "long, sar";
inline constexpr char kPayloadMessage[] = "long, payload";
// In the Latin-1 message's text: its echo is known by it, whatever alphabet
// the engine writes it back in.
inline constexpr char16_t kLatin1Marker[] = u"probe 4";

// The script, in the order sent.
const std::vector<ProbeMessage>& ProbeScript();

// A message of the pace step: short, asking no receipt.
ProbeMessage PaceMessage(std::string name);

// Takes the throttling answers out of message: the parts they answered go
// again (an answer to a sequence no longer the part's is dropped with the
// rest), and the first of them shows where throttling started.
struct ThrottledParts {
  std::vector<std::size_t> Parts;
  std::optional<smpp::Pdu> First;
};
ThrottledParts TakeThrottled(SentMessage& message);

}  // namespace talvo::cli
