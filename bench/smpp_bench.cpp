// The SMPP codec's throughput: encoding and decoding the PDUs of the hot
// path, and choosing and splitting a message's coding.

#include <benchmark/benchmark.h>

#include "transport/smpp/message_coding.h"
#include "transport/smpp/smpp_pdu.h"

namespace {

smpp::Pdu submitSm() {
  smpp::Pdu p;
  p.CommandId = smpp::kSubmitSm;
  p.Sequence = 12345;
  p.SourceAddrTon = 1;
  p.SourceAddrNpi = 1;
  p.SourceAddr = "10000000001";
  p.DestAddrTon = 1;
  p.DestAddrNpi = 1;
  p.DestinationAddr = "4917012345678";
  p.RegisteredDelivery = 1;
  p.ShortMessage = "Your verification code is 482913. It expires in 10 minutes.";
  return p;
}

void BM_EncodeSubmitSm(benchmark::State& state) {
  const smpp::Pdu pdu = submitSm();
  std::vector<std::uint8_t> out;
  // Together with clear(), which keeps the capacity, this takes allocation out of the measurement
  // as long as the PDU fits in 512 octets.
  out.reserve(512);
  for (auto _ : state) {
    // Encode appends, as the stream in the next benchmark relies on; without this the buffer would
    // grow with every pass and the byte count below would be wrong.
    out.clear();
    smpp::Encode(pdu, out);
    benchmark::DoNotOptimize(out.data());
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * out.size()));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodeSubmitSm);

void BM_DecodeSubmitSmStream(benchmark::State& state) {
  std::vector<std::uint8_t> stream;
  for (int i = 0; i < 100; ++i) smpp::Encode(submitSm(), stream);
  for (auto _ : state) {
    // A new decoder for each pass, so no state carries over. It gets the 100 PDUs in one piece, so
    // PDUs split across reads are not part of this rate.
    smpp::Decoder d;
    d.Feed(stream);
    int n = 0;
    for (auto r = d.Next(); r.Status == smpp::DecodeStatus::Complete; r = d.Next()) ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * stream.size()));
  state.SetItemsProcessed(state.iterations() * 100);
}
BENCHMARK(BM_DecodeSubmitSmStream);

void BM_EncodePlainText(benchmark::State& state) {
  const std::u16string text = u"Your verification code is 482913. It expires in 10 minutes.";
  // The text has 59 characters, 118 octets even at two each, so it fits one short message and the
  // rate says little about long texts.
  for (auto _ : state) benchmark::DoNotOptimize(smpp::EncodePlainText(text, 1));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_EncodePlainText);

}  // namespace
