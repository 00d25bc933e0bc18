#include "transport/smpp/session_settings.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <stdexcept>
#include <vector>

#include "transport/smpp/option_table.h"

namespace smpp {
namespace {

using Option = OptionRule<SessionSettings>;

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
      {"sessions", 1, 32,
       [](SessionSettings& s, std::int64_t v) { s.Sessions = static_cast<std::size_t>(v); }},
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
      {"receipt_query_after_ms", 0, 2'592'000'000, ms(&SessionSettings::ReceiptQueryAfter)},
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
       bounded(20, [](SessionSettings& s) -> std::string& { return s.Submit.SourceAddr; })},
      {"source_ton", tonOrNpi(6, &SubmitSettings::SourceTon)},
      {"source_npi", tonOrNpi(18, &SubmitSettings::SourceNpi)},
      {"dest_ton", tonOrNpi(6, &SubmitSettings::DestTon)},
      {"dest_npi", tonOrNpi(18, &SubmitSettings::DestNpi)},
      {"system_type", bounded(12, [](SessionSettings& s) -> std::string& { return s.SystemType; })},
      {"service_type",
       bounded(5, [](SessionSettings& s) -> std::string& { return s.Submit.ServiceType; })},
      {"validity_period", setValidity},
      {"default_alphabet",
       0,
       2,
       [](SessionSettings& s, std::int64_t v) {
         s.Submit.Coding.Alphabet = static_cast<DefaultAlphabet>(v);
       },
       {"gsm7", "latin1", "ascii"}},
      {"data_coding_1",
       0,
       1,
       [](SessionSettings& s, std::int64_t v) {
         s.Submit.Coding.DataCoding1 = v ? DefaultAlphabet::Gsm7 : DefaultAlphabet::Ascii;
       },
       {"ascii", "gsm7"}},
      {"latin1",
       0,
       1,
       [](SessionSettings& s, std::int64_t v) { s.Submit.Coding.Latin1 = v != 0; },
       {"off", "on"}},
      {"servers", [](SessionSettings& s, const std::string& v) { s.Servers = ReadEngineList(v); }},
      {"servers_return_s", 0, 86'400,
       [](SessionSettings& s, std::int64_t v) { s.ServersReturn = std::chrono::seconds(v); }},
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
  if (!ApplyTableOption(options(), settings, key, value, where)) ThrowUnknownOption(key, where);
  return settings;
}

void CheckOptions(const SessionSettings& settings) {
  if (settings.ReconnectMax < settings.ReconnectMin) {
    throw ESettingsError("transport option reconnect_max_ms must not be below reconnect_min_ms");
  }
  if (settings.ThrottlePauseMax < settings.ThrottlePause) {
    throw ESettingsError(
        "transport option throttle_pause_max_ms must not be below throttle_pause_ms");
  }
}

}  // namespace smpp
