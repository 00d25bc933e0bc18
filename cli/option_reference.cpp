/*
 * Describes the transport options for people: as a list of keys, a table or a manual page's
 * source, and as a hint when a key is misspelt. The table in OptionDocs holds the words and
 * defaults, while the ranges come from elsewhere: OptionRange gives CheckTransportOption values it
 * is likely to refuse and cuts the range out of the error text. So the ranges follow the library,
 * but the cutting depends on how its messages are worded. PrintOptions joins the two for each
 * option, and UnknownOptionHint searches the same table for the key nearest to the one given.
 */
#include "cli/option_reference.h"

#include <algorithm>
#include <ostream>

#include "cli/transport_settings.h"

namespace talvo::cli {
namespace {

// What the library says of a value it cannot use, after "must be ", up to
// ", not '...'": its range in its own words; empty when it took the value.
std::string refusal(const std::string& key, const std::string& value) {
  // The exception's text is the result wanted here: from a message shaped "K must be A, not 'V'"
  // this returns A.
  try {
    CheckTransportOption(key, value, {});
  } catch (const smpp::ESettingsError& e) {
    const std::string text = e.what();
    const std::string must = " must be ";
    const auto from = text.find(must);
    if (from == std::string::npos) return {};
    // Searched from the end, so that a range which itself contains this text is cut at the last
    // one.
    auto to = text.rfind(", not ");
    // What follows "; " speaks of the value given (which entry of a list is
    // wrong), not of the option.
    if (const auto about = text.find("; ", from); about < to) to = about;
    // With " must be " at 6 and ", not " at 20, the nine characters of the former are skipped and
    // 20 - 6 - 9 = 5 characters are kept from 15. An end that is missing or lies before the start
    // means the rest of the text.
    return text.substr(from + must.size(), to == std::string::npos || to < from
                                               ? std::string::npos
                                               : to - from - must.size());
  }
  return {};
}

// A word written for roff: '-' as "\-", a leading '.' or '\'' guarded, '\\' doubled.
std::string roff(const std::string& text) {
  std::string out;
  for (const char c : text) {
    if (c == '\\') {
      out += "\\e";
    } else if (c == '-') {
      // A bare '-' may be set as a hyphen, which does not match when a key or a path is searched
      // for or copied.
      out += "\\-";
    } else {
      out += c;
    }
  }
  // roff takes a line that begins with either character as a request; \& has no width and moves it
  // off the first place. It goes in after the loop, or its own backslash would be escaped.
  if (!out.empty() && (out.front() == '.' || out.front() == '\'')) out.insert(0, "\\&");
  return out;
}

std::string defaultOf(const OptionDoc& d) {
  // An option with a literal default shows it, as window shows 10; one without shows the words for
  // it, as servers shows "the login's address".
  return d.DefaultValue[0] ? std::string(d.DefaultValue) : std::string(d.DefaultText);
}

// Words filled into lines of at most width characters after indent.
std::string wrapped(const std::string& text, const std::string& indent, std::size_t width) {
  std::string out, line;
  std::size_t at = 0;
  while (at < text.size()) {
    const auto space = text.find(' ', at);
    const std::string word = text.substr(at, space == std::string::npos ? space : space - at);
    at = space == std::string::npos ? text.size() : space + 1;
    // The 1 is the space before the word. With an indent of 4 and a width of 79, a line of 70
    // takes a word of 4 (79 in all), while a word of 5 (80) starts the next line. A word too long
    // for any line is kept whole, and the test for an empty line stops it from writing a blank one
    // first.
    if (!line.empty() && indent.size() + line.size() + 1 + word.size() > width) {
      out += indent + line + "\n";
      line.clear();
    }
    line += (line.empty() ? "" : " ") + word;
  }
  if (!line.empty()) out += indent + line + "\n";
  return out;
}

// The fewest letters added, dropped or replaced to turn a into b, so windw is 1 from window and
// widnow, with two letters swapped, is 2. One row of the usual table is enough, as each row needs
// only the one before it.
std::size_t distance(const std::string& a, const std::string& b) {
  std::vector<std::size_t> row(b.size() + 1);
  for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    std::size_t diagonal = row[0];
    row[0] = i;
    for (std::size_t j = 1; j <= b.size(); ++j) {
      // The old value is saved before it is overwritten, as the next column needs it as its
      // diagonal.
      const std::size_t above = row[j];
      // Drop a letter of a, add one of b, or go on from the diagonal, which costs 1 when the
      // letters differ and 0 when they match.
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] != b[j - 1])});
      diagonal = above;
    }
  }
  return row[b.size()];
}

}  // namespace

