// What engines send, as they send it, through the simulator to the
// library's notifications: texts in the codings they use.

#include <gtest/gtest.h>

#include <string>

#include "component/message_text_codec.h"
#include "component/unEnvelope.h"
#include "tests/integration/simulator_fixture.h"

namespace {

using namespace std::string_literals;
using sim_fixture::EnvelopeOf;
using sim_fixture::Online;

std::u16string textOf(const peer::Notification& n) {
  return talvo::DecodeMessageText(talvo::XmlUnescape(EnvelopeOf(n).Message));
}

// A GSM core network's SMSC writes GSM codes one per octet with
// data_coding 1: "@" is the octet 0x00, which must end nothing.
TEST(EngineTexts, DataCoding1ReadAsTheEngineMeansItArrivesWhole) {
  // clang-format off
  const struct { const char* setting; std::u16string text; } rows[] = {
      {"data_coding_1=gsm7",  u"@home \u00A35 {x} $_"},
      // Read as IA5, the codes are other characters, but all of them come.
      {"data_coding_1=ascii", u"\0home \x01" u"5 \x1B(x\x1B) \x02\x11"s},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.setting);
    Online s({"--mo-stdin", "--data-coding-1", "gsm7"}, row.setting);
    s.sim.Command(
        "+4915112345678 10000000001 @home \xC2\xA3"
        "5 {x} $_");
    ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("envelope") == 1; }));
    EXPECT_EQ(textOf(s.client.OfType("envelope")[0]), row.text);
  }
}

}  // namespace
