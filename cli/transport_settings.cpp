/*
 * Builds the SMPP settings that a command connects with and tells whether they can bring receipts.
 * CheckedSettings gathers the problems of every stage before it throws once; WhyNoReceipts looks
 * only at the finished result.
 */
#include "cli/transport_settings.h"

#include <stdexcept>
#include <vector>

#include "component/connection_defaults.h"

namespace talvo::cli {

smpp::SessionSettings CheckedSettings() {
  const talvo::TConnectionDefaults defaults = talvo::LoadConnectionDefaults();
  std::vector<std::string> problems = defaults.Problems;
  smpp::SessionSettings settings;
  for (const auto& o : defaults.TransportOptions) {
    try {
      // When this throws, the assignment does not happen, and the loop goes on to find further
      // problems.
      settings = smpp::ApplyOption(settings, o.Key, o.Value, o.Where);
    } catch (const smpp::ESettingsError& e) {
      problems.emplace_back(e.what());
    }
  }
  try {
    // Runs last, with the options applied so far as its base.
    settings = smpp::LoadSettings("", settings);
  } catch (const smpp::ESettingsError& e) {
    problems.emplace_back(e.what());
  }
  if (problems.empty()) return settings;
  std::string text = "the settings cannot be used, so nothing was connected:";
  for (const auto& p : problems) text += "\n  " + p;
  throw std::runtime_error(text);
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