// Each row gives key, unit, literal default, default in words, form and meaning. A default goes in
// one of its two places; the literal one is shown if both are filled. The form is shown only when
// the library's refusals give no range. Meanings have no full stop at the end, as the manual page
// adds it. The order of the rows is the order printed, and it settles ties in NearestOptionKey.
// The table is built at the first call and kept until the program ends, so references to it stay
// valid.
const std::vector<OptionDoc>& OptionDocs() {
  // clang-format off
  static const std::vector<OptionDoc> docs = {
      {"window", "requests", "10", "", "", "requests in flight, awaiting their answers, on each session"},
      {"sessions", "binds", "1", "", "",
       "binds of the account kept at once, each with its own window; a message goes to the least "
       "busy, max_rate is shared, a receipt matches on any; the engine's refusal of one for want "
       "of room lowers it, with one warning"},
      {"connect_timeout_ms", "ms", "10000", "", "", "to connect and log in (a TLS handshake included)"},
      {"enquire_link_ms", "ms", "30000", "", "", "a keep-alive after that much silence; 0: none"},
      {"enquire_link_timeout_ms", "ms", "10000", "", "", "for the keep-alive's answer"},
      {"response_timeout_ms", "ms", "60000", "", "",
       "for any other answer; also how long the engine may read nothing we send"},
      {"unbind_timeout_ms", "ms", "2000", "", "", "for the answer to our unbind; 0: close at once"},
      {"reconnect_min_ms", "ms", "1000", "", "", "the first pause before a reconnect, doubling with jitter"},
      {"reconnect_max_ms", "ms", "60000", "", "", "the longest pause between reconnects"},
      {"reconnect_stable_ms", "ms", "60000", "", "",
       "a link up this long starts the backoff afresh; 0: every login does"},
      {"servers", "", "", "the login's address", "",
       "message engines tried in order, in place of the login's address (the window's ServerIP "
       "and ServerPort, talvo-sms --server): a connect that fails goes on to the next at once, a "
       "lost link to the one after; once every engine failed the backoff starts, then the first "
       "again. Each attempt names its engine in a note"},
      {"servers_return_s", "s", "300", "", "",
       "on a later engine of servers this long, the session goes back to the first once what it "
       "sent is answered (what waits goes along); 0: it stays until that engine fails"},
      {"max_rate", "PDUs/s", "0", "", "",
       "submit_sm PDUs a second the account allows, each part counting, with a burst of at most "
       "one second's worth; 0: no cap"},
      {"throttle_pause_ms", "ms", "100", "", "", "the pause after a throttling answer"},
      {"throttle_pause_max_ms", "ms", "10000", "", "",
       "the longest pause, doubling while the probe that follows is refused"},
      {"pdu_timeout_ms", "ms", "10000", "", "", "for a PDU to arrive whole once it has begun"},
      {"output_limit_bytes", "bytes", "4194304", "", "",
       "octets waiting to be written beyond which the engine is not read"},
      {"receipt_capacity", "messages", "2000000", "", "",
       "messages awaiting receipts (the oldest make room)"},
      {"receipt_max_age_s", "s", "259200", "", "", "how long a receipt may take"},
      {"receipt_query_after_ms", "ms", "0", "", "",
       "a part whose final receipt is this late is asked after with query_sm, at most once an "
       "interval; the state answered is told as the receipt would be; 0: never asked"},
      {"early_receipt_hold_ms", "ms", "10000", "", "",
       "receipts that overtake their answer are held this long; 0: not held. A program that "
       "binds rx or has sent nothing holds none: another program's receipt is told at once, or "
       "after this long with a receipt store that may take over a stopped program's messages"},
      {"early_receipt_capacity", "receipts", "100000", "", "",
       "receipts held at once (the oldest make room)"},
      {"receipt_store", "", "memory", "", "",
       "where messages awaiting receipts are kept: memory; file:PATH, an SQLite file (a relative "
       "PATH in $XDG_STATE_HOME/talvo or ~/.local/state/talvo) that survives a crash and that the "
       "programs of a user share; or redis://HOST:PORT[/DB], shared by every program of the "
       "account, its password from TALVO_REDIS_PASSWORD only. The shipped settings file sets "
       "file:receipts.db"},
      {"ack", "", "after_handling", "", "",
       "after_handling: a deliver_sm is answered once the program has handled it, so that a "
       "program that dies first gets it again; immediate: as soon as it is read"},
      {"split_receipts", "", "per_part", "", "",
       "per_part: a receipt for each part of a split message; one: one receipt for the whole "
       "message, which is its outcome"},
      {"receipt_ids", "", "learn", "", "",
       "how receipts write message ids: learn (from the first match only one reading explains), "
       "as_given, or other_base (the answer's hex id in decimal, or the reverse)"},
      {"incomplete_parts_ms", "ms", "300000", "", "",
       "how long the parts of an incoming split message are awaited"},
      {"incomplete_parts_max", "messages", "10000", "", "",
       "split messages awaiting parts; past it the oldest are told as they are"},
      {"incomplete_parts_bytes", "bytes", "16777216", "", "",
       "the text of split messages awaiting parts; past it the oldest are told as they are"},
      {"registered_delivery", "", "final", "", "",
       "the receipts asked for: final, final+intermediate (en route too), failure (only when a "
       "message fails) or none (nothing waits for a receipt). The shipped settings file sets "
       "final+intermediate"},
      {"intermediate_receipts", "", "", "none", "",
       "the older spelling of registered_delivery: 1 is final+intermediate, 0 is final"},
      {"source_addr", "", "", "the message's originator", "", "every message goes from this sender"},
      {"source_ton", "", "auto", "", "",
       "the sender's type of number; auto: + and digits international (1), digits unknown (0), "
       "anything else alphanumeric (5)"},
      {"source_npi", "", "auto", "", "", "the sender's numbering plan; auto: from the address"},
      {"dest_ton", "", "auto", "", "", "the recipient's type of number; auto: from the address"},
      {"dest_npi", "", "auto", "", "", "the recipient's numbering plan; auto: from the address"},
      {"system_type", "", "", "none", "", "sent with the bind"},
      {"service_type", "", "", "none", "", "sent with each message"},
      {"validity_period", "", "", "the engine's default", "",
       "how long the engine keeps trying, sent in SMPP's relative form"},
      {"default_alphabet", "", "gsm7", "", "",
       "what data_coding 0 means at this engine, for sending and reading"},
      {"data_coding_1", "", "ascii", "", "",
       "what data_coding 1 means in what this engine sends: ascii (IA5, as SMPP says) or gsm7 "
       "(GSM 7-bit codes one an octet, as some engines use it)"},
      {"latin1", "", "on", "", "", "off sends a text that would need data_coding 3 (Latin-1) as UCS-2"},
      {"long_messages", "", "udh8", "", "",
       "a long text goes with an 8-bit (udh8) or 16-bit (udh16) concatenation header, with the "
       "sar_* parameters (sar), or whole in one message_payload (payload)"},
      {"bind", "", "trx", "", "",
       "trx: send and receive on one session; tx: send only (receipts go to the account's "
       "receiver); rx: receive only; tx+rx: a transmitter and a receiver, up and down together"},
      {"trace", "", "", "none", "a path, or - for standard error",
       "a line for every PDU to this file: time, direction, session, the decoded fields and the "
       "octets in hex; the password is ***"},
      {"trace_max_bytes", "bytes", "104857600", "", "",
       "past this the trace moves to PATH.1 and starts again"},
      {"metrics_listen", "", "", "none", "",
       "serve the metrics at http://IP:PORT/metrics in the Prometheus text format; port 0 picks "
       "one, told as a note"},
      {"metrics_listen_any", "", "0", "", "",
       "1 allows metrics_listen on an address other than loopback"},
      {"idle_spin_us", "microseconds", "200", "", "",
       "how long the I/O thread may look again for work before it sleeps, learnt from its last "
       "waits (where waking a sleeping thread is dear, as on a virtual machine, a message's "
       "round trip is then shorter); 0: it sleeps at once; it never looks again with one CPU "
       "to run on"},
      {"tls", "", "0", "", "", "SMPP over TLS 1.2 or newer"},
      {"tls_verify", "", "1", "", "",
       "check the engine's certificate and name; 0 is warned about at every connection"},
      {"tls_ca_file", "", "", "the system's trust store", "a path (PEM)", "the certificates to trust"},
      {"tls_server_name", "", "", "the engine's address", "a host name",
       "the name checked in the certificate's subjectAltName and sent as SNI"},
      {"tls_cert_file", "", "", "none", "a path (PEM)", "a client certificate, when the engine asks for one"},
      {"tls_key_file", "", "", "none", "a path (PEM)", "the client certificate's key"},
  };
  // clang-format on
  return docs;
}

