#pragma once

// A property value as a window description stores it.

#include <cstdint>
#include <stdexcept>
#include <string>
#include <variant>
#include <vector>

namespace vcl {

struct TValue;

// One `Name = value` line, with the line it stands on.
struct TPropertyAssignment {
  std::string Name;           // may be dotted: Font.Name
  std::vector<TValue> Value;  // exactly one element; a vector keeps TValue incomplete here
  int Line = 0;

  const TValue& value() const { return Value.front(); }
};

// One `item ... end` of a collection.
struct TCollectionItem {
  std::vector<TPropertyAssignment> Properties;
  int Line = 0;
};

// A value that does not have the form a property asked for; the reader adds
// the line.
class EValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct TValue {
  struct Integer {
    std::int64_t Value;
  };
  struct Ident {
    std::string Name;
  };
  struct String {
    std::u16string Text;
  };
  struct Set {
    std::vector<std::string> Items;
  };
  struct List {
    std::vector<TValue> Items;
  };
  struct Collection {
    std::vector<TCollectionItem> Items;
  };

  std::variant<Integer, Ident, String, Set, List, Collection> Data;

  // Typed views; each throws EValueError naming what it expected.
  std::int64_t AsInteger() const;
  std::int32_t AsInt32() const;
  bool AsBoolean() const;
  const std::string& AsIdent() const;
  const std::u16string& AsWideString() const;
  std::string AsString() const;  // narrowed to the narrow code page
  const std::vector<std::string>& AsSet() const;
  std::vector<std::u16string> AsStrings() const;  // a list of strings
  const std::vector<TCollectionItem>& AsCollection() const;

  // How the value reads in an error message.
  std::string Describe() const;
};

}  // namespace vcl
