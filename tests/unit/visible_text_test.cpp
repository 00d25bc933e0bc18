// talvo-sms's plain lines show control characters escaped: an SMS must not
// drive the operator's terminal, nor fake a line of the story.

#include "cli/visible_text.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace std::string_literals;
using talvo::cli::EscapeControls;

TEST(VisibleText, ControlsAreEscapedAndEverythingElseKept) {
  // clang-format off
  const struct { const char* why; std::u16string text; std::u16string shown; } rows[] = {
      {"ESC, as a colour sequence begins", u"\x1b[31mred", u"\\x1b[31mred"},
      {"a line break cannot fake a line",  u"a\nSMS was accepted", u"a\\nSMS was accepted"},
      {"CR, tab and the bell",             u"a\rb\tc\x07", u"a\\rb\\tc\\x07"},
      {"NUL",                              u"\0home"s, u"\\x00home"},
      {"DEL",                              u"a\x7f", u"a\\x7f"},
      {"C1: CSI and NEL",                  u"\u009b2J\u0085", u"\\u009b2J\\u0085"},
      {"the first and last printable",     u" ~\u00A0\u00FF\u20AC", u" ~\u00A0\u00FF\u20AC"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    EXPECT_EQ(EscapeControls(row.text), row.shown);
  }
}

}  // namespace
