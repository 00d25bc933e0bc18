/*
 * Gives typed access to a parsed property value. The accessors test which alternative the variant
 * holds and either return its content or throw EValueError, whose text combines the wanted form
 * with Describe() of what was found. There is no conversion between forms, so an integer is never
 * taken as a Boolean or a string as an identifier.
 */
#include "platform/vcl/value.h"

#include <limits>

#include "platform/winapi/winapi.h"

namespace vcl {
namespace {

// Merges several lambdas into one visitor. std::visit needs a result for each alternative, so a
// new one in TValue will not compile until Describe() handles it.
template <class... F>
struct Overloaded : F... {
  using F::operator()...;
};
template <class... F>
Overloaded(F...) -> Overloaded<F...>;

// Never returns, which is why the accessors can end with a call to it and no return statement.
[[noreturn]] void expected(const char* what, const TValue& found) {
  throw EValueError(std::string("expected ") + what + ", found " + found.Describe());
}

}  // namespace

std::int64_t TValue::AsInteger() const {
  if (auto* v = std::get_if<Integer>(&Data)) return v->Value;
  expected("an integer", *this);
}

std::int32_t TValue::AsInt32() const {
  const std::int64_t v = AsInteger();
  // Tested before the cast, which would silently change the value: $FFFFFFFF is stored as
  // 4294967295 and refused here, not turned into -1.
  if (v < std::numeric_limits<std::int32_t>::min() ||
      v > std::numeric_limits<std::int32_t>::max()) {
    throw EValueError("integer " + std::to_string(v) + " is out of the 32-bit range");
  }
  return static_cast<std::int32_t>(v);
}

bool TValue::AsBoolean() const {
  if (auto* v = std::get_if<Ident>(&Data)) {
    // The match is case-sensitive, so "true" is an error.
    if (v->Name == "True") return true;
    if (v->Name == "False") return false;
  }
  expected("True or False", *this);
}

const std::string& TValue::AsIdent() const {
  // The reference points into this value and lives only as long as it does.
  if (auto* v = std::get_if<Ident>(&Data)) return v->Name;
  expected("an identifier", *this);
}

const std::u16string& TValue::AsWideString() const {
  if (auto* v = std::get_if<String>(&Data)) return v->Text;
  expected("a string", *this);
}

std::string TValue::AsString() const { return winapi::NarrowAnsi(AsWideString()); }

const std::vector<std::string>& TValue::AsSet() const {
  if (auto* v = std::get_if<Set>(&Data)) return v->Items;
  expected("a set", *this);
}

std::vector<std::u16string> TValue::AsStrings() const {
  auto* v = std::get_if<List>(&Data);
  if (!v) expected("a list of strings", *this);
  std::vector<std::u16string> lines;
  lines.reserve(v->Items.size());
  for (const TValue& item : v->Items) {
    auto* s = std::get_if<String>(&item.Data);
    // Reports the offending element rather than the list, so the message shows what stood in the
    // string's place.
    if (!s) expected("a list of strings", item);
    lines.push_back(s->Text);
  }
  return lines;
}

const std::vector<TCollectionItem>& TValue::AsCollection() const {
  if (auto* v = std::get_if<Collection>(&Data)) return v->Items;
  expected("a collection", *this);
}

std::string TValue::Describe() const {
  return std::visit(
      Overloaded{
          [](const Integer& v) { return "integer " + std::to_string(v.Value); },
          [](const Ident& v) { return "identifier " + v.Name; },
          [](const String& v) { return "string '" + winapi::NarrowAnsi(v.Text) + "'"; },
          [](const Set&) { return std::string("a set"); },
          [](const List&) { return std::string("a list"); },
          [](const Collection&) { return std::string("a collection"); },
      },
      Data);
}

}  // namespace vcl
