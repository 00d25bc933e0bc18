#include "cli/probe_message.h"

#include <algorithm>
#include <span>

#include "transport/smpp/smpp_status.h"
#include "transport/smpp/submission.h"

namespace talvo::cli {

std::variant<std::vector<smpp::Pdu>, std::string> ProbePdus(const ProbeMessage& message,
                                                            const std::string& to,
                                                            std::uint16_t reference,
                                                            const smpp::SubmitSettings& submit) {
  smpp::TextMessage text;
  text.SmsId = message.Name;
  text.Recipient = to;
  text.Text = message.Text;
  text.Ucs2 = message.Ucs2;
  smpp::SubmitSettings settings = submit;
  settings.Receipts = message.Receipts;
  settings.Coding = {};  // what the probe tries, whatever the settings say
  settings.Coding.Long = message.Long;
  auto prepared = smpp::PrepareSubmission(text, reference, settings);
  if (auto* refusal = std::get_if<std::string>(&prepared)) return std::move(*refusal);
  std::vector<smpp::Pdu> pdus;
  for (const std::string& part : std::get<smpp::OutgoingMessage>(prepared).Parts) {
    smpp::Pdu pdu =
        smpp::DecodeOne(std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()))
            .Pdu;
    if (message.Latin1) {
      pdu.DataCoding = smpp::kCodingLatin1;
      pdu.ShortMessage.clear();
      for (const char16_t c : message.Text) pdu.ShortMessage += static_cast<char>(c);
    }
    pdus.push_back(std::move(pdu));
  }
  return pdus;
}

const std::vector<ProbeMessage>& ProbeScript() {
  using smpp::LongMessages;
  using smpp::ReceiptRequest;
  // Each long text of a letter of its own, so that a piece that comes back
  // on its own is known by it.
  const auto longText = [](char16_t letter) { return std::u16string(170, letter); };
  static const std::vector<ProbeMessage> script = {
      {"gsm, final and intermediate receipts", u"Talvo probe 1", false, LongMessages::Udh8,
       ReceiptRequest::FinalAndIntermediate},
      // '@', '_' and '$' have other codes in GSM 7-bit than in ASCII: how
      // this comes back with data_coding 1, when it does, tells which that is.
      {"gsm, final receipt", u"Talvo probe 2 @_$"},
      {kUcs2Message, u"Talvo probe 3 \u20AC", true},
      // How this comes back, when it does, tells what data_coding 0 means to
      // the engine: '£' and 'é' are in both alphabets, under other codes.
      {kLatin1Message, u"Talvo probe 4 \u00A3\u00E9", false, LongMessages::Udh8,
       ReceiptRequest::Final, true},
      {kUdh8Message, u"udh8 " + longText(u'u'), false, LongMessages::Udh8},
      {kSarMessage, u"sar " + longText(u's'), false, LongMessages::Sar},
      {kPayloadMessage, u"payload " + longText(u'p'), false, LongMessages::Payload},
  };
  return script;
}

ProbeMessage PaceMessage(std::string name) {
  ProbeMessage message;
  message.Name = std::move(name);
  message.Text = u"Talvo probe: pace";
  message.Receipts = smpp::ReceiptRequest::None;
  return message;
}

ThrottledParts TakeThrottled(SentMessage& message) {
  ThrottledParts taken;
  for (std::size_t a = 0; a < message.Answers.size();) {
    const smpp::Pdu& answer = message.Answers[a];
    if (!smpp::IsThrottling(answer.CommandStatus)) {
      ++a;
      continue;
    }
    if (!taken.First) taken.First = answer;
    const auto part =
        std::find(message.Sequences.begin(), message.Sequences.end(), answer.Sequence);
    if (part != message.Sequences.end())
      taken.Parts.push_back(static_cast<std::size_t>(part - message.Sequences.begin()));
    message.Answers.erase(message.Answers.begin() + static_cast<std::ptrdiff_t>(a));
    message.AnsweredAt.erase(message.AnsweredAt.begin() + static_cast<std::ptrdiff_t>(a));
  }
  return taken;
}

}  // namespace talvo::cli
