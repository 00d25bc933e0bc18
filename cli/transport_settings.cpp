#include "cli/transport_settings.h"

#include <stdexcept>
#include <vector>

#include "cli/option_reference.h"
#include "component/connection_defaults.h"

namespace talvo::cli {

smpp::LoadedSettings TransportSettings() {
  return smpp::LoadLibrarySettings(LoadConnectionDefaults().TransportOptions);
}

smpp::LoadedSettings CheckedTransportSettings() {
  const TConnectionDefaults defaults = LoadConnectionDefaults();
  smpp::LoadedSettings loaded = smpp::LoadLibrarySettings(defaults.TransportOptions);
  std::vector<std::string> problems = defaults.Problems;
  problems.insert(problems.end(), loaded.IgnoredLines.begin(), loaded.IgnoredLines.end());
  if (loaded.Error) problems.push_back(*loaded.Error);
  if (problems.empty()) return loaded;
  std::string text = "the settings cannot be used, so nothing was connected:";
  for (const auto& p : problems) text += "\n  " + p + UnknownOptionHint(p);
  throw std::runtime_error(text);
}

smpp::SessionSettings CheckedSettings() { return CheckedTransportSettings().Settings.Session; }

void CheckTransportOption(const std::string& key, const std::string& value,
                          const std::string& where) {
  smpp::ApplyLibraryOption({}, key, value, where);
}

std::string WhyNoReceipts(const smpp::SessionSettings& settings) {
  if (settings.Submit.Receipts == smpp::ReceiptRequest::None) {
    return "no receipts are asked for (registered_delivery=none)";
  }
  if (settings.Bind == smpp::BindMode::Transmitter) {
    return "a transmitter bind receives no receipts (bind=tx)";
  }
  return {};
}

}  // namespace talvo::cli
