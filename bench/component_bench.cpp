// The component's own cost, with the transport replaced by the recording
// fake: the whole send path (SendSMS to the library's answer) and one
// incoming-message notification, in messages per second.

#include <benchmark/benchmark.h>

#include "component/TalvoSMSServer.h"
#include "component/unEnvelope.h"
#include "tests/fakes/fake_talvoclient.h"

namespace {

void BM_SendSMS(benchmark::State& state) {
  fake_talvoclient::Reset();
  talvo::TTalvoSMSServer server(nullptr);
  const std::u16string text = state.range(0) ? u"Grüße, das kostet 5 €" : u"Your code is 482913";
  std::int64_t sent = 0;
  for (auto _ : state) {
    std::string id = server.SendSMS(u"+4917012345678", text);
    benchmark::DoNotOptimize(id);
    if (++sent % 4096 == 0) {
      state.PauseTiming();
      fake_talvoclient::Reset();  // the fake records every call
      state.ResumeTiming();
    }
  }
  state.SetItemsProcessed(sent);
  state.SetLabel(state.range(0) ? "UCS-2 body" : "Latin-1 body");
}
BENCHMARK(BM_SendSMS)->Arg(0)->Arg(1);

void BM_IncomingMessageNotification(benchmark::State& state) {
  fake_talvoclient::Reset();
  talvo::TTalvoSMSServer server(nullptr);  // the only call so far creates its driver
  std::int64_t received = 0;
  server.OnSMSReceived = [&](const std::u16string&, const std::u16string&,
                             const std::u16string& text, const std::u16string&,
                             const std::u16string&) { received += !text.empty(); };
  talvo::TEnvelope e("admin");
  e.Originator = "+10000000000";
  e.Recepient = "+10000000001";
  e.Message = "_UCS2_" + talvo::EncodeUCS2Hex(u"Grüße aus Köln — bis morgen!");
  e.RetryCount = 0;
  const std::string text = e.ToXml();
  const std::uint32_t driver = fake_talvoclient::Calls().front().Driver;
  for (auto _ : state) fake_talvoclient::Notify(driver, "envelope", text.c_str());
  if (received != state.iterations()) state.SkipWithError("a notification was lost");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_IncomingMessageNotification);

}  // namespace
