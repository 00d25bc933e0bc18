/*
 * Turns command-line words into an Options value. ApplyOptions walks the words in order, finds
 * each option's rule in the kRules table and calls its function, which checks the value, writes
 * the fields and throws EUsage on a bad one. ParseOptions starts from default options, applies the
 * words, then makes the checks that span several flags and fills in a default account if none was
 * given. Because order counts, a later value replaces what an earlier flag or a --personality
 * preset wrote to the same field. The scenario parser calls ApplyOptions directly, so its flags
 * meet the same rules.
 */
#include "tools/smsc-sim/sim_options.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <sstream>
#include <tuple>
#include <type_traits>
#include <utility>

#include "component/connection_defaults.h"
#include "transport/smpp/smpp_pdu.h"
#include "transport/smpp/smpp_status.h"

namespace smsc_sim {
namespace {

// Takes digits alone: no sign, space or hex prefix passes. The limit is 19 digits because the
// largest such number, 9999999999999999999, is still below 2^64, so n cannot wrap before it is
// compared with max. Leading zeros count towards the 19: 007 is 7, but twenty zeros are refused.
std::uint64_t number(const std::string& option, const std::string& value, std::uint64_t max) {
  std::uint64_t n = 0;
  if (value.empty() || value.size() > 19) throw EUsage(option + " takes a whole number");
  for (const char c : value) {
    if (c < '0' || c > '9') throw EUsage(option + " takes a whole number, not '" + value + "'");
    n = n * 10 + static_cast<unsigned>(c - '0');
  }
  // Several callers narrow the result with a cast, so the max they pass has to fit the type they
  // cast to.
  if (n > max) throw EUsage(option + " must be at most " + std::to_string(max));
  return n;
}

// where opens the error text: the option's name, or the file and line from accountsFile. The first
// colon ends the user name, so sim:a:b is user sim with password a:b. An empty password passes, an
// empty user name does not, and a user given twice keeps the later password.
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
  // Other words were refused above, so comparing with the second is enough.
  return v == second;
}

// "N" or "MIN..MAX", in milliseconds.
std::pair<std::uint32_t, std::uint32_t> range(const std::string& option, const std::string& v,
                                              std::uint32_t max) {
  const auto dots = v.find("..");
  if (dots == std::string::npos) {
    const auto n = static_cast<std::uint32_t>(number(option, v, max));
    // A lone number is a range of one value: 50 becomes {50, 50}.
    return {n, n};
  }
  // For 10..20 dots is 2, and the bounds are the text before and after the two dots. A bound left
  // out, as in ..20, reaches number() as an empty string and is refused. So is 10...20, whose
  // third dot stays in front of the second bound.
  const auto low = static_cast<std::uint32_t>(number(option, v.substr(0, dots), max));
  const auto high = static_cast<std::uint32_t>(number(option, v.substr(dots + 2), max));
  // Equal bounds pass, so 20..20 is the same as 20.
  if (high < low) throw EUsage(option + ": MAX must not be below MIN");
  return {low, high};
}

// dec and decimal mean the same. The option's name is passed in because --id-format and
// --receipt-id-format share this function and the error must name the right one.
IdFormat idFormat(const std::string& option, const std::string& v) {
  if (v == "hex") return IdFormat::Hex;
  if (v == "dec" || v == "decimal") return IdFormat::Decimal;
  if (v == "hex-padded") return IdFormat::HexPadded;
  if (v == "uuid") return IdFormat::Uuid;
  throw EUsage(option + " is hex, dec, hex-padded or uuid, not '" + v + "'");
}

// Presets of the awkward SMSCs people meet, each a few flags.
void personality(Options& o, const std::string& name) {
  // Nothing is reset here: plain after another preset leaves that preset's settings in place.
  if (name == "plain") return;
  // Real engines' ids are large numbers: in hex and in decimal they differ.
  o.FirstId = 100'000'000;
  if (name == "decimal-receipts") {  // the classic trap
    // The first message is 5F5E100 in its answer and 100000000 in its receipt, so a client that
    // compares the two strings finds no match. The Text form also leaves out the TLV that would
    // carry the id.
    o.Ids = IdFormat::Hex;
    o.ReceiptIds = IdFormat::Decimal;
    o.Receipts = ReceiptForm::Text;
  } else if (name == "text-only") {
    o.Receipts = ReceiptForm::Text;
  } else if (name == "gsm-core") {  // a GSM core network's SMSC, as met
    o.BindAnswer = smpp::kBindTransmitterResp;
    // Built, then moved in: GCC 12 at -O3 warns falsely (-Wrestrict) on
    // assigning a short literal to a string here.
    o.OneId = std::string(1, '0');
    o.ReceiptsOnSuccessOnly = true;
    o.ForeignReceiptIds = true;
    o.EchoAsText = true;
  } else if (name == "strict") {
    o.Ids = IdFormat::Uuid;
    // With this form ReceiptBuilder leaves the short message empty, so a client that looks for the
    // id in the text alone finds none.
    o.Receipts = ReceiptForm::Tlv;
    o.RefuseLatin1 = true;
    o.ThrottleStatus = smpp::ESME_RMSGQFUL;
  } else {
    throw EUsage("--personality is plain, decimal-receipts, text-only, strict or gsm-core, not '" +
                 name + "'");
  }
}

}  // namespace

