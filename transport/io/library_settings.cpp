/*
 * Turns option text from three sources into one LibrarySettings: lines of the settings file first,
 * then an environment variable, then the text passed as textA, so a later source overrides an
 * earlier one. Each key=value is looked up in a table here, and a key the table does not take goes
 * on to the session's own options. Rules that span several options are checked after a whole text
 * is applied, not option by option. Failures travel as ESettingsError up to LoadLibrarySettings,
 * which turns them into ignored lines or one error, with the given secrets masked in both.
 */
#include "transport/io/library_settings.h"

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <stdexcept>

#include "transport/smpp/option_table.h"

namespace smpp {
namespace {

// Serves both as the name passed to getenv and as the place named in error messages.
constexpr const char* kVariable = "TALVO_SMPP_OPTIONS";

using Option = OptionRule<LibrarySettings>;

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// "memory", "file:PATH" (PATH as it is when absolute, else in the user's
// state folder: $XDG_STATE_HOME, else ~/.local/state, under talvo/) or
// "redis://HOST:PORT[/DB]".
void setReceiptStore(ReceiptStoreSettings& s, const std::string& v) {
  s = {};
  if (v == "memory") return;
  const char* kMust = "memory, file:PATH or redis://HOST:PORT[/DB]";
  if (v.rfind("redis://", 0) == 0) {
    const std::string rest = v.substr(8);
    if (rest.substr(0, rest.find('/')).find('@') != std::string::npos) {
      // Its name is shown in every report of the store: no password in it.
      throw std::invalid_argument(
          "redis://HOST:PORT[/DB] without a user or password (the password goes in "
          "TALVO_REDIS_PASSWORD)");
    }
    const auto slash = rest.find('/');
    const std::string hostPort = rest.substr(0, slash);
    const auto colon = hostPort.rfind(':');
    RedisLocation where;
    try {
      // An empty host, as in ":6379", is refused like a missing port.
      if (colon == std::string::npos || colon == 0) throw std::invalid_argument("");
      where.Host = hostPort.substr(0, colon);
      std::size_t used = 0;
      where.Port = std::stoi(hostPort.substr(colon + 1), &used);
      // stoi stops at the first non-digit, so the count of characters read must match the whole
      // port: for "h:6379x" it reads 4 of 5 and the value is refused.
      if (used != hostPort.size() - colon - 1 || where.Port < 1 || where.Port > 65535) {
        throw std::invalid_argument("");
      }
      if (slash != std::string::npos) {
        where.Database = std::stoi(rest.substr(slash + 1), &used);
        // A slash with nothing after it is refused too, since stoi throws on empty text.
        if (used != rest.size() - slash - 1 || where.Database < 0) throw std::invalid_argument("");
      }
    } catch (const std::exception&) {
      // Replaces every parse failure, stoi's out-of-range included, with the one message that
      // shows the accepted forms.
      throw std::invalid_argument(kMust);
    }
    s.Redis = where;
    return;
  }
  // Size 5 is "file:" alone; refusing it here is what makes path.front() below valid.
  if (v.rfind("file:", 0) != 0 || v.size() == 5) throw std::invalid_argument(kMust);
  const std::string path = v.substr(5);
  if (path.front() == '/') {
    s.Path = path;
    return;
  }
  std::string state;
  // A relative XDG_STATE_HOME counts as unset and HOME is tried next, so the resulting path is
  // always absolute.
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/') {
    state = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    state = std::string(home).append("/.local/state");
  } else {
    // A service's account may have neither: the program still works, and
    // says once what it cannot keep.
    s.Unplaced = "The receipt store " + v +
                 " has no folder to go in (neither XDG_STATE_HOME nor HOME is set; "
                 "name an absolute file:PATH): receipts are awaited in memory only";
    return;
  }
  // With HOME=/home/u and no XDG_STATE_HOME, "file:r.db" becomes /home/u/.local/state/talvo/r.db.
  s.Path = state.append("/talvo/").append(path);
}

std::function<void(LibrarySettings&, const std::string&)> tlsText(std::string TlsSettings::*field) {
  return [field](LibrarySettings& s, const std::string& v) { s.Tls.*field = v; };
}

const std::vector<Option>& options() {
  // Built once, on first use. Entries with two numbers take an integer within those bounds; the
  // others take the text as it is.
  static const std::vector<Option> table = {
      {"tls", 0, 1, [](LibrarySettings& s, std::int64_t v) { s.Tls.Enabled = v != 0; }},
      {"tls_verify", 0, 1, [](LibrarySettings& s, std::int64_t v) { s.Tls.Verify = v != 0; }},
      {"tls_ca_file", tlsText(&TlsSettings::CaFile)},
      {"tls_server_name", tlsText(&TlsSettings::ServerName)},
      {"tls_cert_file", tlsText(&TlsSettings::CertFile)},
      {"tls_key_file", tlsText(&TlsSettings::KeyFile)},
      {"trace",
       [](LibrarySettings& s, const std::string& v) {
         s.TracePath = v;
         // Naming a trace path also makes the session report its PDUs.
         s.Session.TracePdus = true;
       }},
      {"receipt_store",
       [](LibrarySettings& s, const std::string& v) { setReceiptStore(s.ReceiptStore, v); }},
      {"metrics_listen",
       [](LibrarySettings& s, const std::string& v) {
         if (!SplitListenAddress(v)) {
           throw std::invalid_argument("an IP address and a port, e.g. 127.0.0.1:9100");
         }
         s.MetricsListen = v;
       }},
      {"metrics_listen_any", 0, 1,
       [](LibrarySettings& s, std::int64_t v) { s.MetricsListenAny = v != 0; }},
      {"trace_max_bytes", 4096, 1'000'000'000'000,
       [](LibrarySettings& s, std::int64_t v) { s.TraceMaxBytes = static_cast<std::uint64_t>(v); }},
      {"idle_spin_us", 0, 10'000,
       [](LibrarySettings& s, std::int64_t v) { s.IdleSpin = std::chrono::microseconds(v); }},
  };
  return table;
}

// What is applied so far.
struct Applying {
  // Settings and Applied advance together: an option is listed only after it was accepted.
  LibrarySettings Settings;
  std::vector<std::string> Applied;
};

// The options of text one by one, then the check of them all; throws
// ESettingsError at the first that cannot be used.
Applying applyText(Applying state, std::string_view text, const std::string& where) {
  while (!text.empty()) {
    const auto end = text.find(';');
    const std::string_view item = trim(text.substr(0, end));
    // Moves on before the item is examined, so the continue for an empty item, as in
    // "tls=1;;trace=x", cannot loop forever.
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (item.empty()) continue;
    // Splits at the first '=', so a value may itself contain one.
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      // Not quoted: any part of it may be a password.
      throw ESettingsError((where.empty() ? std::string() : where + ": ") +
                           "a transport option that is not key=value");
    }
    const std::string key(trim(item.substr(0, eq)));
    const std::string value(trim(item.substr(eq + 1)));
    state.Settings = ApplyLibraryOption(std::move(state.Settings), key, value, where);
    state.Applied.push_back(key + "=" + value);
  }
  // Runs after the last item, so order within one text is free: metrics_listen may come before the
  // metrics_listen_any=1 that permits it.
  CheckLibraryOptions(state.Settings);
  return state;
}

}  // namespace