// Tries up to three values in turn and returns the first range a refusal gives. For an option that
// refuses the empty value with "a whole number from 1 to 500" the result is 1..500; if none of the
// three brings usable words, the doc's own form is the answer.
std::string OptionRange(const OptionDoc& doc) {
  // An empty value shows a number's range or the words; a text that is no
  // value shows a rule; a very long one a bound on length.
  std::string range = refusal(doc.Key, "");
  const std::string number = "a whole number from ";
  if (range.rfind(number, 0) == 0) {
    range = range.substr(number.size());
    const auto to = range.find(" to ");
    // Four characters, the length of " to ", are skipped: in "1 to 500" it is found at 1, leaving
    // "1" and, from 5, "500". Words after the second number stay in the result.
    if (to != std::string::npos) range = range.substr(0, to) + ".." + range.substr(to + 4);
    return range;
  }
  if (!range.empty()) return range;
  // range is assigned inside the condition, so each probe replaces the empty answer of the one
  // before.
  if (range = refusal(doc.Key, "?"); !range.empty()) return range;
  if (range = refusal(doc.Key, std::string(4096, 'x')); !range.empty()) return range;
  return doc.Form[0] ? doc.Form : "any text";
}

std::string NearestOptionKey(const std::string& key) {
  std::string best;
  std::size_t bestDistance = 3;  // two edits at most: beyond, it is another word
  for (const auto& doc : OptionDocs()) {
    const std::size_t d = distance(key, doc.Key);
    // Strictly less, so of two keys equally near the earlier row wins; with none within two edits
    // best stays empty.
    if (d < bestDistance) {
      bestDistance = d;
      best = doc.Key;
    }
  }
  return best;
}

