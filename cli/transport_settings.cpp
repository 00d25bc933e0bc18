#include "cli/transport_settings.h"

#include "component/connection_defaults.h"

namespace talvo::cli {

smpp::SessionSettings EffectiveTransportSettings() {
  smpp::SessionSettings settings;
  for (const auto& o : talvo::LoadConnectionDefaults().TransportOptions) {
    try {
      settings = smpp::ApplyOption(settings, o.Key, o.Value, o.Where);
    } catch (const smpp::ESettingsError&) {
      // reported by the library, and ignored there too
    }
  }
  try {
    return smpp::LoadSettings("", settings);
  } catch (const smpp::ESettingsError&) {
    return settings;  // the connect will say what is wrong
  }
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
