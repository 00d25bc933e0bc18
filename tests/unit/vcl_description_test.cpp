/*
 * Checks the text descriptions from which component trees are built, in two layers. The first
 * tests only parse, covering value forms, typed views and malformed text. The DescriptionLoad
 * tests apply whole descriptions to a live TRoot, which needs the test classes registered, and
 * read the outcome from the root and from the shared journal, where property changes, handler
 * calls and loaded calls appear in order. Text that cannot be parsed or applied raises EReadError
 * with a line number, while asking a parsed value for the wrong type raises EValueError.
 */
#include "platform/vcl/description.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/unit/vcl_test_classes.h"

namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using vcl::TValue;
using vcl_test::journal;

const TValue& parsedValue(const std::string& valueText) {
  static vcl::TObjectNode node;
  node = vcl::ParseDescription("object A: TRoot\n  P = " + valueText + "\nend\n");
  return node.Properties.at(0).value();
}

struct ValueRow {
  const char* reason;
  const char* text;
  const char* described;  // TValue::Describe() of the result
};

// Describe shows the content after unquoting, so a doubled quote comes out single, and #65 between
// two pieces becomes the letter A within one string. Sets, lists and collections are named only by
// kind; the next test looks inside them.
TEST(DescriptionValues, ReadsEveryValueForm) {
  const ValueRow rows[] = {
      {"plain integer", "42", "integer 42"},
      {"negative integer", "-13", "integer -13"},
      {"hex integer", "$00FF", "integer 255"},
      {"smallest int64", "-9223372036854775808", "integer -9223372036854775808"},
      {"identifier", "alTop", "identifier alTop"},
      {"dotted identifier", "Forms.poDefault", "identifier Forms.poDefault"},
      {"quoted string", "'Talvo SMS demo'", "string 'Talvo SMS demo'"},
      {"doubled quote", "'it''s'", "string 'it's'"},
      {"empty string", "''", "string ''"},
      {"leading and trailing blanks kept", "' Send a message '", "string ' Send a message '"},
      {"character codes between pieces", "'a'#65'b'", "string 'aAb'"},
      {"only character codes", "#72#105", "string 'Hi'"},
      {"plus continues across lines", "'one' +\n    'two'", "string 'onetwo'"},
      {"set", "[biSystemMenu, biMinimize]", "a set"},
      {"empty set", "[]", "a set"},
      {"string list", "(\n    'a'\n    'b')", "a list"},
      {"collection", "<\n  item\n    Width = 1\n  end>", "a collection"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    EXPECT_EQ(parsedValue(row.text).Describe(), row.described);
  }
}

TEST(DescriptionValues, TypedViewsGiveTheStoredContent) {
  EXPECT_EQ(parsedValue("'x'#13#10'y'").AsWideString(), u"x\r\ny");
  EXPECT_EQ(parsedValue("#8364").AsWideString(), u"\u20AC") << "a wide character code";
  // Code 8364 is the euro sign, U+20AC. It survives in the wide view but has no place in the
  // narrow one, where a question mark replaces it and the text after it is kept.
  EXPECT_EQ(parsedValue("#8364'a'").AsString(), "?a") << "narrowed to the narrow code page";
  EXPECT_EQ(parsedValue("'\xE9t\xE9'").AsWideString(), u"\u00E9t\u00E9") << "Latin-1 bytes";
  // The smallest 32-bit value passes, and 2147483648, one above the largest, is refused. Parsing
  // accepts both, since integers are read as 64 bits; the range is checked only when the 32-bit
  // view is asked for.
  EXPECT_EQ(parsedValue("-2147483648").AsInt32(), INT32_MIN);
  EXPECT_THROW(parsedValue("2147483648").AsInt32(), vcl::EValueError);
  EXPECT_TRUE(parsedValue("True").AsBoolean());
  EXPECT_FALSE(parsedValue("False").AsBoolean());
  // Yes is a well-formed identifier, so it parses. Only the Boolean view rejects it.
  EXPECT_THROW(parsedValue("Yes").AsBoolean(), vcl::EValueError);
  EXPECT_THAT(parsedValue("[a, b]").AsSet(), ElementsAre("a", "b"));
  // List entries are separated by blanks alone, whereas the set above needs commas.
  EXPECT_THAT(parsedValue("( 'l1' 'l2' )").AsStrings(), ElementsAre(u"l1", u"l2"));
  EXPECT_THROW(parsedValue("( 'l1' 2 )").AsStrings(), vcl::EValueError);
  // The items live in parsedValue's static node, so no other parsedValue call may come before the
  // last check on them.
  const auto& items =
      parsedValue("<\n item\n  Text = 'a'\n  Width = 120\n end\n item\n end>").AsCollection();
  ASSERT_EQ(items.size(), 2u);
  ASSERT_EQ(items[0].Properties.size(), 2u);
  EXPECT_EQ(items[0].Properties[1].Name, "Width");
  EXPECT_EQ(items[0].Properties[1].Line, 5);
  EXPECT_TRUE(items[1].Properties.empty());
}

struct MalformedRow {
  const char* reason;
  // A std::string rather than a pointer, because the nesting row builds its text at run time.
  std::string text;
  int line;
  const char* message;
};

TEST(DescriptionReader, MalformedTextNamesItsLine) {
  const std::string deep = [] {
    std::string s;
    for (int i = 0; i < 100; ++i) s += "object A" + std::to_string(i) + ": TRecorder\n";
    return s;
  }();
  const MalformedRow rows[] = {
      {"empty text", "", 1, "expected 'object'"},
      {"no end", "object A: TRoot\n  Count = 1\n", 3, "missing 'end' of object A"},
      {"no colon", "object A TRoot\nend", 1, "expected ':'"},
      {"no equals", "object A: TRoot\n  Count 1\nend", 2, "expected '=' after property Count"},
      {"unterminated string", "object A: TRoot\n  Title = 'abc\nend", 2, "unterminated string"},
      {"dangling plus", "object A: TRoot\n  Title = 'a' +\nend", 3, "expected a string after '+'"},
      {"integer overflow", "object A: TRoot\n  Count = 9223372036854775808\nend", 2,
       "integer out of range"},
      {"float", "object A: TRoot\n  Count = 1.5\nend", 2, "malformed number"},
      {"character code too large", "object A: TRoot\n  Title = #65536\nend", 2,
       "character code above 65535"},
      {"binary data", "object A: TRoot\n  Data = {00FF}\nend", 2, "binary property data"},
      {"unclosed set", "object A: TRoot\n  S = [a b]\nend", 2, "',' or ']'"},
      {"unclosed list", "object A: TRoot\n  L = ('a'\n", 3, "missing ')'"},
      {"collection without item", "object A: TRoot\n  C = <\n  Width = 1>\nend", 3,
       "expected 'item'"},
      {"text after end", "object A: TRoot\nend\nend", 3, "unexpected text"},
      {"inherited form", "inherited A: TRoot\nend", 1, "inherited descriptions are not supported"},
      {"too deep", deep, 65, "nesting deeper than 64"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    try {
      vcl::ParseDescription(row.text);
      // Reached only if nothing was thrown. An exception of another type passes the handler below
      // and fails the test as well.
      ADD_FAILURE() << "parsed without error";
    } catch (const vcl::EReadError& e) {
      EXPECT_EQ(e.Line(), row.line) << e.what();
      EXPECT_THAT(e.what(), HasSubstr(row.message));
      // The line must also be in the message text, for callers that show only what().
      EXPECT_THAT(e.what(), HasSubstr("line " + std::to_string(row.line) + ": "));
    }
  }
}

TEST(DescriptionReader, RefusesOversizedText) {
  const std::string huge(vcl::kMaxDescriptionBytes + 1, ' ');
  EXPECT_THROW(vcl::ParseDescription(huge), vcl::EReadError);
}

// Loading looks classes up by name, so they are registered before each test. The journal is shared
// by all tests and is emptied so that each sees only its own entries.
class DescriptionLoad : public ::testing::Test {
 protected:
  void SetUp() override {
    vcl_test::registerTestClasses();
    journal().clear();
  }
};

// Properties are set in the order written, a child's after those its parent lists before it. The
// loaded calls wait until the whole tree is filled, root first, so a component can rely on its
// neighbours' properties there. The "(loading)" mark shows that the setters ran while the
// component was still in its loading state.
TEST_F(DescriptionLoad, AppliesPropertiesInStoredOrderWhileLoadingThenCallsLoaded) {
  vcl_test::TRoot root;
  vcl::LoadDescription(root,
                       "object Root: TRoot\n"
                       "  Title = 'first'\n"
                       "  Count = 3\n"
                       "  object Child: TRecorder\n"
                       "    Enabled = True\n"
                       "    Font.Name = 'MS Sans Serif'\n"
                       "    Count = -1\n"
                       "  end\n"
                       "end\n");
  EXPECT_THAT(journal(),
              ElementsAre("Root.Title=first (loading)", "Root.Count=3 (loading)",
                          "Child.Enabled=true (loading)", "Child.Font.Name=MS Sans Serif (loading)",
                          "Child.Count=-1 (loading)", "loaded Root", "loaded Child"));
  EXPECT_FALSE(root.Loading());
  auto* child = dynamic_cast<vcl_test::TRecorder*>(root.FindComponent("Child"));
  ASSERT_NE(child, nullptr);
  EXPECT_EQ(child->Owner(), &root) << "the root owns every component";
  EXPECT_EQ(child->Parent, &root) << "nesting gives the parent";
  EXPECT_FALSE(child->Loading());
}

// Inner sits inside Box, yet its owner is the root; only Parent follows the nesting. That is why
// FindComponent on the root finds it directly, two levels down.
TEST_F(DescriptionLoad, NestedComponentsAreOwnedByTheRootAndParentedByTheirContainer) {
  vcl_test::TRoot root;
  vcl::LoadDescription(root,
                       "object Root: TRoot\n"
                       "  object Box: TRecorder\n"
                       "    object Inner: TRecorder\n"
                       "    end\n"
                       "  end\n"
                       "end\n");
  auto* box = root.FindComponent("Box");
  auto* inner = dynamic_cast<vcl_test::TRecorder*>(root.FindComponent("Inner"));
  ASSERT_NE(inner, nullptr);
  EXPECT_EQ(inner->Owner(), &root);
  EXPECT_EQ(inner->Parent, box);
}

// The events belong to the child, but the handler names are looked up on the root. OnNumber also
// shows that a handler's argument gets through.
TEST_F(DescriptionLoad, BindsEventsToTheRootsHandlersByName) {
  vcl_test::TRoot root;
  vcl::LoadDescription(root,
                       "object Root: TRoot\n"
                       "  object Child: TRecorder\n"
                       "    OnPing = Pinged\n"
                       "    OnNumber = GotNumber\n"
                       "  end\n"
                       "end\n");
  auto* child = dynamic_cast<vcl_test::TRecorder*>(root.FindComponent("Child"));
  ASSERT_TRUE(child->OnPing);
  ASSERT_TRUE(child->OnNumber);
  // Drops what loading wrote, so that only the two calls below are left to compare.
  journal().clear();
  child->OnPing();
  child->OnNumber(7);
  EXPECT_THAT(journal(), ElementsAre("Pinged", "GotNumber 7"));
}

TEST_F(DescriptionLoad, StringListsAndCollectionsReachTheirProperties) {
  vcl_test::TRoot root;
  vcl::LoadDescription(root,
                       "object Root: TRoot\n"
                       "  Lines = (\n"
                       "    'one'\n"
                       "    'two')\n"
                       "  Panels = <\n"
                       "    item\n"
                       "      Width = 120\n"
                       "    end>\n"
                       "end\n");
  EXPECT_THAT(root.Lines, ElementsAre(u"one", u"two"));
  // Contains, because this test cares only that the collection item reached its property, not what
  // else was recorded.
  EXPECT_THAT(journal(), ::testing::Contains("Root.Width=integer 120 (loading)"));
}

TEST_F(DescriptionLoad, PublishedFieldsPointAtTheComponentsOfTheirName) {
  vcl_test::TRoot root;
  vcl::LoadDescription(root, "object Root: TRoot\n  object Child: TRecorder\n  end\nend\n");
  EXPECT_EQ(root.Child, root.FindComponent("Child"));
  // The description has no component called Other, so that field stays null.
  EXPECT_EQ(root.Other, nullptr);
}

struct LoadErrorRow {
  const char* reason;
  const char* text;
  int line;
  const char* message;
};

TEST_F(DescriptionLoad, UnusableDescriptionsNameTheLine) {
  const LoadErrorRow rows[] = {
      {"wrong root class", "object Root: TRecorder\nend", 1, "for class TRecorder, not TRoot"},
      {"unknown class", "object Root: TRoot\n  object X: TNoSuch\n  end\nend", 2,
       "unknown class TNoSuch"},
      {"unknown property", "object Root: TRoot\n  Colour = 1\nend", 2,
       "TRoot has no property Colour"},
      {"wrong value type", "object Root: TRoot\n  Count = 'three'\nend", 2,
       "property Count: expected an integer, found string 'three'"},
      {"unknown handler", "object Root: TRoot\n  OnPing = NoSuchHandler\nend", 2,
       "publishes no handler NoSuchHandler"},
      {"handler of the wrong kind", "object Root: TRoot\n  OnPing = GotNumber\nend", 2,
       "handler GotNumber does not fit event OnPing"},
      {"field of another class", "object Root: TRoot\n  object Other: TRecorder\n  end\nend", 2,
       "field Other of TRoot cannot hold a TRecorder"},
      {"duplicate name",
       "object Root: TRoot\n  object A: TRecorder\n  end\n  object A: TRecorder\n  end\nend", 4,
       "a component named A already exists"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    // A new root for each row, so nothing left by one failed load can affect the next.
    vcl_test::TRoot root;
    try {
      vcl::LoadDescription(root, row.text);
      ADD_FAILURE() << "loaded without error";
    } catch (const vcl::EReadError& e) {
      EXPECT_EQ(e.Line(), row.line) << e.what();
      EXPECT_THAT(e.what(), HasSubstr(row.message));
    }
    EXPECT_FALSE(root.Loading()) << "a failed load leaves the loading state";
  }
}

// The x parses as an identifier and is refused only because Count wants an integer. One bad
// property deep in the tree must hold back the loaded call of every component, the root included.
TEST_F(DescriptionLoad, FailedLoadCallsNoLoaded) {
  vcl_test::TRoot root;
  EXPECT_THROW(vcl::LoadDescription(root,
                                    "object Root: TRoot\n"
                                    "  object A: TRecorder\n"
                                    "    Count = x\n"
                                    "  end\n"
                                    "end\n"),
               vcl::EReadError);
  for (const auto& entry : journal()) EXPECT_THAT(entry, ::testing::Not(HasSubstr("loaded")));
}

}  // namespace
