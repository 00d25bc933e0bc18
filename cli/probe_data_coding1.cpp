#include "cli/probe_data_coding1.h"

#include <algorithm>
#include <optional>

#include "transport/smpp/message_coding.h"

namespace talvo::cli {
namespace {

enum class Meaning { Ascii, Gsm7 };

// The octets of a text, its user data header left out.
std::string_view octetsOf(const smpp::Pdu& pdu) {
  std::string_view octets = pdu.ShortMessage;
  if (const smpp::Tlv* payload = octets.empty() ? pdu.FindTlv(smpp::kTagMessagePayload) : nullptr)
    octets = payload->Value;
  if ((pdu.EsmClass & smpp::kEsmUdhi) && !octets.empty()) {
    const std::size_t header = static_cast<unsigned char>(octets[0]) + 1u;
    octets.remove_prefix(std::min(header, octets.size()));
  }
  return octets;
}

// An octet below 0x20 (but a line break) is a control in IA5, which no text
// carries, and a character in GSM 7-bit: '@' 0x00, '£' 0x01, '$' 0x02, '_'
// 0x11, the escape 0x1B of '{', '}' and '€'.
bool hasGsmCode(std::string_view octets) {
  return std::any_of(octets.begin(), octets.end(), [](char c) {
    const auto octet = static_cast<unsigned char>(c);
    return octet < 0x20 && octet != '\n' && octet != '\r';
  });
}

// What one PDU of data_coding 1 tells: its text read both ways, a text the
// probe sent found in one reading only; else GSM codes among its octets.
std::optional<Meaning> toldBy(const smpp::Pdu& pdu, const std::vector<std::u16string>& sent) {
  const std::string_view octets = octetsOf(pdu);
  smpp::CodingSettings ascii, gsm;
  gsm.DataCoding1 = smpp::DefaultAlphabet::Gsm7;
  const std::u16string asAscii = smpp::DecodeIncoming(octets, smpp::kCodingIa5, false, ascii).Text;
  const std::u16string asGsm = smpp::DecodeIncoming(octets, smpp::kCodingIa5, false, gsm).Text;
  if (asAscii == asGsm) return std::nullopt;
  for (const std::u16string& text : sent) {
    const bool inGsm = asGsm.find(text) != std::u16string::npos;
    const bool inAscii = asAscii.find(text) != std::u16string::npos;
    if (inGsm != inAscii) return inGsm ? Meaning::Gsm7 : Meaning::Ascii;
  }
  if (hasGsmCode(octets)) return Meaning::Gsm7;
  return std::nullopt;
}

}  // namespace

void LearnDataCoding1(const std::vector<smpp::Pdu>& incoming,
                      const std::vector<HeardReceipt>& receipts,
                      const std::vector<std::u16string>& sent, ProbeReport& report) {
  std::vector<const smpp::Pdu*> seen;
  for (const smpp::Pdu& pdu : incoming) seen.push_back(&pdu);
  for (const HeardReceipt& receipt : receipts) seen.push_back(&receipt.Pdu);
  std::erase_if(seen, [](const smpp::Pdu* pdu) { return pdu->DataCoding != smpp::kCodingIa5; });
  if (seen.empty()) {
    report.NotLearnt("what data_coding 1 means: nothing came with data_coding 1");
    return;
  }
  const smpp::Pdu* told[2] = {nullptr, nullptr};  // the first that told each meaning
  for (const smpp::Pdu* pdu : seen) {
    const auto meaning = toldBy(*pdu, sent);
    if (meaning && !told[static_cast<int>(*meaning)]) told[static_cast<int>(*meaning)] = pdu;
  }
  const smpp::Pdu* ascii = told[static_cast<int>(Meaning::Ascii)];
  const smpp::Pdu* gsm = told[static_cast<int>(Meaning::Gsm7)];
  const std::string count = std::to_string(seen.size());
  if (ascii && gsm) {
    report.Learnt("coding",
                  "data_coding 1 came both ways: as GSM 7-bit codes in one message, as ASCII in "
                  "another",
                  {Evidence(*gsm), Evidence(*ascii)});
    report.NotLearnt("what data_coding 1 means: the engine wrote it both ways");
  } else if (gsm) {
    report.Learnt("coding",
                  "data_coding 1 is GSM 7-bit here, a code an octet: what came with it reads "
                  "only as GSM codes",
                  {Evidence(*gsm)});
    report.Set("data_coding_1", "gsm7", "data_coding 1 carries GSM 7-bit codes, one an octet");
  } else if (ascii) {
    report.Learnt("coding",
                  "data_coding 1 is ASCII here, as SMPP has it: a text sent came back in it "
                  "read as ASCII, not as GSM codes",
                  {Evidence(*ascii)});
    report.Set("data_coding_1", "ascii", "data_coding 1 is IA5 (ASCII), as SMPP has it");
  } else {
    report.NotLearnt("what data_coding 1 means: " + count +
                     (seen.size() == 1 ? " message" : " messages") +
                     " came with data_coding 1, and nothing in their octets told ASCII from "
                     "GSM 7-bit");
  }
}

}  // namespace talvo::cli