// Worded to follow directly on the error text: for 'windw' it gives ": did you mean window?" and
// the pointer to the list, and with no near key the pointer alone. An error about something else
// gets nothing.
std::string UnknownOptionHint(const std::string& error) {
  const std::string head = "unknown transport option '";
  const auto from = error.find(head);
  if (from == std::string::npos) return {};
  const auto keyStart = from + head.size();
  // The key is what stands between the quotes; without a closing one the count is larger than the
  // text and substr takes all the rest.
  const std::string key = error.substr(keyStart, error.find('\'', keyStart) - keyStart);
  const std::string nearest = NearestOptionKey(key);
  return (nearest.empty() ? std::string() : ": did you mean " + nearest + "?") +
         " (talvo-sms options lists every option)";
}

void PrintOptions(std::ostream& out, OptionsForm form) {
  for (const auto& d : OptionDocs()) {
    const std::string range = OptionRange(d);
    const std::string unit = d.Unit[0] ? std::string(" ") + d.Unit : std::string();
    switch (form) {
      case OptionsForm::Keys:
        out << d.Key << "\n";
        break;
      case OptionsForm::Table:
        out << d.Key << " = " << range << unit << " (default: " << defaultOf(d) << ")\n"
            << wrapped(d.Meaning, "    ", 79);
        break;
      // .TP takes the next line as the tag, here the key in bold, and sets what follows indented
      // under it. Range and meaning begin lines of their own, where the guard in roff() counts.
      case OptionsForm::Roff:
        out << ".TP\n.B " << roff(d.Key) << "\n"
            << roff(range) << roff(unit) << "; default: " << roff(defaultOf(d)) << ".\n"
            << roff(d.Meaning) << ".\n";
        break;
    }
  }
}

}  // namespace talvo::cli