LibrarySettings ApplyLibraryOption(LibrarySettings settings, const std::string& key,
                                   const std::string& value, const std::string& where) {
  if (!ApplyTableOption(options(), settings, key, value, where)) {
    settings.Session = ApplyOption(std::move(settings.Session), key, value, where);
  }
  return settings;
}

void CheckLibraryOptions(const LibrarySettings& settings) {
  // The dereference relies on metrics_listen having been split successfully when the option was
  // set.
  if (!settings.MetricsListen.empty() && !settings.MetricsListenAny &&
      !IsLoopback(SplitListenAddress(settings.MetricsListen)->first)) {
    throw ESettingsError(
        "transport option metrics_listen must be a loopback address (127.0.0.1 or ::1) "
        "unless metrics_listen_any=1, not '" +
        settings.MetricsListen + "'");
  }
  if (settings.Tls.CertFile.empty() != settings.Tls.KeyFile.empty()) {
    throw ESettingsError("transport options tls_cert_file and tls_key_file go together");
  }
  CheckOptions(settings.Session);
}

LibrarySettings ApplyLibraryOptions(LibrarySettings settings, std::string_view options,
                                    const std::string& where) {
  return applyText({std::move(settings), {}}, options, where).Settings;
}

// Splits at the last colon, so "[::1]:9100" gives "::1" and 9100. Host names such as "localhost"
// are refused, and port 0 is accepted.
std::optional<std::pair<std::string, std::uint16_t>> SplitListenAddress(const std::string& text) {
  const auto colon = text.rfind(':');
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  std::string host = text.substr(0, colon);
  if (host.front() == '[') {
    if (host.size() < 3 || host.back() != ']') return std::nullopt;
    host = host.substr(1, host.size() - 2);
  }
  const std::string port = text.substr(colon + 1);
  char* rest = nullptr;
  const long n = std::strtol(port.c_str(), &rest, 10);
  if (port.empty() || *rest != '\0' || n < 0 || n > 65535) return std::nullopt;
  const bool v6 = host.find(':') != std::string::npos;
  const bool v4 = !v6 && std::count(host.begin(), host.end(), '.') == 3 &&
                  host.find_first_not_of("0123456789.") == std::string::npos;
  if (!v4 && !(v6 && host.find_first_not_of("0123456789abcdefABCDEF:.") == std::string::npos)) {
    return std::nullopt;
  }
  return std::pair(host, static_cast<std::uint16_t>(n));
}

