#include "cli/outgoing_checks.h"

#include <algorithm>

#include "cli/arguments.h"

namespace talvo::cli {

void CheckRecipient(const std::u16string& to) {
  const bool blank =
      std::all_of(to.begin(), to.end(), [](char16_t c) { return c == u' ' || c == u'\t'; });
  if (blank) throw EUsage("the recipient is empty: nothing was sent");
}

Inspection PlanText(const std::u16string& text, LineBreaks breaks,
                    const smpp::CodingSettings& coding) {
  auto planned = InspectText(AsSent(text, breaks), breaks, coding);
  if (!planned) {
    throw EUsage(coding.Long == smpp::LongMessages::Payload
                     ? "the text is too long to send: more than 65535 octets in one "
                       "message_payload; nothing was sent"
                     : "the text is too long to send: more than " +
                           std::to_string(smpp::kMaxParts) + " parts; nothing was sent");
  }
  return std::move(*planned);
}

}  // namespace talvo::cli
