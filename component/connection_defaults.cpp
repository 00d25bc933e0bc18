#include "component/connection_defaults.h"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

namespace talvo {
namespace {

constexpr const char* kFileName = "talvo-defaults.conf";

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = s.find_last_not_of(" \t\r");
  return s.substr(first, last - first + 1);
}

std::int32_t parsePort(std::string_view value, const std::string& where) {
  std::int32_t port = 0;
  bool valid = !value.empty() && value.size() <= 5;
  for (const char c : value) {
    valid = valid && c >= '0' && c <= '9';
    if (valid) port = port * 10 + (c - '0');
  }
  if (!valid || port < 1 || port > 65535) {
    throw ESettingsError(where + ": ServerPort must be a number from 1 to 65535, not '" +
                         std::string(value) + "'");
  }
  return port;
}

// Applies one setting; where names its origin for errors.
void apply(TConnectionDefaults& d, std::string_view key, std::string_view value,
           const std::string& where) {
  if (key == "ServerIP") {
    d.ServerIP = value;
  } else if (key == "ServerPort") {
    d.ServerPort = parsePort(value, where);
  } else if (key == "UserName") {
    d.UserName = value;
  } else if (key == "UserPassword") {
    d.UserPassword = value;
  } else {
    throw ESettingsError(where + ": unknown setting '" + std::string(key) + "'");
  }
}

std::filesystem::path programFolder() {
  std::error_code ec;
  const auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
  return ec ? std::filesystem::path() : exe.parent_path();
}

}  // namespace

TConnectionDefaults ParseConnectionDefaults(std::string_view text, const std::string& source,
                                            TConnectionDefaults defaults) {
  int lineNumber = 0;
  while (!text.empty()) {
    ++lineNumber;
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    line = trim(line);
    if (line.empty() || line.front() == '#') continue;
    const std::string where = source + ":" + std::to_string(lineNumber);
    const auto eq = line.find('=');
    if (eq == std::string_view::npos) {
      throw ESettingsError(where + ": expected 'key = value'");
    }
    apply(defaults, trim(line.substr(0, eq)), trim(line.substr(eq + 1)), where);
  }
  return defaults;
}

std::filesystem::path ConnectionDefaultsPath() {
  if (const char* named = std::getenv("TALVO_DEFAULTS_FILE"); named && *named) return named;
  return programFolder() / kFileName;
}

TConnectionDefaults LoadConnectionDefaults() {
  TConnectionDefaults defaults;
  const auto path = ConnectionDefaultsPath();
  std::ifstream file(path);
  if (file) {
    std::ostringstream text;
    text << file.rdbuf();
    defaults = ParseConnectionDefaults(text.str(), path.string(), defaults);
  } else if (std::getenv("TALVO_DEFAULTS_FILE")) {
    throw ESettingsError(path.string() + ": cannot read the defaults file");
  }
  static constexpr struct {
    const char* variable;
    const char* key;
  } kOverrides[] = {{"TALVO_SERVER_IP", "ServerIP"},
                    {"TALVO_SERVER_PORT", "ServerPort"},
                    {"TALVO_USER_NAME", "UserName"},
                    {"TALVO_USER_PASSWORD", "UserPassword"}};
  for (const auto& o : kOverrides) {
    if (const char* value = std::getenv(o.variable)) apply(defaults, o.key, value, o.variable);
  }
  return defaults;
}

const TConnectionDefaults& ConnectionDefaults() {
  static const TConnectionDefaults defaults = LoadConnectionDefaults();
  return defaults;
}

}  // namespace talvo
