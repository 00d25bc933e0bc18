// Fuzz target for the transport's options text ("key=value;..."), which
// comes from settings files, the environment and the command line: it is
// applied or refused with ESettingsError, nothing else, and what is applied
// passes the options' own check.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "transport/io/library_settings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  try {
    const smpp::LibrarySettings applied = smpp::ApplyLibraryOptions({}, text, "fuzz");
    smpp::CheckLibraryOptions(applied);
  } catch (const smpp::ESettingsError&) {
    // refused, with a reason: fine
  }
  return 0;
}
