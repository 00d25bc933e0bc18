#include "transport/smpp/session_settings.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <vector>

namespace smpp {
namespace {

std::string_view trim(std::string_view s) {
  const auto first = s.find_first_not_of(" \t");
  if (first == std::string_view::npos) return {};
  return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

struct Option {
  const char* Key;
  std::int64_t Min;
  std::int64_t Max;
  std::function<void(SessionSettings&, std::int64_t)> Set;
  // When set, the value is one of these words, passed on as its index.
  std::vector<const char*> Words = {};
  // When set, the value is text (a path, a name), not a number. It throws
  // std::invalid_argument saying what the value must be when it is not.
  std::function<void(SessionSettings&, const std::string&)> SetText = {};
};

using TextSetter = std::function<void(SessionSettings&, const std::string&)>;

// Text of at most max characters, as SMPP bounds its C-octet strings.
TextSetter bounded(std::size_t max, std::function<std::string&(SessionSettings&)> field) {
  return [max, field](SessionSettings& s, const std::string& v) {
    if (v.size() > max) {
      throw std::invalid_argument("at most " + std::to_string(max) + " characters");
    }
    field(s) = v;
  };
}

// "auto", or a type of number (0..6) or numbering plan (0..18).
TextSetter tonOrNpi(int max, std::optional<std::uint8_t> SubmitSettings::*field) {
  return [max, field](SessionSettings& s, const std::string& v) {
    if (v == "auto") {
      s.Submit.*field = std::nullopt;
      return;
    }
    char* rest = nullptr;
    const long n = std::strtol(v.c_str(), &rest, 10);
    if (*rest != '\0' || n < 0 || n > max) {
      throw std::invalid_argument("auto or a whole number from 0 to " + std::to_string(max));
    }
    s.Submit.*field = static_cast<std::uint8_t>(n);
  };
}

// A relative validity period ("30s", "10m", "1h", "2d") in SMPP's relative
// time form, YYMMDDhhmmss000R.
// "memory", or "file:PATH": PATH as it is when absolute, else in the
// user's state folder ($XDG_STATE_HOME, else ~/.local/state), under talvo/.
void setReceiptStore(SessionSettings& s, const std::string& v) {
  s.ReceiptStorePath.clear();
  s.ReceiptStoreUnplaced.clear();
  s.ReceiptStoreRedis.reset();
  if (v == "memory") return;
  if (v.rfind("redis://", 0) == 0) {
    // redis://HOST:PORT[/DB]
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
      if (colon == std::string::npos || colon == 0) throw std::invalid_argument("");
      where.Host = hostPort.substr(0, colon);
      std::size_t used = 0;
      where.Port = std::stoi(hostPort.substr(colon + 1), &used);
      if (used != hostPort.size() - colon - 1 || where.Port < 1 || where.Port > 65535) {
        throw std::invalid_argument("");
      }
      if (slash != std::string::npos) {
        where.Database = std::stoi(rest.substr(slash + 1), &used);
        if (used != rest.size() - slash - 1 || where.Database < 0) throw std::invalid_argument("");
      }
    } catch (const std::exception&) {
      throw std::invalid_argument("memory, file:PATH or redis://HOST:PORT[/DB]");
    }
    s.ReceiptStoreRedis = where;
    return;
  }
  if (v.rfind("file:", 0) != 0 || v.size() == 5) {
    throw std::invalid_argument("memory, file:PATH or redis://HOST:PORT[/DB]");
  }
  const std::string path = v.substr(5);
  if (path.front() == '/') {
    s.ReceiptStorePath = path;
    return;
  }
  std::string state;
  if (const char* xdg = std::getenv("XDG_STATE_HOME"); xdg && xdg[0] == '/') {
    state = xdg;
  } else if (const char* home = std::getenv("HOME"); home && home[0] == '/') {
    state = std::string(home).append("/.local/state");
  } else {
    // A service's account may have neither: the program still works, and
    // says once what it cannot keep.
    s.ReceiptStoreUnplaced = "The receipt store " + v +
                             " has no folder to go in (neither XDG_STATE_HOME nor HOME is set; "
                             "name an absolute file:PATH): receipts are awaited in memory only";
    return;
  }
  s.ReceiptStorePath = state.append("/talvo/").append(path);
}

void setValidity(SessionSettings& s, const std::string& v) {
  const char* kMust = "a whole number of s, m, h or d from 1 s to 30 days, e.g. 1h or 2d";
  char* unit = nullptr;
  const long long n = std::strtoll(v.c_str(), &unit, 10);
  long long factor = 0;
  if (unit != v.c_str() && unit[0] != '\0' && unit[1] == '\0') {
    switch (unit[0]) {
      case 's':
        factor = 1;
        break;
      case 'm':
        factor = 60;
        break;
      case 'h':
        factor = 3600;
        break;
      case 'd':
        factor = 86'400;
        break;
      default:
        break;
    }
  }
  const long long total = factor && n > 0 && n <= 30LL * 86'400 ? n * factor : 0;
  if (total < 1 || total > 30LL * 86'400) throw std::invalid_argument(kMust);
  char text[17];
  std::snprintf(text, sizeof text, "0000%02lld%02lld%02lld%02lld000R", total / 86'400,
                total % 86'400 / 3600, total % 3600 / 60, total % 60);
  s.Submit.ValidityPeriod = text;
}

std::function<void(SessionSettings&, std::int64_t)> ms(
    std::chrono::milliseconds SessionSettings::*m) {
  return [m](SessionSettings& s, std::int64_t v) { s.*m = std::chrono::milliseconds(v); };
}

const std::vector<Option>& options() {
  static const std::vector<Option> table = {
      {"window", 1, 1000,
       [](SessionSettings& s, std::int64_t v) { s.Window = static_cast<std::size_t>(v); }},
      {"connect_timeout_ms", 100, 600'000, ms(&SessionSettings::ConnectTimeout)},
      {"enquire_link_ms", 0, 3'600'000, ms(&SessionSettings::EnquireLinkInterval)},
      {"enquire_link_timeout_ms", 100, 600'000, ms(&SessionSettings::EnquireLinkTimeout)},
      {"response_timeout_ms", 100, 3'600'000, ms(&SessionSettings::ResponseTimeout)},
      {"unbind_timeout_ms", 0, 60'000, ms(&SessionSettings::UnbindTimeout)},
      {"reconnect_min_ms", 10, 3'600'000, ms(&SessionSettings::ReconnectMin)},
      {"reconnect_max_ms", 10, 3'600'000, ms(&SessionSettings::ReconnectMax)},
      {"max_rate", 0, 1'000'000,
       [](SessionSettings& s, std::int64_t v) { s.MaxRate = static_cast<std::uint32_t>(v); }},
      {"throttle_pause_ms", 1, 60'000, ms(&SessionSettings::ThrottlePause)},
      {"throttle_pause_max_ms", 1, 600'000, ms(&SessionSettings::ThrottlePauseMax)},
      {"receipt_capacity", 1, 100'000'000,
       [](SessionSettings& s, std::int64_t v) {
         s.Receipts.Capacity = static_cast<std::size_t>(v);
       }},
      {"receipt_max_age_s", 1, 2'592'000,
       [](SessionSettings& s, std::int64_t v) { s.Receipts.MaxAge = std::chrono::seconds(v); }},
      {"early_receipt_hold_ms", 0, 600'000,
       [](SessionSettings& s, std::int64_t v) {
         s.Receipts.EarlyReceiptHold = std::chrono::milliseconds(v);
       }},
      {"incomplete_parts_ms", 1000, 86'400'000,
       [](SessionSettings& s, std::int64_t v) {
         s.IncomingParts.Timeout = std::chrono::milliseconds(v);
       }},
      {"incomplete_parts_max", 1, 1'000'000,
       [](SessionSettings& s, std::int64_t v) {
         s.IncomingParts.MaxMessages = static_cast<std::size_t>(v);
       }},
      {"incomplete_parts_bytes", 65'536, 1'073'741'824,
       [](SessionSettings& s, std::int64_t v) {
         s.IncomingParts.MaxBytes = static_cast<std::size_t>(v);
       }},
      {"early_receipt_capacity", 1, 10'000'000,
       [](SessionSettings& s, std::int64_t v) {
         s.Receipts.HeldCapacity = static_cast<std::size_t>(v);
       }},
      {"receipt_ids",
       0,
       2,
       [](SessionSettings& s, std::int64_t v) { s.Receipts.Ids = static_cast<ReceiptIds>(v); },
       {"learn", "as_given", "other_base"}},
      {"ack",
       0,
       1,
       [](SessionSettings& s, std::int64_t v) { s.AckAfterHandling = v == 0; },
       {"after_handling", "immediate"}},
      {"split_receipts",
       0,
       1,
       [](SessionSettings& s, std::int64_t v) { s.Receipts.OneForSplit = v == 1; },
       {"per_part", "one"}},
      {"output_limit_bytes", 65'536, 1'073'741'824,
       [](SessionSettings& s, std::int64_t v) { s.OutputLimit = static_cast<std::size_t>(v); }},
      {"pdu_timeout_ms", 100, 600'000, ms(&SessionSettings::PduTimeout)},
      {"reconnect_stable_ms", 0, 3'600'000, ms(&SessionSettings::ReconnectStable)},
      {"bind",
       0,
       3,
       [](SessionSettings& s, std::int64_t v) { s.Bind = static_cast<BindMode>(v); },
       {"trx", "tx", "rx", "tx+rx"}},
      {"tls", 0, 1, [](SessionSettings& s, std::int64_t v) { s.Tls.Enabled = v != 0; }},
      {"tls_verify", 0, 1, [](SessionSettings& s, std::int64_t v) { s.Tls.Verify = v != 0; }},
      {"tls_ca_file",
       0,
       0,
       {},
       {},
       [](SessionSettings& s, const std::string& v) { s.Tls.CaFile = v; }},
      {"tls_server_name",
       0,
       0,
       {},
       {},
       [](SessionSettings& s, const std::string& v) { s.Tls.ServerName = v; }},
      {"tls_cert_file",
       0,
       0,
       {},
       {},
       [](SessionSettings& s, const std::string& v) { s.Tls.CertFile = v; }},
      {"tls_key_file",
       0,
       0,
       {},
       {},
       [](SessionSettings& s, const std::string& v) { s.Tls.KeyFile = v; }},
      {"intermediate_receipts", 0, 1,
       [](SessionSettings& s, std::int64_t v) {
         s.Submit.Receipts = v ? ReceiptRequest::FinalAndIntermediate : ReceiptRequest::Final;
       }},
      {"registered_delivery",
       0,
       3,
       [](SessionSettings& s, std::int64_t v) {
         s.Submit.Receipts = static_cast<ReceiptRequest>(v);
       },
       {"final", "final+intermediate", "failure", "none"}},
      {"source_addr",
       0,
       0,
       {},
       {},
       bounded(20, [](SessionSettings& s) -> std::string& { return s.Submit.SourceAddr; })},
      {"source_ton", 0, 0, {}, {}, tonOrNpi(6, &SubmitSettings::SourceTon)},
      {"source_npi", 0, 0, {}, {}, tonOrNpi(18, &SubmitSettings::SourceNpi)},
      {"dest_ton", 0, 0, {}, {}, tonOrNpi(6, &SubmitSettings::DestTon)},
      {"dest_npi", 0, 0, {}, {}, tonOrNpi(18, &SubmitSettings::DestNpi)},
      {"system_type",
       0,
       0,
       {},
       {},
       bounded(12, [](SessionSettings& s) -> std::string& { return s.SystemType; })},
      {"service_type",
       0,
       0,
       {},
       {},
       bounded(5, [](SessionSettings& s) -> std::string& { return s.Submit.ServiceType; })},
      {"validity_period", 0, 0, {}, {}, setValidity},
      {"trace", 0, 0, {}, {}, [](SessionSettings& s, const std::string& v) { s.TracePath = v; }},
      {"receipt_store", 0, 0, {}, {}, setReceiptStore},
      {"metrics_listen",
       0,
       0,
       {},
       {},
       [](SessionSettings& s, const std::string& v) {
         if (!SplitListenAddress(v)) {
           throw std::invalid_argument("an IP address and a port, e.g. 127.0.0.1:9100");
         }
         s.MetricsListen = v;
       }},
      {"metrics_listen_any", 0, 1,
       [](SessionSettings& s, std::int64_t v) { s.MetricsListenAny = v != 0; }},
      {"trace_max_bytes", 4096, 1'000'000'000'000,
       [](SessionSettings& s, std::int64_t v) { s.TraceMaxBytes = static_cast<std::uint64_t>(v); }},
      {"default_alphabet",
       0,
       2,
       [](SessionSettings& s, std::int64_t v) {
         s.Submit.Coding.Alphabet = static_cast<DefaultAlphabet>(v);
       },
       {"gsm7", "latin1", "ascii"}},
      {"latin1",
       0,
       1,
       [](SessionSettings& s, std::int64_t v) { s.Submit.Coding.Latin1 = v != 0; },
       {"off", "on"}},
      {"long_messages",
       0,
       3,
       [](SessionSettings& s, std::int64_t v) {
         s.Submit.Coding.Long = static_cast<LongMessages>(v);
       },
       {"udh8", "udh16", "sar", "payload"}},
  };
  return table;
}

}  // namespace

std::string QuotedSafely(const std::string& value) {
  // Appended piece by piece: gcc 12 at -O3 warns falsely (-Wrestrict) about
  // a literal + string chain.
  std::string quoted(1, '\'');
  // scheme://user:password@host...: the part before the '@' is masked.
  const auto scheme = value.find("://");
  const auto at = scheme == std::string::npos ? scheme : value.find('@', scheme + 3);
  const auto slash = scheme == std::string::npos ? scheme : value.find('/', scheme + 3);
  if (at != std::string::npos && (slash == std::string::npos || at < slash)) {
    quoted.append(value, 0, scheme + 3);
    quoted.append("***");
    quoted.append(value, at, std::string::npos);
  } else {
    quoted.append(value);
  }
  quoted.push_back('\'');
  return quoted;
}

SessionSettings ApplyOption(SessionSettings settings, const std::string& key,
                            const std::string& value, const std::string& where) {
  const std::string prefix = where.empty() ? std::string() : where + ": ";
  const Option* option = nullptr;
  for (const auto& o : options()) {
    if (key == o.Key) option = &o;
  }
  if (!option) {
    // A key is letters, digits and '_'; anything else is a line that was
    // not meant as an option (a password pasted in the wrong place, say),
    // and none of it is repeated.
    const bool plainKey = !key.empty() && std::all_of(key.begin(), key.end(), [](char c) {
      return std::isalnum(static_cast<unsigned char>(c)) || c == '_';
    });
    throw ESettingsError(prefix + (plainKey ? "unknown transport option '" + key + "'"
                                            : std::string("a line that is no transport option")));
  }
  if (option->SetText) {
    if (value.empty()) throw ESettingsError(prefix + "transport option " + key + " is empty");
    try {
      option->SetText(settings, value);
    } catch (const std::invalid_argument& e) {
      throw ESettingsError(prefix + "transport option " + key + " must be " + e.what() + ", not " +
                           QuotedSafely(value));
    }
    return settings;
  }
  if (!option->Words.empty()) {
    const auto word = std::find_if(option->Words.begin(), option->Words.end(),
                                   [&](const char* w) { return value == w; });
    if (word == option->Words.end()) {
      std::string words;
      for (const char* w : option->Words) words += (words.empty() ? "" : ", ") + std::string(w);
      throw ESettingsError(prefix + "transport option " + key + " must be one of " + words +
                           ", not " + QuotedSafely(value));
    }
    option->Set(settings, word - option->Words.begin());
    return settings;
  }
  char* rest = nullptr;
  const long long number = std::strtoll(value.c_str(), &rest, 10);
  if (value.empty() || *rest != '\0' || number < option->Min || number > option->Max) {
    throw ESettingsError(prefix + "transport option " + key + " must be a whole number from " +
                         std::to_string(option->Min) + " to " + std::to_string(option->Max) +
                         ", not " + QuotedSafely(value));
  }
  option->Set(settings, number);
  return settings;
}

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

bool IsLoopback(const std::string& host) { return host.rfind("127.", 0) == 0 || host == "::1"; }

void CheckOptions(const SessionSettings& settings) {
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
  if (settings.ReconnectMax < settings.ReconnectMin) {
    throw ESettingsError("transport option reconnect_max_ms must not be below reconnect_min_ms");
  }
  if (settings.ThrottlePauseMax < settings.ThrottlePause) {
    throw ESettingsError(
        "transport option throttle_pause_max_ms must not be below throttle_pause_ms");
  }
}

SessionSettings ApplyOptions(SessionSettings settings, std::string_view text,
                             const std::string& where) {
  while (!text.empty()) {
    const auto end = text.find(';');
    const std::string_view item = trim(text.substr(0, end));
    text = end == std::string_view::npos ? std::string_view() : text.substr(end + 1);
    if (item.empty()) continue;
    const auto eq = item.find('=');
    if (eq == std::string_view::npos) {
      // Not quoted: any part of it may be a password.
      throw ESettingsError((where.empty() ? std::string() : where + ": ") +
                           "a transport option that is not key=value");
    }
    settings = ApplyOption(settings, std::string(trim(item.substr(0, eq))),
                           std::string(trim(item.substr(eq + 1))), where);
  }
  CheckOptions(settings);
  return settings;
}

SessionSettings LoadSettings(std::string_view textA, SessionSettings settings) {
  if (const char* env = std::getenv("TALVO_SMPP_OPTIONS")) {
    settings = ApplyOptions(settings, env, "TALVO_SMPP_OPTIONS");
  }
  return ApplyOptions(settings, textA);
}

}  // namespace smpp