// The number 100000000 becomes 100000000 as Decimal, 5F5E100 as Hex, 0000000005F5E100 as HexPadded
// and 00000000-0000-4000-8000-000005f5e100 as Uuid. The longest result is the UUID with 36
// characters and a terminator, which fits the buffer. A new format needs a case of its own, as
// nothing else fills text.
std::string FormatId(std::uint64_t id, IdFormat format) {
  char text[48];
  // The %ll formats call for exactly this type, while std::uint64_t may be unsigned long on some
  // platforms.
  const auto n = static_cast<unsigned long long>(id);
  switch (format) {
    case IdFormat::Decimal:
      std::snprintf(text, sizeof text, "%llu", n);
      break;
    case IdFormat::HexPadded:
      std::snprintf(text, sizeof text, "%016llX", n);
      break;
    case IdFormat::Uuid:
      // Twelve hex digits hold 48 bits, and the width in %012llx is a minimum, so without the mask
      // a larger number would lengthen the UUID. Numbers that differ by a multiple of 2^48
      // therefore give the same id.
      std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012llx", n & 0xFFFFFFFFFFFFULL);
      break;
    case IdFormat::Hex:
      std::snprintf(text, sizeof text, "%llX", n);
      break;
  }
  return text;
}

// Written by hand: nothing ties this text to kRules or to the defaults in Options, so a new
// option, limit or default has to be entered here too. --help, -h and --version are listed but
// have no rule in kRules, and ApplyOptions refuses them as unknown, so a caller has to handle them
// before it parses.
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
         "  --receipt-coding ascii|ucs2\n"
         "                          the receipt's text in ASCII (data_coding 0), or in UCS-2\n"
         "                          (data_coding 8), as some engines write it (ascii)\n"
         "  --throttle-status rthrottled|msgqful\n"
         "                          what --max-rate answers with (rthrottled)\n"
         "  --refuse-latin1         answer data_coding 3 with ESME_RINVDCS\n"
         "  --refuse-udh            answer a submit_sm with a user data header (esm_class\n"
         "                          UDHI) with ESME_RINVESMCLASS\n"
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
         "  --data-coding-1 ascii|gsm7\n"
         "                          gsm7: incoming texts in GSM 7-bit go with data_coding 1,\n"
         "                          a GSM code an octet, as GSM core networks send (ascii)\n"
         "  --data-sm incoming|all  incoming messages (all: receipts too) go as data_sm with\n"
         "                          the text in message_payload, as some engines send them\n"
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
         "                          receipts, Latin-1 refused, msgqful); gsm-core (binds\n"
         "                          answered bind_transmitter_resp, one id \"0\" for every\n"
         "                          message, receipts only on success, with ids never given,\n"
         "                          the echo as text)\n"
         "  --enroute-ms N          ENROUTE receipt delay when asked for (10)\n"
         "  --deliver-ms N|MIN..MAX final receipt delay, or drawn from MIN..MAX with --seed so\n"
         "                          that receipts come out of order (50)\n"
         "  --split-receipts per-part|one\n"
         "                          a receipt for each part of a split message, or one, for\n"
         "                          its last part, with that part's id (per-part)\n"
         "  --fail-percent P        share of final receipts that are UNDELIV (0)\n"
         "  --lose-receipts P       share of final receipts never sent, as engines lose them;\n"
         "                          query_sm still tells the message's state (0)\n"
         "  --query-records N       the latest N messages query_sm is answered for; older\n"
         "                          ones are answered ESME_RQUERYFAIL (100000)\n"
         "  --no-query-sm           query_sm answered generic_nack ESME_RINVCMDID, as engines\n"
         "                          that do not serve it answer\n"
         "  --undeliverable NUMBER  a recipient that always fails (repeatable)\n"
         "  --echo-number NUMBER    messages to it come back from it (+10000000000)\n"
         "                          (parts sent with sar TLVs come back without them, apart, and\n"
         "                          a message_payload whole, as engines deliver them)\n"
         "  --max-rate N            submit_sm per second before ESME_RTHROTTLED (0: no limit)\n"
         "  --max-rate-window       at most --max-rate in any one second, as engines that count\n"
         "                          the last second do (without it, a bucket that holds a\n"
         "                          second's worth lets twice as many through in the first)\n"
         "  --max-rate-per-bind N   submit_sm per second on each bound session (0: no limit)\n"
         "  --silent-keepalive      leave enquire_link unanswered\n"
         "  --drop-after N          drop the links after N messages (0: never)\n"
         "  --one-connection        one TCP connection at a time: while one is open the port is\n"
         "                          closed and connects are refused, as single-connection\n"
         "                          servers do\n"
         "  --bind-timeout-ms N     close connections not bound within N ms (10000; 0: never)\n"
         "  --output-limit N        octets waiting for a client before it is no longer read\n"
         "                          (4194304)\n"
         "  --write-timeout-ms N    drop a client that reads nothing for N ms (10000)\n"
         "  --tls-cert FILE --tls-key FILE\n"
         "                          serve SMPP over TLS only (PEM certificate chain and key)\n"
         "  --tls-client-ca FILE    with TLS, require a client certificate signed by FILE\n"
         "  --one-id ID             answer every submit_sm with the one id ID, as some\n"
         "                          engines do (receipts name it too)\n"
         "  --receipts-on-success-only\n"
         "                          no receipt for a message that failed\n"
         "  --foreign-receipt-ids   receipts name ids that no answer gave\n"
         "  --echo-as-text          the echo carries the text as a handset would send it back:\n"
         "                          data_coding 0 in --data-coding-0's alphabet, else UCS-2\n"
         "                          (without it, the octets go back as they came)\n"
         "  --bind-answer trx|tx|rx answer every bind with that kind's response, as some\n"
         "                          engines do (the session still works as asked)\n"
         "  --stats                 print counts once a second\n"
         "  --max-seconds N         stop after N seconds (0: at SIGINT or SIGTERM)\n"
         "  --seed N                seed for everything drawn: --fail-percent, --response-delay,\n"
         "                          --deliver-ms MIN..MAX (1)\n"
         "  --help, -h              this text\n"
         "  --version               the version\n"
         "SIGUSR1 drops every link. Receipts and incoming messages not yet answered when a link\n"
         "drops are kept for the account and sent again after its next bind.\n";
}

