#include "cli/transport_settings.h"

#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string_view>
#include <vector>

#include "cli/option_reference.h"
#include "component/connection_defaults.h"

namespace talvo::cli {

smpp::LoadedSettings TransportSettings() {
  const TConnectionDefaults defaults = LoadConnectionDefaults();
  return smpp::LoadLibrarySettings(defaults.TransportOptions, {},
                                   std::vector<std::string>{defaults.UserPassword});
}

namespace {

// A problem as a command that stops tells it: what would be ignored or
// replaced by a built-in value, were the command to go on, is not.
std::string asStopping(std::string problem) {
  for (const char* tail : {"; the line is ignored", "; the variable is ignored",
                           "; its lines are ignored", "; the built-in settings are used"}) {
    const std::string_view t(tail);
    if (problem.ends_with(t)) problem.resize(problem.size() - t.size());
  }
  return problem;
}

// What would make the login fail, or go elsewhere, that the settings' own
// reading lets through.
std::vector<std::string> loginProblems(const TConnectionDefaults& d) {
  std::vector<std::string> problems;
  for (const char* variable : {"TALVO_CONFIG", "TALVO_DEFAULTS_FILE"}) {
    const char* path = std::getenv(variable);
    std::error_code ec;
    if (path && *path && std::filesystem::is_directory(path, ec)) {
      problems.push_back(std::string(variable) + " names a folder, not a settings file: " + path);
      break;
    }
  }
  if (!d.Source.empty()) {
    // Whoever may change the file may send the password to an engine of
    // their own.
    if (const std::string why = WhyOthersMayChange(d.Source.string()); !why.empty()) {
      problems.push_back(d.Source.string() + " may be changed by other users (" + why +
                         "): make it writable by its owner only (chmod go-w), in a folder "
                         "only its owner may write");
    }
  }
  const std::string origin = SettingsOrigin(d);
  if (d.ServerIP.empty()) {
    problems.push_back("the engine's address is empty (ServerIP, TALVO_SERVER_IP or --server); " +
                       origin);
  }
  if (d.UserName.empty()) {
    problems.push_back("the user name is empty (UserName, TALVO_USER_NAME or --user); " + origin);
  }
  if (d.UserPassword.empty() && !d.UserName.empty()) {
    problems.push_back("no password is set for the user " + d.UserName + " (UserPassword, " +
                       "TALVO_USER_PASSWORD or --password-file); " + origin);
  }
  return problems;
}

}  // namespace

smpp::LoadedSettings CheckedTransportSettings() {
  const TConnectionDefaults defaults = LoadConnectionDefaults();
  smpp::LoadedSettings loaded = smpp::LoadLibrarySettings(
      defaults.TransportOptions, {}, std::vector<std::string>{defaults.UserPassword});
  std::vector<std::string> problems = defaults.Problems;
  problems.insert(problems.end(), loaded.IgnoredLines.begin(), loaded.IgnoredLines.end());
  if (loaded.Error) problems.push_back(*loaded.Error);
  for (auto& p : loginProblems(defaults)) problems.push_back(std::move(p));
  if (problems.empty()) return loaded;
  std::string text = "the settings cannot be used, so nothing was connected:";
  for (const auto& p : problems) text += "\n  " + asStopping(p) + UnknownOptionHint(p);
  throw std::runtime_error(text);
}

smpp::SessionSettings CheckedSettings() { return CheckedTransportSettings().Settings.Session; }

void CheckTransportOption(const std::string& key, const std::string& value,
                          const std::string& where) {
  try {
    smpp::ApplyLibraryOption({}, key, value, where);
  } catch (const smpp::ESettingsError& e) {
    // The password set so far is never repeated, wherever it was typed.
    throw smpp::ESettingsError(
        smpp::WithoutSecrets(e.what(), {LoadConnectionDefaults().UserPassword}));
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
