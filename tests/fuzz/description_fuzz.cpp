// Fuzz target for the window-description reader: any text either parses and
// loads or fails with EReadError; nothing else may happen.

#include <cstddef>
#include <cstdint>
#include <string_view>

#include "platform/vcl/description.h"
#include "tests/unit/vcl_test_classes.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const bool registered = (vcl_test::registerTestClasses(), true);
  (void)registered;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    vcl_test::TRoot root;
    vcl::LoadDescription(root, text);
  } catch (const vcl::EReadError&) {
  }
  vcl_test::journal().clear();
  return 0;
}