// Expects the host without brackets, as SplitListenAddress returns it.
bool IsLoopback(const std::string& host) { return host.rfind("127.", 0) == 0 || host == "::1"; }

std::string WithoutSecrets(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) {
    // An empty secret would match at every position and the replacing would never end.
    if (secret.empty()) continue;
    // Resumes after the three asterisks, so a secret that itself contains '*' is not found again
    // in its own mask.
    for (auto at = text.find(secret); at != std::string::npos; at = text.find(secret, at + 3)) {
      text.replace(at, secret.size(), "***");
    }
  }
  return text;
}

LoadedSettings LoadLibrarySettings(const std::vector<talvo::TTransportOption>& fileOptions,
                                   std::optional<std::string_view> variable, std::string_view textA,
                                   const std::vector<std::string>& secrets) {
  LoadedSettings loaded;
  Applying state;
  // A line of the file that cannot be used is ignored, as a bad line of its
  // main section is: it must not stop every connection.
  for (const auto& o : fileOptions) {
    try {
      // Passes a copy, not a move: when the option throws, state.Settings must still hold what the
      // earlier lines set.
      state.Settings = ApplyLibraryOption(state.Settings, o.Key, o.Value, o.Where);
      state.Applied.push_back(o.Key + "=" + o.Value);
    } catch (const ESettingsError& e) {
      loaded.IgnoredLines.push_back(WithoutSecrets(e.what(), secrets) + "; the line is ignored");
    }
  }
  // The variable and A are asked for by name: a bad one stops every
  // connect, and none of them is applied.
  try {
    // Works on a copy, and state is assigned only once both texts have passed, so a failure leaves
    // the file's options alone in force. Each applyText ends with the joint check, even for empty
    // text, so options that depend on each other must be complete by the end of the text that
    // brings them in; the file's lines are first checked together here.
    Applying named = state;
    if (variable) named = applyText(std::move(named), *variable, kVariable);
    state = applyText(std::move(named), textA, {});
  } catch (const ESettingsError& e) {
    loaded.Error = WithoutSecrets(e.what(), secrets);
  }
  loaded.Settings = std::move(state.Settings);
  for (std::string& applied : state.Applied) {
    loaded.Applied.push_back(WithoutSecrets(std::move(applied), secrets));
  }
  return loaded;
}

LoadedSettings LoadLibrarySettings(const std::vector<talvo::TTransportOption>& fileOptions,
                                   std::string_view textA, std::vector<std::string> secrets) {
  // Adds the store's password to the masked secrets, so it cannot show in Applied, IgnoredLines or
  // Error.
  if (const char* store = std::getenv("TALVO_REDIS_PASSWORD")) secrets.emplace_back(store);
  const char* variable = std::getenv(kVariable);
  return LoadLibrarySettings(fileOptions,
                             variable ? std::optional<std::string_view>(variable) : std::nullopt,
                             textA, secrets);
}

}  // namespace smpp
