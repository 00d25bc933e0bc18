#include "tools/smsc-sim/sim_options.h"

#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <tuple>
#include <utility>

#include "component/connection_defaults.h"

namespace smsc_sim {
namespace {

std::uint64_t number(const std::string& option, const std::string& value, std::uint64_t max) {
  std::uint64_t n = 0;
  if (value.empty() || value.size() > 19) throw EUsage(option + " takes a whole number");
  for (const char c : value) {
    if (c < '0' || c > '9') throw EUsage(option + " takes a whole number, not '" + value + "'");
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  if (n > max) throw EUsage(option + " must be at most " + std::to_string(max));
  return n;
}

void addAccount(Options& o, const std::string& entry, const std::string& where) {
  const auto colon = entry.find(':');
  if (colon == std::string::npos || colon == 0) {
    throw EUsage(where + ": an account is USER:PASSWORD");
  }
  o.Accounts[entry.substr(0, colon)] = entry.substr(colon + 1);
}

// A choice of two words: true for the second.
bool oneOf(const std::string& option, const std::string& v, const char* first, const char* second) {
  if (v != first && v != second) {
    throw EUsage(option + " is " + first + " or " + second + ", not '" + v + "'");
  }
  return v == second;
}

// "N" or "MIN..MAX", in milliseconds.
std::pair<std::uint32_t, std::uint32_t> range(const std::string& option, const std::string& v,
                                              std::uint32_t max) {
  const auto dots = v.find("..");
  if (dots == std::string::npos) {
    const auto n = static_cast<std::uint32_t>(number(option, v, max));
    return {n, n};
  }
  const auto low = static_cast<std::uint32_t>(number(option, v.substr(0, dots), max));
  const auto high = static_cast<std::uint32_t>(number(option, v.substr(dots + 2), max));
  if (high < low) throw EUsage(option + ": MAX must not be below MIN");
  return {low, high};
}

IdFormat idFormat(const std::string& option, const std::string& v) {
  if (v == "hex") return IdFormat::Hex;
  if (v == "dec" || v == "decimal") return IdFormat::Decimal;
  if (v == "hex-padded") return IdFormat::HexPadded;
  if (v == "uuid") return IdFormat::Uuid;
  throw EUsage(option + " is hex, dec, hex-padded or uuid, not '" + v + "'");
}

// Presets of the awkward SMSCs people meet, each a few flags.
void personality(Options& o, const std::string& name) {
  if (name == "plain") return;
  // Real engines' ids are large numbers: in hex and in decimal they differ.
  o.FirstId = 100'000'000;
  if (name == "decimal-receipts") {  // the classic trap
    o.Ids = IdFormat::Hex;
    o.ReceiptIds = IdFormat::Decimal;
    o.Receipts = ReceiptForm::Text;
  } else if (name == "text-only") {
    o.Receipts = ReceiptForm::Text;
  } else if (name == "strict") {
    o.Ids = IdFormat::Uuid;
    o.Receipts = ReceiptForm::Tlv;
    o.RefuseLatin1 = true;
    o.ThrottleStatus = 0x00000014;  // ESME_RMSGQFUL
  } else {
    throw EUsage("--personality is plain, decimal-receipts, text-only or strict, not '" + name +
                 "'");
  }
}

}  // namespace

std::string FormatId(std::uint64_t id, IdFormat format) {
  char text[48];
  const auto n = static_cast<unsigned long long>(id);
  switch (format) {
    case IdFormat::Decimal:
      std::snprintf(text, sizeof text, "%llu", n);
      break;
    case IdFormat::HexPadded:
      std::snprintf(text, sizeof text, "%016llX", n);
      break;
    case IdFormat::Uuid:
      std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llx", n & 0xFFFFFFFFFFFFULL);
      break;
    case IdFormat::Hex:
      std::snprintf(text, sizeof text, "%llX", n);
      break;
  }
  return text;
}

std::string Usage() {
  return "usage: smsc-sim [options]\n"
         "  --listen ADDR:PORT      where to listen (127.0.0.1:9334; port 0 picks one)\n"
         "  --account USER:PASS     an account that may bind (repeatable)\n"
         "  --accounts-file FILE    accounts, one USER:PASS a line\n"
         "                          (none given: the client's default login)\n"
         "  --id-format hex|dec|hex-padded|uuid\n"
         "                          message ids in submit_sm_resp (hex)\n"
         "  --first-id N            the first message id's number (1)\n"
         "  --receipt-id-format hex|dec|hex-padded|uuid\n"
         "                          message ids in receipts (as in the answer)\n"
         "  --receipt-format tlv|text|both\n"
         "                          the receipt's text, its TLVs, or both (both)\n"
         "  --throttle-status rthrottled|msgqful\n"
         "                          what --max-rate answers with (rthrottled)\n"
         "  --refuse-latin1         answer data_coding 3 with ESME_RINVDCS\n"
         "  --max-sessions N        bound sessions an account may have (0: any); more are\n"
         "                          refused with ESME_RALYBND\n"
         "  --rebind-refused-for S  after a link drops without an unbind, the account's binds\n"
         "                          are refused with ESME_RALYBND for S seconds (0)\n"
         "  --bind-modes LIST       the binds taken, of trx,tx,rx (all); others get\n"
         "                          ESME_RBINDFAIL\n"
         "  --half-open-after N     a session stops reading (and answering) at its Nth\n"
         "                          submit_sm but keeps the connection open\n"
         "  --response-delay MIN..MAX\n"
         "                          answer submit_sm after MIN to MAX ms, drawn with --seed\n"
         "                          (answers then come out of order)\n"
         "  --receipt-before-response\n"
         "                          the final receipt goes out before the submit_sm_resp\n"
         "  --receipt-session same|other\n"
         "                          with several sessions of an account bound, receipts go\n"
         "                          to another one than the message came on (same)\n"
         "  --data-coding-0 gsm7|latin1|ascii\n"
         "                          how it writes data_coding 0 in incoming messages (gsm7)\n"
         "  --mo-stdin              each line 'FROM TO TEXT' (UTF-8) on standard input goes\n"
         "                          to the first account as an incoming message (split when\n"
         "                          long; kept until it binds a receiving session)\n"
         "  --mo FILE               lines as for --mo-stdin, sent once the account binds\n"
         "  --scenario FILE         a timeline of faults and traffic (JSON; see\n"
         "                          tools/smsc-sim/scenarios/README.md)\n"
         "  --record FILE           every PDU both ways, a line each as talvoclient's trace\n"
         "                          writes them (passwords masked)\n"
         "  --personality NAME      a preset, before the flags that follow it (all but plain\n"
         "                          start ids at 100000000): plain; decimal-receipts (hex answers, "
         "decimal ids in\n"
         "                          text-only receipts); text-only; strict (uuid ids, TLV-only\n"
         "                          receipts, Latin-1 refused, msgqful)\n"
         "  --enroute-ms N          ENROUTE receipt delay when asked for (10)\n"
         "  --deliver-ms N|MIN..MAX final receipt delay, or drawn from MIN..MAX with --seed so\n"
         "                          that receipts come out of order (50)\n"
         "  --split-receipts per-part|one\n"
         "                          a receipt for each part of a split message, or one, for\n"
         "                          its last part, with that part's id (per-part)\n"
         "  --fail-percent P        share of final receipts that are UNDELIV (0)\n"
         "  --undeliverable NUMBER  a recipient that always fails (repeatable)\n"
         "  --echo-number NUMBER    messages to it come back from it (+10000000000)\n"
         "  --max-rate N            submit_sm per second before ESME_RTHROTTLED (0: no limit)\n"
         "  --silent-keepalive      leave enquire_link unanswered\n"
         "  --drop-after N          drop the links after N messages (0: never)\n"
         "  --bind-timeout-ms N     close connections not bound within N ms (10000; 0: never)\n"
         "  --output-limit N        octets waiting for a client before it is no longer read\n"
         "                          (4194304)\n"
         "  --write-timeout-ms N    drop a client that reads nothing for N ms (10000)\n"
         "  --tls-cert FILE --tls-key FILE\n"
         "                          serve SMPP over TLS only (PEM certificate chain and key)\n"
         "  --tls-client-ca FILE    with TLS, require a client certificate signed by FILE\n"
         "  --stats                 print counts once a second\n"
         "  --max-seconds N         stop after N seconds (0: at SIGINT or SIGTERM)\n"
         "  --seed N                seed for everything drawn: --fail-percent, --response-delay,\n"
         "                          --deliver-ms MIN..MAX (1)\n"
         "  --help                  this text\n"
         "SIGUSR1 drops every link. Receipts and incoming messages not yet answered when a link\n"
         "drops are kept for the account and sent again after its next bind.\n";
}

void ApplyOptions(Options& o, const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    auto value = [&]() -> const std::string& {
      if (i + 1 >= args.size()) throw EUsage(a + " needs a value");
      return args[++i];
    };
    if (a == "--listen") {
      const std::string& v = value();
      const auto colon = v.rfind(':');
      if (colon == std::string::npos) throw EUsage("--listen takes ADDR:PORT");
      o.ListenAddress = v.substr(0, colon);
      o.ListenPort = static_cast<std::uint16_t>(number("--listen", v.substr(colon + 1), 65535));
    } else if (a == "--account") {
      addAccount(o, value(), "--account");
    } else if (a == "--accounts-file") {
      const std::string& path = value();
      std::ifstream file(path);
      if (!file) throw EUsage("cannot read " + path);
      std::string line;
      for (int n = 1; std::getline(file, line); ++n) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (line.empty() || line[0] == '#') continue;
        addAccount(o, line, path + ":" + std::to_string(n));
      }
    } else if (a == "--id-format") {
      o.Ids = idFormat(a, value());
    } else if (a == "--first-id") {
      o.FirstId = number(a, value(), std::numeric_limits<std::uint64_t>::max() / 2);
    } else if (a == "--receipt-id-format") {
      o.ReceiptIds = idFormat(a, value());
    } else if (a == "--receipt-format") {
      const std::string& v = value();
      if (v == "tlv") {
        o.Receipts = ReceiptForm::Tlv;
      } else if (v == "text") {
        o.Receipts = ReceiptForm::Text;
      } else if (v == "both") {
        o.Receipts = ReceiptForm::Both;
      } else {
        throw EUsage("--receipt-format is tlv, text or both, not '" + v + "'");
      }
    } else if (a == "--throttle-status") {
      const std::string& v = value();
      if (v != "rthrottled" && v != "msgqful") {
        throw EUsage("--throttle-status is rthrottled or msgqful, not '" + v + "'");
      }
      o.ThrottleStatus = v == "rthrottled" ? 0x00000058 : 0x00000014;
    } else if (a == "--refuse-latin1") {
      o.RefuseLatin1 = true;
    } else if (a == "--half-open-after") {
      o.HalfOpenAfter = number(a, value(), std::numeric_limits<std::uint64_t>::max() / 2);
    } else if (a == "--response-delay") {
      const std::string& v = value();
      if (v.find("..") == std::string::npos) throw EUsage("--response-delay takes MIN..MAX in ms");
      std::tie(o.ResponseDelayMinMs, o.ResponseDelayMaxMs) = range(a, v, 600'000);
    } else if (a == "--split-receipts") {
      o.OneReceiptPerSplit = oneOf(a, value(), "per-part", "one");
    } else if (a == "--mo") {
      o.MoFile = value();
    } else if (a == "--scenario") {
      o.ScenarioPath = value();
    } else if (a == "--receipt-before-response") {
      o.ReceiptBeforeResponse = true;
    } else if (a == "--receipt-session") {
      o.ReceiptToOtherSession = oneOf(a, value(), "same", "other");
    } else if (a == "--data-coding-0") {
      const std::string& v = value();
      if (v == "gsm7") {
        o.DataCoding0 = smpp::DefaultAlphabet::Gsm7;
      } else if (v == "latin1") {
        o.DataCoding0 = smpp::DefaultAlphabet::Latin1;
      } else if (v == "ascii") {
        o.DataCoding0 = smpp::DefaultAlphabet::Ascii;
      } else {
        throw EUsage("--data-coding-0 is gsm7, latin1 or ascii, not '" + v + "'");
      }
    } else if (a == "--mo-stdin") {
      o.MoStdin = true;
    } else if (a == "--record") {
      o.RecordPath = value();
    } else if (a == "--max-sessions") {
      o.MaxSessions = static_cast<std::uint32_t>(number(a, value(), 100'000));
    } else if (a == "--rebind-refused-for") {
      o.RebindRefusedForS = static_cast<std::uint32_t>(number(a, value(), 86'400));
    } else if (a == "--bind-modes") {
      std::stringstream list(value());
      for (std::string mode; std::getline(list, mode, ',');) {
        if (mode == "trx") {
          o.BindModes.insert(0x00000009);
        } else if (mode == "tx") {
          o.BindModes.insert(0x00000002);
        } else if (mode == "rx") {
          o.BindModes.insert(0x00000001);
        } else {
          throw EUsage("--bind-modes is a list of trx, tx and rx, not '" + mode + "'");
        }
      }
    } else if (a == "--personality") {
      personality(o, value());
    } else if (a == "--enroute-ms") {
      o.EnrouteMs = static_cast<std::uint32_t>(number(a, value(), 3'600'000));
    } else if (a == "--deliver-ms") {
      const auto [min, max] = range(a, value(), 3'600'000);
      o.DeliverMs = min;
      o.DeliverMaxMs = max;
    } else if (a == "--fail-percent") {
      o.FailPercent = static_cast<std::uint32_t>(number(a, value(), 100));
    } else if (a == "--undeliverable") {
      o.Undeliverable.insert(value());
    } else if (a == "--echo-number") {
      o.EchoNumber = value();
    } else if (a == "--max-rate") {
      o.MaxRate = static_cast<std::uint32_t>(number(a, value(), 100'000'000));
    } else if (a == "--silent-keepalive") {
      o.SilentKeepAlive = true;
    } else if (a == "--drop-after") {
      o.DropAfter = number(a, value(), std::numeric_limits<std::uint64_t>::max() / 2);
    } else if (a == "--bind-timeout-ms") {
      o.BindTimeoutMs = static_cast<std::uint32_t>(number(a, value(), 3'600'000));
    } else if (a == "--output-limit") {
      o.OutputLimit = static_cast<std::size_t>(number(a, value(), 1'073'741'824));
      if (o.OutputLimit < 1024) throw EUsage("--output-limit must be at least 1024");
    } else if (a == "--write-timeout-ms") {
      o.WriteTimeoutMs = static_cast<std::uint32_t>(number(a, value(), 3'600'000));
      if (o.WriteTimeoutMs == 0) throw EUsage("--write-timeout-ms must be at least 1");
    } else if (a == "--tls-cert") {
      o.TlsCert = value();
    } else if (a == "--tls-key") {
      o.TlsKey = value();
    } else if (a == "--tls-client-ca") {
      o.TlsClientCa = value();
    } else if (a == "--stats") {
      o.Stats = true;
    } else if (a == "--max-seconds") {
      o.MaxSeconds = static_cast<std::uint32_t>(number(a, value(), 86'400 * 365));
    } else if (a == "--seed") {
      o.Seed = number(a, value(), std::numeric_limits<std::uint64_t>::max() / 2);
    } else {
      throw EUsage("unknown option " + a);
    }
  }
}

Options ParseOptions(const std::vector<std::string>& args) {
  Options o;
  ApplyOptions(o, args);
  if (o.TlsCert.empty() != o.TlsKey.empty()) throw EUsage("--tls-cert and --tls-key go together");
  if (!o.TlsClientCa.empty() && o.TlsCert.empty()) {
    throw EUsage("--tls-client-ca needs --tls-cert and --tls-key");
  }
  if (o.Accounts.empty()) {
    const talvo::TConnectionDefaults d = talvo::LoadConnectionDefaults();
    o.Accounts[d.UserName] = d.UserPassword;
    o.Warnings = d.Problems;
  }
  return o;
}

}  // namespace smsc_sim
