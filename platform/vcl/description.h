#pragma once

// The framework's text window description:
//
//   object Form1: TForm1
//     Caption = 'Talvo SMS demo'
//     OnCreate = FormCreate
//     object Panel1: TPanel
//       Align = alTop
//     end
//   end
//
// Parsing yields a tree; loading applies it to a root component, creating
// the nested components by class name and setting properties in the order
// stored.

#include <cstddef>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "platform/vcl/component.h"
#include "platform/vcl/value.h"

namespace vcl {

// A malformed or unusable description; what() starts with "line N: ".
class EReadError : public std::runtime_error {
 public:
  EReadError(int line, const std::string& message);
  int Line() const { return m_line; }

 private:
  int m_line;
};

struct TObjectNode {
  std::string Name;
  std::string ClassName;
  int Line = 0;
  std::vector<TPropertyAssignment> Properties;
  std::vector<TObjectNode> Children;
};

// Bounds on what the reader accepts; past them it reports an error.
inline constexpr std::size_t kMaxDescriptionBytes = 4 * 1024 * 1024;
inline constexpr int kMaxNestingDepth = 64;

TObjectNode ParseDescription(std::string_view text);

// Reads text into root: root's class must be the one the description names.
// Owned components are created with root as their owner, then every loaded
// component (root first) leaves the loading state and gets Loaded().
void LoadDescription(TComponent& root, std::string_view text);
void ApplyDescription(TComponent& root, const TObjectNode& description);

}  // namespace vcl
