/*
 * Turns description text into a tree of TObjectNode with a hand-written recursive descent parser
 * that makes one pass over the text. One cursor and one line counter are shared by all the parse
 * methods: each starts at the cursor, picks its branch from the next character or word, and leaves
 * the cursor just past what it consumed. The first error throws EReadError with the current line,
 * so a caller gets either a complete tree or none.
 */
#include <cstdint>
#include <limits>

#include "common/digits.h"
#include "platform/vcl/description.h"

namespace vcl {

EReadError::EReadError(int line, const std::string& message)
    : std::runtime_error("line " + std::to_string(line) + ": " + message), m_line(line) {}

namespace {

bool isIdentStart(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c == '_'; }
bool isIdentChar(char c) { return isIdentStart(c) || (c >= '0' && c <= '9'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

class Parser {
 public:
  explicit Parser(std::string_view text) : m_text(text) {}

  TObjectNode parseRoot() {
    if (m_text.size() > kMaxDescriptionBytes) {
      throw EReadError(
          1, "the description is larger than " + std::to_string(kMaxDescriptionBytes) + " bytes");
    }
    skipSpace();
    TObjectNode root = parseObject(0);
    skipSpace();
    if (!atEnd()) fail("unexpected text after the final 'end'");
    return root;
  }

 private:
  [[noreturn]] void fail(const std::string& message) const { throw EReadError(m_line, message); }

  bool atEnd() const { return m_pos >= m_text.size(); }
  // A NUL byte in the text looks the same as the end here, so code that must tell them apart asks
  // atEnd().
  char peek() const { return atEnd() ? '\0' : m_text[m_pos]; }

  // The only place that counts lines. That is enough because no other method steps over a newline:
  // names and numbers cannot contain one, and a quoted string fails on it.
  void skipSpace() {
    while (!atEnd()) {
      const char c = m_text[m_pos];
      if (c == '\n') {
        ++m_line;
      } else if (c != ' ' && c != '\t' && c != '\r') {
        break;
      }
      ++m_pos;
    }
  }

  void expect(char c, const std::string& what) {
    skipSpace();
    if (peek() != c) fail("expected " + what);
    ++m_pos;
  }

  // A name, dotted or not: Font.Name, alTop, TForm1.
  std::string parseName(const char* what) {
    skipSpace();
    if (!isIdentStart(peek())) fail(std::string("expected ") + what);
    const std::size_t start = m_pos;
    // A dot belongs to the name only when a name character that can start an identifier follows:
    // "Font.Name" is read whole, while "Font.1" stops after "Font".
    while (!atEnd() &&
           (isIdentChar(m_text[m_pos]) || (m_text[m_pos] == '.' && m_pos + 1 < m_text.size() &&
                                           isIdentStart(m_text[m_pos + 1])))) {
      ++m_pos;
    }
    return std::string(m_text.substr(start, m_pos - start));
  }

  // The next word without consuming it.
  std::string_view peekWord() {
    // Skipping space first brings m_line to the word's own line, which callers rely on when they
    // record it. The returned view points into m_text, so it stays valid while the cursor moves.
    skipSpace();
    std::size_t end = m_pos;
    while (end < m_text.size() && isIdentChar(m_text[end])) ++end;
    return m_text.substr(m_pos, end - m_pos);
  }

  void enter(int depth) const {
    // Objects and values share this count. The root is depth 0, so depth 63 is the deepest
    // accepted, and a property's value counts one level below its object. The bound also limits
    // how deep the recursion can go on the stack.
    if (depth >= kMaxNestingDepth) {
      fail("nesting deeper than " + std::to_string(kMaxNestingDepth) + " levels");
    }
  }

  TObjectNode parseObject(int depth) {
    enter(depth);
    TObjectNode node;
    // Correct only because both callers have already skipped the space before the keyword.
    node.Line = m_line;
    const std::string_view keyword = peekWord();
    if (keyword != "object") {
      if (keyword == "inherited" || keyword == "inline") {
        std::string message(keyword);
        message += " descriptions are not supported";
        fail(message);
      }
      fail("expected 'object'");
    }
    m_pos += keyword.size();
    node.Name = parseName("a component name");
    expect(':', "':' after the component name");
    node.ClassName = parseName("a class name");
    for (;;) {
      const std::string_view word = peekWord();
      // Tested after peekWord() has skipped trailing space; otherwise an unclosed object would be
      // reported as a missing property name.
      if (atEnd()) fail("missing 'end' of object " + node.Name);
      if (word == "end") {
        m_pos += word.size();
        return node;
      }
      // The two unsupported keywords also go to parseObject, which names them in its error; read
      // as properties they would fail with a misleading message about '='.
      if (word == "object" || word == "inherited" || word == "inline") {
        node.Children.push_back(parseObject(depth + 1));
      } else {
        node.Properties.push_back(parseAssignment(depth + 1));
      }
    }
  }

  TPropertyAssignment parseAssignment(int depth) {
    TPropertyAssignment assignment;
    skipSpace();
    assignment.Line = m_line;
    assignment.Name = parseName("a property name");
    expect('=', "'=' after property " + assignment.Name);
    assignment.Value.push_back(parseValue(depth));
    return assignment;
  }

  TValue parseValue(int depth) {
    enter(depth);
    skipSpace();
    const char c = peek();
    if (c == '\'' || c == '#') return TValue{TValue::String{parseString()}};
    if (c == '-' || c == '+' || c == '$' || isDigit(c)) return TValue{parseInteger()};
    if (isIdentStart(c)) return TValue{TValue::Ident{parseName("a value")}};
    if (c == '[') return TValue{parseSet()};
    if (c == '(') return TValue{parseList(depth)};
    if (c == '<') return TValue{parseCollection(depth)};
    if (c == '{') fail("binary property data is not supported");
    if (atEnd()) fail("expected a value, found the end of the text");
    fail(std::string("expected a value, found '") + c + "'");
  }

  TValue::Integer parseInteger() {
    bool negative = false;
    if (peek() == '-' || peek() == '+') {
      negative = peek() == '-';
      ++m_pos;
    }
    std::uint64_t magnitude = 0;
    // The negative range reaches one further: 2^63 is allowed after a minus sign, 2^63 - 1
    // otherwise.
    const std::uint64_t limit =
        negative ? std::uint64_t{1} << 63 : std::uint64_t{std::numeric_limits<std::int64_t>::max()};
    const bool hex = peek() == '$';
    if (hex) ++m_pos;
    const unsigned base = hex ? 16 : 10;
    const std::size_t start = m_pos;
    while (!atEnd()) {
      const int digit = talvo::DigitValue(m_text[m_pos], base);
      if (digit < 0) break;
      // Checks before multiplying, so magnitude cannot wrap. With the positive limit
      // 9223372036854775807 and magnitude 922337203685477580, a next digit 7 gives a bound of
      // 922337203685477580 and passes, while 8 gives 922337203685477579 and fails.
      if (magnitude > (limit - static_cast<unsigned>(digit)) / base) fail("integer out of range");
      magnitude = magnitude * base + static_cast<unsigned>(digit);
      ++m_pos;
    }
    if (m_pos == start) fail("expected digits");
    // Refuses a number that runs into other characters, such as 1.5 or 12ab, instead of leaving
    // the rest to be read as the next token.
    if (peek() == '.' || isIdentChar(peek())) fail("malformed number");
    if (negative) {
      // 2^63 has no positive int64 counterpart to negate, so the minimum is returned directly.
      return {magnitude == (std::uint64_t{1} << 63) ? std::numeric_limits<std::int64_t>::min()
                                                    : -static_cast<std::int64_t>(magnitude)};
    }
    return {static_cast<std::int64_t>(magnitude)};
  }

  // 'quoted' runs with '' for a quote, #nnn character codes, and + joining
  // pieces across lines.
  std::u16string parseString() {
    std::u16string text;
    for (;;) {
      skipSpace();
      if (peek() != '\'' && peek() != '#') fail("expected a string after '+'");
      while (peek() == '\'' || peek() == '#') {
        if (peek() == '#') {
          ++m_pos;
          const std::size_t start = m_pos;
          std::uint32_t code = 0;
          while (isDigit(peek())) {
            code = code * 10 + static_cast<std::uint32_t>(peek() - '0');
            // Checked after each digit, so code is at most 655359 before the test and cannot
            // overflow however many digits follow.
            if (code > 0xFFFF) fail("character code above 65535");
            ++m_pos;
          }
          if (m_pos == start) fail("expected digits after '#'");
          text.push_back(static_cast<char16_t>(code));
        } else {
          ++m_pos;
          for (;;) {
            if (atEnd() || peek() == '\n' || peek() == '\r') fail("unterminated string");
            const char ch = m_text[m_pos++];
            if (ch == '\'') {
              // A doubled quote stands for one and the string goes on; a single one ends it. Thus
              // 'It''s' gives It's, and '' alone gives an empty string.
              if (peek() != '\'') break;
              ++m_pos;
            }
            // Each byte becomes one UTF-16 unit of the same value. The unsigned cast keeps bytes
            // above 127 from being sign-extended where char is signed.
            text.push_back(static_cast<char16_t>(static_cast<unsigned char>(ch)));
          }
        }
      }
      // Looking for a '+' may cross line ends. Without one, position and line go back together;
      // restoring only the position would count those newlines twice.
      const std::size_t save = m_pos;
      const int saveLine = m_line;
      skipSpace();
      if (peek() != '+') {
        m_pos = save;
        m_line = saveLine;
        return text;
      }
      ++m_pos;
    }
  }

  TValue::Set parseSet() {
    ++m_pos;  // [
    TValue::Set set;
    skipSpace();
    if (peek() == ']') {
      ++m_pos;
      return set;
    }
    for (;;) {
      // A name is required after each comma, so [] is valid but a trailing comma, as in [akLeft,],
      // is an error.
      set.Items.push_back(parseName("a set element"));
      skipSpace();
      if (peek() == ']') {
        ++m_pos;
        return set;
      }
      expect(',', "',' or ']' in a set");
    }
  }

  TValue::List parseList(int depth) {
    ++m_pos;  // (
    TValue::List list;
    for (;;) {
      skipSpace();
      if (atEnd()) fail("missing ')' of a list");
      if (peek() == ')') {
        ++m_pos;
        return list;
      }
      // List elements are separated by space alone; a comma would fail as an unexpected value.
      list.Items.push_back(parseValue(depth + 1));
    }
  }

  TValue::Collection parseCollection(int depth) {
    ++m_pos;  // <
    TValue::Collection collection;
    for (;;) {
      skipSpace();
      if (peek() == '>') {
        ++m_pos;
        return collection;
      }
      const std::string_view word = peekWord();
      // Also catches the end of the text, where the word is empty.
      if (word != "item") fail("expected 'item' or '>' in a collection");
      TCollectionItem item;
      item.Line = m_line;
      m_pos += word.size();
      for (;;) {
        const std::string_view next = peekWord();
        if (atEnd()) fail("missing 'end' of a collection item");
        if (next == "end") {
          m_pos += next.size();
          break;
        }
        item.Properties.push_back(parseAssignment(depth + 1));
      }
      collection.Items.push_back(std::move(item));
    }
  }

  std::string_view m_text;
  std::size_t m_pos = 0;
  int m_line = 1;
};

}  // namespace

TObjectNode ParseDescription(std::string_view text) { return Parser(text).parseRoot(); }

}  // namespace vcl
