#pragma once

// Answers handed across the C interface: zero-terminated copies from the C
// heap, which infoReceivedEnd gives back with free().

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace smpp {

// Null when memory is short.
inline char* HeapText(std::string_view text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

}  // namespace smpp
