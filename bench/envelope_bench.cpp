// Envelope text and message text codec throughput, in bytes per second.

#include <benchmark/benchmark.h>

#include "component/message_text_codec.h"
#include "component/unEnvelope.h"

namespace {

// One sample shared by the write, load and scan benchmarks, so their rates describe the same text.
// Subject repeats Message, so the long sentence is carried twice.
talvo::TEnvelope typicalEnvelope() {
  talvo::TEnvelope e("admin");
  e.Originator = "+10000000001";
  e.Recepient = "+4917012345678";
  e.Message = "Your verification code is 482913. It expires in 10 minutes. Don't share it!";
  e.Subject = e.Message;
  return e;
}

void BM_EnvelopeToXml(benchmark::State& state) {
  const talvo::TEnvelope e = typicalEnvelope();
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = e.ToXml();
    // Sizes are summed from the real output, since the length is known only once the text is
    // written.
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_EnvelopeToXml);

void BM_EnvelopeLoadFromXml(benchmark::State& state) {
  const std::string text = typicalEnvelope().ToXml();
  // Made once and reused, so from the second pass on the load goes into an envelope that is
  // already filled.
  talvo::TEnvelope e("admin");
  for (auto _ : state) {
    e.LoadFromXml(text);
    benchmark::DoNotOptimize(e.Message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_EnvelopeLoadFromXml);

// What the library writes for every receipt: short fields, no markup.
void BM_WriteReceiptEnvelope(benchmark::State& state) {
  // Filled outside the loop, so only the writing is timed.
  talvo::TEnvelopeView v;
  v.MessageType = "DELIVERYREPORT";
  v.Owner = "admin";
  v.Id = "4719283";
  v.CallbackId = "8812345";
  v.Status = "idle";
  v.Message = "0";
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string text = talvo::WriteEnvelope(v);
    bytes += text.size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(bytes));
}
BENCHMARK(BM_WriteReceiptEnvelope);

// What the library does with each envelope handed to it: the elements found,
// not loaded.
void BM_ScanEnvelope(benchmark::State& state) {
  const std::string text = typicalEnvelope().ToXml();
  for (auto _ : state) {
    talvo::TEnvelopeView v = talvo::ScanEnvelope(text);
    benchmark::DoNotOptimize(v.Message);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * text.size()));
}
BENCHMARK(BM_ScanEnvelope);

// Goes beyond ASCII, and with the dash and the euro sign beyond Latin-1, yet each character is a
// single UTF-16 unit.
const std::u16string kUnicodeText =
    u"Grüße aus Köln — das Paket kommt morgen zwischen 9 und 12 Uhr. Kosten: 4,50 €";

void BM_EncodeUCS2Hex(benchmark::State& state) {
  for (auto _ : state) {
    std::string hex = talvo::EncodeUCS2Hex(kUnicodeText);
    benchmark::DoNotOptimize(hex);
  }
  // Counts the input, two octets for each UTF-16 unit, not the hex digits produced. The decoding
  // benchmark below counts the characters of its encoded body, prefix included, so the two rates
  // have different bases.
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kUnicodeText.size() * 2));
}
BENCHMARK(BM_EncodeUCS2Hex);

void BM_DecodeMessageText(benchmark::State& state) {
  // Built before the loop, which keeps the cost of encoding out of the decoding time.
  const std::string body = "_UCS2_" + talvo::EncodeUCS2Hex(kUnicodeText);
  for (auto _ : state) {
    std::u16string text = talvo::DecodeMessageText(body);
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * body.size()));
}
BENCHMARK(BM_DecodeMessageText);

}  // namespace
