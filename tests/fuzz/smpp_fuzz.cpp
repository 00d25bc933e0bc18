// Fuzz target for what the transport reads from an SMSC: the PDU decoder fed
// in pieces, the receipt parser, and the incoming text decoder. Anything may
// come in; the decoder only ever answers need-more, a PDU, recoverable or
// fatal, and a decoded PDU encodes back to a PDU that decodes the same.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <span>
#include <string_view>

#include "transport/smpp/message_coding.h"
#include "transport/smpp/receipt.h"
#include "transport/smpp/smpp_pdu.h"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::span<const std::uint8_t> bytes(data, size);
  const std::string_view text(reinterpret_cast<const char*>(data), size);

  smpp::Decoder decoder;
  // In two pieces, cut where the first byte says, as a socket might.
  const std::size_t cut = size ? data[0] % (size + 1) : 0;
  decoder.Feed(bytes.subspan(0, cut));
  for (int round = 0; round < 2; ++round) {
    for (;;) {
      const smpp::DecodeResult r = decoder.Next();
      if (r.Status == smpp::DecodeStatus::NeedMore || r.Status == smpp::DecodeStatus::Fatal) break;
      if (r.Status == smpp::DecodeStatus::Complete) {
        const auto again = smpp::DecodeOne(smpp::Encode(r.Pdu));
        check(again.Status == smpp::DecodeStatus::Complete);
        check(smpp::Describe(again.Pdu) == smpp::Describe(r.Pdu));
        if (r.Pdu.CommandId == smpp::kDeliverSm) {
          smpp::ParseReceipt(r.Pdu);
          smpp::DecodeIncoming(r.Pdu.ShortMessage, r.Pdu.DataCoding,
                               (r.Pdu.EsmClass & smpp::kEsmUdhi) != 0);
        }
      }
    }
    decoder.Feed(bytes.subspan(cut));
  }

  smpp::ParseReceiptText(text);
  for (const std::uint8_t coding : {0, 3, 8, 0xF4}) {
    smpp::DecodeIncoming(text, coding, true);
    smpp::DecodeIncoming(text, coding, false);
  }
  return 0;
}