namespace {

// One option of the command line: its name, whether a value follows it, and
// what it does to the options.
struct OptionRule {
  // The whole word with its dashes. It is compared exactly, so neither a shortened name nor
  // --name=value matches. The first rule that matches is used, which makes a second rule of the
  // same name unreachable.
  const char* Name;
  // When false, the next word is read as an option in its own right.
  bool TakesValue;
  // A plain function pointer, which lets the constexpr table hold named functions, template
  // instances and lambdas without captures side by side. name is the option as given, for
  // functions that serve several options and name it in their errors. value is an empty string
  // when TakesValue is false.
  void (*Apply)(Options& o, const std::string& name, const std::string& value);
};

// Field is a pointer to a member fixed at compile time, so each flag gets a function of its own
// that fits Apply without capturing anything. It can turn a field on but not off: no rule clears
// RefuseLatin1 after the strict preset has set it, for example.
template <auto Field>
void setFlag(Options& o, const std::string&, const std::string&) {
  o.*Field = true;
}

// The value is taken as it stands, with no check, and the last one given wins.
template <auto Field>
void setText(Options& o, const std::string&, const std::string& value) {
  o.*Field = value;
}

// A whole number up to Max into a field of whatever unsigned type it is.
template <auto Field, std::uint64_t Max>
void setNumber(Options& o, const std::string& name, const std::string& value) {
  using T = std::remove_reference_t<decltype(o.*Field)>;
  // T follows the field's declaration, but Max does not: the cast would silently cut a value that
  // the field cannot hold, so Max must stay within the field's type.
  o.*Field = static_cast<T>(number(name, value, Max));
}

// Half the 64-bit range, 9223372036854775807. That is 19 digits, as long as number() accepts, and
// a count that starts there can still double before it wraps.
constexpr std::uint64_t kAnyCount = std::numeric_limits<std::uint64_t>::max() / 2;

void listen(Options& o, const std::string&, const std::string& v) {
  // The last colon is the one that splits, so an address may have colons of its own: [::1]:9334
  // gives the address [::1], brackets included, and port 9334.
  const auto colon = v.rfind(':');
  if (colon == std::string::npos) throw EUsage("--listen takes ADDR:PORT");
  o.ListenAddress = v.substr(0, colon);
  // The limit makes the cast to 16 bits exact. Port 0 passes; a missing port does not, since
  // number() refuses an empty value.
  o.ListenPort = static_cast<std::uint16_t>(number("--listen", v.substr(colon + 1), 65535));
}

// Entries join the accounts given so far instead of replacing them, so --account and several files
// can be combined. A bad line throws, with the lines before it already added.
void accountsFile(Options& o, const std::string&, const std::string& path) {
  std::ifstream file(path);
  if (!file) throw EUsage("cannot read " + path);
  std::string line;
  for (int n = 1; std::getline(file, line); ++n) {
    // getline can leave the carriage return of a CRLF file on the line, where it would become the
    // last character of the password. It is removed before the test for an empty line, so a blank
    // CRLF line is skipped as well.
    if (!line.empty() && line.back() == '\r') line.pop_back();
    // A # starts a comment only in the first column; further on it belongs to the entry. Skipped
    // lines still raise n, so errors give the line's real place in the file.
    if (line.empty() || line[0] == '#') continue;
    addAccount(o, line, path + ":" + std::to_string(n));
  }
}

// The form decides which parts of ReceiptBuilder::make run: tlv skips the text, text skips the
// TLVs, and both skips neither.
void receiptFormat(Options& o, const std::string&, const std::string& v) {
  if (v == "tlv") {
    o.Receipts = ReceiptForm::Tlv;
  } else if (v == "text") {
    o.Receipts = ReceiptForm::Text;
  } else if (v == "both") {
    o.Receipts = ReceiptForm::Both;
  } else {
    throw EUsage("--receipt-format is tlv, text or both, not '" + v + "'");
  }
}

void throttleStatus(Options& o, const std::string&, const std::string& v) {
  // Checked first, so that the choice below can take whatever is not rthrottled as msgqful.
  if (v != "rthrottled" && v != "msgqful") {
    throw EUsage("--throttle-status is rthrottled or msgqful, not '" + v + "'");
  }
  o.ThrottleStatus = v == "rthrottled" ? smpp::ESME_RTHROTTLED : smpp::ESME_RMSGQFUL;
}

void responseDelay(Options& o, const std::string& name, const std::string& v) {
  // range() alone would accept a single number. This option insists on two bounds, so a fixed
  // delay is written 200..200.
  if (v.find("..") == std::string::npos) throw EUsage("--response-delay takes MIN..MAX in ms");
  // range() throws before anything is assigned, so a bad value leaves both bounds as they were.
  // The upper limit is ten minutes.
  std::tie(o.ResponseDelayMinMs, o.ResponseDelayMaxMs) = range(name, v, 600'000);
}

void dataCoding0(Options& o, const std::string&, const std::string& v) {
  if (v == "gsm7") {
    o.DataCoding0 = smpp::DefaultAlphabet::Gsm7;
  } else if (v == "latin1") {
    o.DataCoding0 = smpp::DefaultAlphabet::Latin1;
  } else if (v == "ascii") {
    o.DataCoding0 = smpp::DefaultAlphabet::Ascii;
  } else {
    throw EUsage("--data-coding-0 is gsm7, latin1 or ascii, not '" + v + "'");
  }
}

// "trx", "tx", "rx": the bind command each names.
std::optional<std::uint32_t> bindCommand(const std::string& word) {
  if (word == "trx") return smpp::kBindTransceiver;
  if (word == "tx") return smpp::kBindTransmitter;
  if (word == "rx") return smpp::kBindReceiver;
  // An unknown word gives an empty optional, not an exception, because the two callers word their
  // errors differently.
  return std::nullopt;
}

void dataSm(Options& o, const std::string& name, const std::string& v) {
  // Both words cover incoming messages, so this is set for either; the word decides about receipts
  // alone.
  o.DataSmIncoming = true;
  o.DataSmReceipts = oneOf(name, v, "incoming", "all");
}

// Modes are added to those already there: trx,tx does the same as two flags with one mode each,
// and a later --bind-modes cannot take one out again.
void bindModes(Options& o, const std::string&, const std::string& v) {
  std::stringstream list(v);
  for (std::string mode; std::getline(list, mode, ',');) {
    const auto command = bindCommand(mode);
    // An empty word between commas, as in trx,,rx, is refused like an unknown one.
    if (!command) throw EUsage("--bind-modes is a list of trx, tx and rx, not '" + mode + "'");
    o.BindModes.insert(*command);
  }
}

void bindAnswer(Options& o, const std::string&, const std::string& v) {
  o.BindAnswer = bindCommand(v);
  if (!o.BindAnswer) throw EUsage("--bind-answer is trx, tx or rx, not '" + v + "'");
}

// Both fields are written even for a lone number: 50 sets each to 50, so a range from an earlier
// flag does not linger in DeliverMaxMs. The limit is one hour.
void deliverMs(Options& o, const std::string& name, const std::string& v) {
  std::tie(o.DeliverMs, o.DeliverMaxMs) = range(name, v, 3'600'000);
}

void outputLimit(Options& o, const std::string& name, const std::string& v) {
  // number() enforces the upper limit, 1 GiB, but has no lower one, hence the second check. The
  // field is already written when that check throws, so options from a failed call are not to be
  // used.
  o.OutputLimit = static_cast<std::size_t>(number(name, v, 1'073'741'824));
  if (o.OutputLimit < 1024) throw EUsage("--output-limit must be at least 1024");
}

void writeTimeout(Options& o, const std::string& name, const std::string& v) {
  o.WriteTimeoutMs = static_cast<std::uint32_t>(number(name, v, 3'600'000));
  // Zero is refused here, while --bind-timeout-ms accepts it.
  if (o.WriteTimeoutMs == 0) throw EUsage("--write-timeout-ms must be at least 1");
}

// clang-format off
constexpr OptionRule kRules[] = {
    {"--listen",                  true,  listen},
    {"--account",                 true,  [](Options& o, const std::string& n, const std::string& v) { addAccount(o, v, n); }},
    {"--accounts-file",           true,  accountsFile},
    {"--id-format",               true,  [](Options& o, const std::string& n, const std::string& v) { o.Ids = idFormat(n, v); }},
    {"--first-id",                true,  setNumber<&Options::FirstId, kAnyCount>},
    {"--receipt-id-format",       true,  [](Options& o, const std::string& n, const std::string& v) { o.ReceiptIds = idFormat(n, v); }},
    {"--receipt-format",          true,  receiptFormat},
    {"--receipt-coding",          true,  [](Options& o, const std::string& n, const std::string& v) { o.ReceiptsUcs2 = oneOf(n, v, "ascii", "ucs2"); }},
    {"--throttle-status",         true,  throttleStatus},
    {"--refuse-latin1",           false, setFlag<&Options::RefuseLatin1>},
    {"--refuse-udh",              false, setFlag<&Options::RefuseUdh>},
    {"--half-open-after",         true,  setNumber<&Options::HalfOpenAfter, kAnyCount>},
    {"--response-delay",          true,  responseDelay},
    {"--split-receipts",          true,  [](Options& o, const std::string& n, const std::string& v) { o.OneReceiptPerSplit = oneOf(n, v, "per-part", "one"); }},
    {"--mo",                      true,  setText<&Options::MoFile>},
    {"--scenario",                true,  setText<&Options::ScenarioPath>},
    {"--receipt-before-response", false, setFlag<&Options::ReceiptBeforeResponse>},
    {"--receipt-session",         true,  [](Options& o, const std::string& n, const std::string& v) { o.ReceiptToOtherSession = oneOf(n, v, "same", "other"); }},
    {"--data-coding-0",           true,  dataCoding0},
    {"--data-coding-1",           true,  [](Options& o, const std::string& n, const std::string& v) { o.DataCoding1 = oneOf(n, v, "ascii", "gsm7") ? smpp::DefaultAlphabet::Gsm7 : smpp::DefaultAlphabet::Ascii; }},
    {"--data-sm",                 true,  dataSm},
    {"--mo-stdin",                false, setFlag<&Options::MoStdin>},
    {"--record",                  true,  setText<&Options::RecordPath>},
    {"--max-sessions",            true,  setNumber<&Options::MaxSessions, 100'000>},
    {"--rebind-refused-for",      true,  setNumber<&Options::RebindRefusedForS, 86'400>},
    {"--bind-modes",              true,  bindModes},
    {"--bind-answer",             true,  bindAnswer},
    {"--one-id",                  true,  setText<&Options::OneId>},
    {"--receipts-on-success-only", false, setFlag<&Options::ReceiptsOnSuccessOnly>},
    {"--foreign-receipt-ids",     false, setFlag<&Options::ForeignReceiptIds>},
    {"--echo-as-text",            false, setFlag<&Options::EchoAsText>},
    {"--personality",             true,  [](Options& o, const std::string&, const std::string& v) { personality(o, v); }},
    {"--enroute-ms",              true,  setNumber<&Options::EnrouteMs, 3'600'000>},
    {"--deliver-ms",              true,  deliverMs},
    {"--fail-percent",            true,  setNumber<&Options::FailPercent, 100>},
    {"--lose-receipts",           true,  setNumber<&Options::LoseReceiptsPercent, 100>},
    {"--query-records",           true,  setNumber<&Options::QueryRecords, 100'000'000>},
    {"--no-query-sm",             false, setFlag<&Options::NoQuerySm>},
    {"--undeliverable",           true,  [](Options& o, const std::string&, const std::string& v) { o.Undeliverable.insert(v); }},
    {"--echo-number",             true,  setText<&Options::EchoNumber>},
    {"--max-rate",                true,  setNumber<&Options::MaxRate, 100'000'000>},
    {"--max-rate-window",         false, setFlag<&Options::MaxRateWindow>},
    {"--max-rate-per-bind",       true,  setNumber<&Options::MaxRatePerBind, 100'000'000>},
    {"--silent-keepalive",        false, setFlag<&Options::SilentKeepAlive>},
    {"--drop-after",              true,  setNumber<&Options::DropAfter, kAnyCount>},
    {"--one-connection",          false, setFlag<&Options::OneConnection>},
    {"--bind-timeout-ms",         true,  setNumber<&Options::BindTimeoutMs, 3'600'000>},
    {"--output-limit",            true,  outputLimit},
    {"--write-timeout-ms",        true,  writeTimeout},
    {"--tls-cert",                true,  setText<&Options::TlsCert>},
    {"--tls-key",                 true,  setText<&Options::TlsKey>},
    {"--tls-client-ca",           true,  setText<&Options::TlsClientCa>},
    {"--stats",                   false, setFlag<&Options::Stats>},
    {"--max-seconds",             true,  setNumber<&Options::MaxSeconds, 86'400 * 365>},
    {"--seed",                    true,  setNumber<&Options::Seed, kAnyCount>},
};
// clang-format on

}  // namespace

// Changes o in place, one option at a time, so when a later word throws, the earlier ones stay
// applied. A caller that must keep its options intact tries the words on another Options first, as
// flagList does for scenarios. Rules that span several flags are left to ParseOptions, so a
// partial list passes here.
void ApplyOptions(Options& o, const std::vector<std::string>& args) {
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string& a = args[i];
    const auto* rule = std::find_if(std::begin(kRules), std::end(kRules),
                                    [&](const OptionRule& r) { return a == r.Name; });
    if (rule == std::end(kRules)) throw EUsage("unknown option " + a);
    static const std::string kNoValue;
    // Just a missing last word is caught. Otherwise the next word is the value even if it starts
    // with dashes: --mo --stats names a file called --stats.
    if (rule->TakesValue && i + 1 >= args.size()) throw EUsage(a + " needs a value");
    // ++i steps over the value so that the loop does not read it as an option. a was bound to its
    // word before that and still names the option. kNoValue is a named string so that both
    // branches are references and neither copies.
    rule->Apply(o, a, rule->TakesValue ? args[++i] : kNoValue);
  }
}

Options ParseOptions(const std::vector<std::string>& args) {
  Options o;
  ApplyOptions(o, args);
  // Checked after the loop because the two flags may come in either order. The comparison passes
  // both or neither and refuses one alone.
  if (o.TlsCert.empty() != o.TlsKey.empty()) throw EUsage("--tls-cert and --tls-key go together");
  // The certificate and key are both present or both missing by now, so testing the certificate
  // covers the key as well.
  if (!o.TlsClientCa.empty() && o.TlsCert.empty()) {
    throw EUsage("--tls-client-ca needs --tls-cert and --tls-key");
  }
  // The default login is added when the options named no account, so it does not join accounts
  // given explicitly. An --accounts-file with nothing but comments and blank lines also ends up
  // here.
  if (o.Accounts.empty()) {
    const talvo::TConnectionDefaults d = talvo::LoadConnectionDefaults();
    o.Accounts[d.UserName] = d.UserPassword;
    // Problems are handed to the caller as warnings and do not stop the parse.
    o.Warnings = d.Problems;
  }
  return o;
}

}  // namespace smsc_sim
