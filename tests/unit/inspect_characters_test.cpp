// inspect names the character that chose UCS-2 as a user knows it: its code
// point (a surrogate pair read as one), counted in characters.

#include <gtest/gtest.h>

#include "cli/inspect_steps.h"

namespace talvo::cli {
namespace {

TEST(InspectCharacters, TheCharacterThatChoseUcs2IsNamedByItsCodePoint) {
  const struct {
    const char* why;
    std::u16string text;
    const char* named;
  } rows[] = {
      {"beyond the basic plane", u"hi \U0001F44B", "'\xF0\x9F\x91\x8B' (U+1F44B, character 4)"},
      {"after another pair, counted as one", u"\U0001F600\u00E9\u20AC",
       "'\xF0\x9F\x98\x80' (U+1F600, character 1)"},
      {"in the basic plane, after a pair", u"\u00E9\U0001F600",
       "'\xF0\x9F\x98\x80' (U+1F600, character 2)"},
      // The euro sign has a GSM code (an escape): a Cyrillic letter has none.
      {"a character of the basic plane", u"x\u0416", "'\xD0\x96' (U+0416, character 2)"},
      {"a lone high surrogate at the end", u"ab\xD83D", "(U+D83D, character 3)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const auto inspection = InspectText(row.text, LineBreaks::None, {});
    ASSERT_TRUE(inspection);
    EXPECT_NE(inspection->Why.find(row.named), std::string::npos) << inspection->Why;
  }
}

}  // namespace
}  // namespace talvo::cli
