// The reference talvo-sms prints (and talvo.conf(5) holds) names every
// option the library's tables know, and its ranges and defaults are the
// library's own.

#include "cli/option_reference.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>
#include <sstream>

#include "cli/transport_settings.h"

namespace talvo::cli {
namespace {

using ::testing::HasSubstr;

// The keys of the option table in a source file: the first string of each
// row of the braced list after "table = {", at the list's own depth.
std::set<std::string> tableKeys(const std::string& file) {
  // The test reads the library's source text when it runs, so the source tree must be there. A
  // file that cannot be opened leaves the text empty and gives an empty set, which the caller's
  // ASSERT catches.
  std::ifstream in(std::string(TALVO_SOURCE_DIR) + "/" + file);
  std::stringstream text;
  text << in.rdbuf();
  const std::string source = text.str();
  std::set<std::string> keys;
  const auto start = source.find("table = {");
  if (start == std::string::npos) return keys;
  int depth = 0;
  // The search text is 9 characters long, so start + 8 is its '{'. That brace takes the depth to
  // 1, and the brace that opens a row takes it to 2.
  for (std::size_t i = start + 8; i < source.size(); ++i) {
    const char c = source[i];
    if (c == '"') {
      const auto end = source.find('"', i + 1);
      // A row's key: a string that opens a row of the table.
      if (depth == 2 && source.find_last_not_of(" \n", i - 1) != std::string::npos &&
          source[source.find_last_not_of(" \n", i - 1)] == '{') {
        // In a row such as {"window", "x"} only the first string has '{' before it. The second
        // follows a comma and is passed over, as is a string in a deeper list, where the depth is
        // 3.
        keys.insert(source.substr(i + 1, end - i - 1));
      }
      // Going on from the closing quote keeps braces inside a string out of the depth count.
      i = end;
    } else if (c == '{') {
      ++depth;
    } else if (c == '}') {
      // The depth falls to 0 at the table's own closing brace, so rows of later lists in the file
      // are not read.
      if (--depth == 0) break;
    }
  }
  return keys;
}

TEST(OptionReference, EveryKeyOfTheLibrarysTablesIsDocumentedAndNoOther) {
  std::set<std::string> tables = tableKeys("transport/smpp/session_settings.cpp");
  // A table that was not read stops the test here. Going on without it would call its documented
  // keys no options and hide the real cause.
  ASSERT_TRUE(tables.contains("window") && tables.contains("long_messages")) << "read the table";
  const std::set<std::string> library = tableKeys("transport/io/library_settings.cpp");
  ASSERT_TRUE(library.contains("tls") && library.contains("trace_max_bytes"));
  tables.insert(library.begin(), library.end());
  std::set<std::string> documented;
  for (const auto& doc : OptionDocs()) {
    EXPECT_TRUE(documented.insert(doc.Key).second) << doc.Key << " is documented twice";
  }
  // The two loops together ask for equal sets, and each names the key that is missing on its side.
  for (const auto& key : tables) EXPECT_TRUE(documented.contains(key)) << key << " is undocumented";
  for (const auto& key : documented) EXPECT_TRUE(tables.contains(key)) << key << " is no option";
}

TEST(OptionReference, EachDefaultIsAValueAndEachRangeTheLibrarysOwn) {
  const std::regex numbers("(-?[0-9]+)\\.\\.(-?[0-9]+)");
  for (const auto& doc : OptionDocs()) {
    SCOPED_TRACE(doc.Key);
    // A default is either a value, which the library must then accept for that key, or empty, and
    // then words must describe it.
    if (doc.DefaultValue[0]) {
      EXPECT_NO_THROW(CheckTransportOption(doc.Key, doc.DefaultValue, {}));
    } else {
      EXPECT_STRNE(doc.DefaultText, "") << "a default in words";
    }
    EXPECT_STRNE(doc.Meaning, "");
    const std::string range = OptionRange(doc);
    std::smatch m;
    // regex_match takes the whole string, so a range with anything after its second number goes to
    // the branches below.
    if (std::regex_match(range, m, numbers)) {
      // In long long the steps to min - 1 and max + 1 also hold for 32-bit limits: 4294967295 + 1
      // stays 4294967296 and does not wrap to 0.
      const long long min = std::stoll(m[1]), max = std::stoll(m[2]);
      EXPECT_NO_THROW(CheckTransportOption(doc.Key, std::to_string(min), {}));
      EXPECT_NO_THROW(CheckTransportOption(doc.Key, std::to_string(max), {}));
      EXPECT_THROW(CheckTransportOption(doc.Key, std::to_string(min - 1), {}),
                   smpp::ESettingsError);
      EXPECT_THROW(CheckTransportOption(doc.Key, std::to_string(max + 1), {}),
                   smpp::ESettingsError);
    } else if (range.rfind("one of ", 0) == 0) {
      // "one of " is 7 characters, so the words start at index 7. Split at the commas, "a, b"
      // gives "a" and " b", whose leading space is erased before the check.
      std::stringstream words(range.substr(7));
      for (std::string word; std::getline(words, word, ',');) {
        word.erase(0, word.find_first_not_of(' '));
        EXPECT_NO_THROW(CheckTransportOption(doc.Key, word, {})) << word;
      }
    } else {
      EXPECT_FALSE(range.empty());
      EXPECT_NE(range, "any text") << "a text option says what it holds";
    }
  }
}

TEST(OptionReference, AMistypedKeyIsAnsweredWithTheNearest) {
  const struct {
    const char* typed;
    const char* nearest;
  } rows[] = {
      {"windw", "window"},
      {"tls_verfy", "tls_verify"},
      {"recipt_store", "receipt_store"},
      {"Window", "window"},
      {"hunter2", ""},  // a password pasted in the wrong place resembles no key
      {"x", ""},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.typed);
    EXPECT_EQ(NearestOptionKey(row.typed), row.nearest);
  }
  // The hint is made from the error's text alone. An unknown key with a near match gets both the
  // suggestion and the pointer to the list, one without a match only the pointer, and any other
  // error nothing.
  EXPECT_EQ(UnknownOptionHint("--set: unknown transport option 'windw'"),
            ": did you mean window? (talvo-sms options lists every option)");
  EXPECT_EQ(UnknownOptionHint("--set: unknown transport option 'zzzzzzzz'"),
            " (talvo-sms options lists every option)");
  EXPECT_EQ(UnknownOptionHint("transport option window must be a whole number"), "");
}

TEST(OptionReference, EachFormListsEveryOption) {
  for (const auto form : {OptionsForm::Table, OptionsForm::Keys, OptionsForm::Roff}) {
    std::ostringstream out;
    PrintOptions(out, form);
    for (const auto& doc : OptionDocs()) {
      EXPECT_THAT(out.str(), HasSubstr(doc.Key)) << static_cast<int>(form);
    }
  }
  std::ostringstream roff;
  PrintOptions(roff, OptionsForm::Roff);
  // The expected text spans whole lines, so the order of tag, key, range and default is fixed
  // along with the line breaks that roff needs between its requests.
  EXPECT_THAT(roff.str(), HasSubstr(".TP\n.B enquire_link_ms\n0..3600000 ms; default: 30000.\n"))
      << "as man page items, '-' written \\-";
  EXPECT_THAT(roff.str(), HasSubstr("keep\\-alive"));
}

}  // namespace
}  // namespace talvo::cli
