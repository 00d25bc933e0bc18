// An incoming text reaches the owner whole: the notification is a C string,
// so nothing in the text may end it.

#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "component/message_text_codec.h"
#include "component/unEnvelope.h"
#include "transport/bridge/envelope_bridge.h"

namespace {

using namespace smpp;
using namespace std::string_literals;

TEST(IncomingEnvelopes, EveryCharacterSurvivesTheCString) {
  // clang-format off
  const struct { const char* why; std::u16string text; const char* type; } rows[] = {
      {"U+0000 first",            u"\0home"s,       "SMS:TEXT:UCS2"},
      {"U+0000 inside Latin-1",   u"caf\u00E9\0!"s, "SMS:TEXT:UCS2"},
      {"U+0000 beside UCS-2",     u"\u20AC\0"s,     "SMS:TEXT:UCS2"},
      {"no zero: plain as before", u"Hi \u00E9",    "SMS:TEXT"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const Notification n = IncomingNotification({"+1", "2", row.text}, "admin");
    // What the owner's callback gets.
    const std::string received(n.Data.c_str());
    EXPECT_EQ(received.size(), n.Data.size());
    const auto e = talvo::TEnvelope::FromXml(received);
    EXPECT_EQ(e.MessageType, row.type);
    EXPECT_EQ(talvo::DecodeMessageText(talvo::XmlUnescape(e.Message)), row.text);
  }
}

}  // namespace
