// talvo-sms load: a stream of messages at a rate or as fast as the window
// allows, with live figures, a summary that accounts for every message, and
// reports.

#include <sys/ioctl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <deque>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/console_client.h"
#include "cli/error_digest.h"
#include "cli/exit_codes.h"
#include "cli/file_safety.h"
#include "cli/load_report.h"
#include "cli/load_tally.h"
#include "cli/metrics_scrape.h"
#include "cli/outgoing_checks.h"
#include "cli/transport_settings.h"
#include "common/story_lines.h"
#include "common/unknown_outcome.h"
#include "common/utf8.h"

namespace talvo::cli {
namespace {

using Clock = std::chrono::steady_clock;

// Where a run serves the transport's metrics when the user named no place.
constexpr const char* kOwnMetrics = "metrics_listen=127.0.0.1:0";

const char* const kHelp =
    "usage: talvo-sms load --to NUMBER (--messages N | --duration 30s) [--rate R]\n"
    "                      [--window W] [--text T] [--report FILE.json|FILE.html]...\n"
    "                      [--wait-after 30s] [--server HOST:PORT] [--user NAME]\n"
    "                      [--set key=value]... [--password-file FILE|-] [--config FILE]\n"
    "\n"
    "Sends N messages (or for a duration) to NUMBER, each the text T (\"talvo-sms\n"
    "load\"), at R a second (default: as fast as the window of W requests in\n"
    "flight allows), showing sent, in flight, accepted, delivered, failed, the rate\n"
    "now and p50/p99 of submit->accepted and submit->delivered: one line redrawn on\n"
    "a terminal, a line a second otherwise. Then it waits up to --wait-after for the\n"
    "last outcomes and prints a summary in which every message is counted once:\n"
    "sent = accepted + refused + unknown + still waiting. --report writes the\n"
    "figures and the series (a row a tenth of a second for short runs, else a\n"
    "second) as JSON, or as a page with plots (by the file's ending); give it twice\n"
    "for both. Each names the recipient, the text, its coding and its parts.\n"
    "Errors go to standard error, each kind once with its reason, then counted.\n"
    "Exit codes: 0 done (whatever the outcomes), 3 login refused, 4 no connection,\n"
    "130 interrupted (the summary is still printed), 2 bad arguments (no --to among\n"
    "them), 1 bad settings or a report that cannot be written.\n"
    "\n"
    "example: talvo-sms load --to +4917012345678 --messages 10000 --rate 500 --report run.html\n";

// What the command line asked for.
struct LoadOptions {
  long long Count = 0;  // messages; 0: for Duration
  std::chrono::milliseconds Duration{0};
  double Rate = 0;  // a second; 0: as fast as the window allows
  long long Window = 10;
  std::chrono::milliseconds WaitAfter{30'000};
  std::u16string To, Text;
  std::vector<std::string> Reports;
  std::string NoReceipts;  // why no receipt will come; empty when they will
  std::string Engines;     // servers=, when given: the engines in place of --server
  Inspection Planned;      // how the text goes out
  // The transport options applied, "key=value" in the order the library
  // applies them: none of them is a secret.
  std::vector<std::string> Settings;
};

LoadOptions readOptions(const Arguments& args) {
  if (!args.Positional.empty()) throw EUsage("load takes options only");
  if (args.Has("messages") == args.Has("duration")) {
    throw EUsage("load takes one of --messages and --duration");
  }
  LoadOptions o;
  if (args.Has("messages")) o.Count = ParseNumber("messages", args.Get("messages"), 1, 100'000'000);
  if (args.Has("duration")) o.Duration = ParseDuration("duration", args.Get("duration"));
  if (args.Has("rate")) o.Rate = ParseNumber("rate", args.Get("rate"), 1, 10'000'000);
  if (args.Has("window")) o.Window = ParseNumber("window", args.Get("window"), 1, 1000);
  o.WaitAfter = ParseDuration("wait-after", args.Get("wait-after", "30s"), /*zeroAllowed=*/true);
  // Named, never assumed: a default recipient would be someone's phone.
  if (!args.Has("to")) throw EUsage("load takes --to NUMBER, the recipient of every message");
  o.To = FromUtf8(args.Get("to"));
  CheckRecipient(o.To);
  o.Text = FromUtf8(args.Get("text", "talvo-sms load"));
  if (args.Has("report")) o.Reports = args.Options.at("report");
  for (const auto& path : o.Reports) {
    if (!path.ends_with(".json") && !path.ends_with(".html")) {
      throw EUsage("--report takes a FILE.json or a FILE.html, not '" + path + "'");
    }
    // Found out now, not after a run of an hour.
    const bool existed = std::filesystem::exists(path);
    if (!std::ofstream(path, std::ios::app)) {
      throw std::runtime_error("--report: cannot write " + path + ": nothing was sent");
    }
    if (!existed) std::filesystem::remove(path);
  }
  return o;
}

// For %llu in printf: std::uint64_t is unsigned long on some platforms, which would not match the
// format.
unsigned long long ull(std::uint64_t n) { return static_cast<unsigned long long>(n); }

// 10,000 messages at 500 a second are planned at 20 s and get rows of 100 ms; a run of 60 s gets
// rows of a second, and exactly 30 s still gets the short ones. A count without a rate leaves the
// plan at 0.
Clock::duration intervalFor(const LoadOptions& o) {
  double planned = 0;  // seconds; 0 when not known
  if (o.Duration.count() > 0) planned = std::chrono::duration<double>(o.Duration).count();
  if (o.Count > 0 && o.Rate > 0) planned = double(o.Count) / o.Rate;
  return planned > 30 ? Clock::duration(std::chrono::seconds(1))
                      : Clock::duration(std::chrono::milliseconds(100));
}

// ISO 8601 in UTC, to the second.
std::string utcNow() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
  return text;
}

// A percentile in ms, or "-" with nothing measured.
std::string latency(const LatencyHistogram& h, double share) {
  // Percentile gives 0 for an empty histogram, which would read as a measured latency, so the
  // count is asked first.
  return h.Count() ? Milliseconds(h.Percentile(share)) + " ms" : std::string("-");
}

// The terminal's width, or 80.
std::size_t terminalWidth() {
  winsize size{};
  // The call fails when standard output is not a terminal, and a terminal may report a width of 0;
  // both fall back to 80.
  if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0) return size.ws_col;
  return 80;
}

// One load run, in its steps: send what is due while showing the figures,
// wait for the last outcomes, then the summary and the reports.
class LoadRun {
 public:
  // metrics: where the transport serves its counters, to read the
  // throttling answers from.
  LoadRun(const LoadOptions& options, ConsoleClient& client, std::optional<MetricsAddress> metrics)
      : m_options(options),
        m_client(client),
        m_metrics(std::move(metrics)),
        m_terminal(isatty(STDOUT_FILENO) != 0),
        m_tally(options.NoReceipts.empty()),
        m_interval(intervalFor(options)) {
    LoadReport& report = m_tally.Report();
    report.Started = utcNow();
    report.Version = TALVO_VERSION;
    report.User = client.Server().UserName();
    report.Settings = options.Settings;
    report.Interval = std::chrono::duration<double>(m_interval).count();
    report.Target = !options.Engines.empty() ? options.Engines
                                             : client.Server().ServerIP() + ":" +
                                                   std::to_string(client.Server().ServerPort());
    report.Window = static_cast<std::uint64_t>(options.Window);
    report.Rate = options.Rate;
    report.To = ToUtf8(options.To);
    report.Text = ToUtf8(options.Text);
    report.Coding = options.Planned.Coding;
    report.DataCoding = options.Planned.DataCoding;
    report.Parts = options.Planned.Parts.size();
    // The client keeps nothing of our messages: the tally tells ours.
    m_client.OnRefusalReason = [this](const std::string& id, const std::string& reason) {
      if (!m_tally.IsWaiting(id)) return;
      m_tally.RefusedFor(reason);
      if (m_refusalUntold) tellError(kErrorSendFailed, *std::exchange(m_refusalUntold, {}), reason);
    };
    m_client.OnUndeliverableReason = [this](const std::string& id, const std::string& reason) {
      if (m_tally.IsWaiting(id)) m_tally.UndeliverableFor(reason);
    };
    m_client.OnOutcome = [this](const std::string& id, Outcome outcome) {
      // A refusal the engine gave no reason for.
      if (outcome == Outcome::Refused && m_refusalUntold) {
        tellError(kErrorSendFailed, *std::exchange(m_refusalUntold, {}), {});
      }
      m_tally.Told(id, outcome, Clock::now());
    };
    // An error a message would drown the figures: each kind is told once,
    // then counted (a line a second while its count grows).
    m_client.OnErrorTold = [this](std::int32_t code, const std::string& message) {
      // The engine's reason for a refusal comes just after it: told with it.
      if (code == kErrorSendFailed) {
        m_refusalUntold = message;
      } else {
        tellError(code, message, {});
      }
    };
  }

  void Send();
  void WaitForLastOutcomes();
  // The run ended at end: the last row, and the totals as they are now.
  void Finish(Clock::time_point end);
  void PrintSummary() const;
  // False when a report could not be written.
  bool WriteReports() const;

 private:
  bool moreToSend(Clock::time_point now) const;
  bool due(Clock::time_point now) const;
  void show(Clock::time_point now, bool force);
  double acceptedLastSecond(Clock::time_point now) const;
  void printSecond(Clock::time_point now) const;
  void printLive(Clock::time_point now) const;
  void tellError(std::int32_t code, const std::string& message, const std::string& reason);
  void printErrors(const std::vector<std::string>& lines) const;

  void countThrottled();

  const LoadOptions& m_options;
  ConsoleClient& m_client;
  const std::optional<MetricsAddress> m_metrics;
  std::uint64_t m_throttledSeen = 0;  // the transport's count at the last look
  const bool m_terminal;
  LoadTally m_tally;
  ErrorDigest m_errors;
  std::optional<std::string> m_refusalUntold;  // told as a refusal's error, its reason to come
  // Declared ahead of the time points below, which are initialised from it in declaration order.
  const Clock::time_point m_start = Clock::now();
  // A tenth of a second a row for runs planned to end within 30 s (and
  // those whose length is not known), so that short runs have a shape.
  const Clock::duration m_interval;
  // Three schedules run side by side: the row being filled, the next printed line and the next
  // redraw.
  Clock::time_point m_intervalStart = m_start;
  Clock::time_point m_nextLine = m_start + std::chrono::seconds(1);
  Clock::time_point m_nextShow = m_start;
  // Accepted so far at each interval's end: the rate over the last second.
  std::deque<std::pair<Clock::time_point, std::uint64_t>> m_acceptedAt{{m_start, 0}};
};

// A count of 0 means the run is limited by time. The count is of messages sent, whatever became of
// them.
bool LoadRun::moreToSend(Clock::time_point now) const {
  return m_options.Count ? m_tally.Totals().Sent < static_cast<std::uint64_t>(m_options.Count)
                         : now - m_start < m_options.Duration;
}

// Without a rate the window is kept full, and a little more, so that the
// latencies measure the engine rather than a queue of our own making.
bool LoadRun::due(Clock::time_point now) const {
  // Nothing is sent while the link is down, but the time keeps running: a run by duration can end
  // offline, and one by rate has a backlog to send once it is online again.
  if (!moreToSend(now) || !m_client.Online()) return false;
  if (m_options.Rate > 0) {
    // Counted from the start, so a late turn of the loop catches up. At 500 a second, after 0.1 s,
    // 50 are due: with 50 sent, 50 >= 50 lets one more go, then 50 < 51 holds the next. The first
    // message goes at once.
    return std::chrono::duration<double>(now - m_start).count() * m_options.Rate >=
           double(m_tally.Totals().Sent);
  }
  // With a window of 10, sending goes on at 19 in flight and stops at 20.
  return m_tally.InFlight() < static_cast<std::uint64_t>(m_options.Window) * 2;
}

void LoadRun::Send() {
  const auto pause = std::chrono::milliseconds(
      m_options.Rate > 0 ? std::max(1, static_cast<int>(1000 / m_options.Rate)) : 50);
  while (!m_client.Interrupted()) {
    const auto now = Clock::now();
    if (!moreToSend(now)) break;
    for (int burst = 0; burst < 256 && due(now); ++burst) {
      const std::string id = m_client.Send(m_options.To, m_options.Text);
      const auto at = Clock::now();
      m_tally.Sent(id, at);
      m_tally.Report().Totals.SendingSeconds = std::chrono::duration<double>(at - m_start).count();
    }
    show(now, false);
    winapi::ProcessMessagesUntil([&] { return m_client.Interrupted() || due(Clock::now()); },
                                 pause);
  }
}

void LoadRun::WaitForLastOutcomes() {
  const auto stopAt = Clock::now() + m_options.WaitAfter;
  while (!m_client.Interrupted() && Clock::now() < stopAt && !m_tally.AllSettled()) {
    // Back as the last outcome is told, so that the run ends then, not at
    // the end of a slice.
    winapi::ProcessMessagesUntil([&] { return m_client.Interrupted() || m_tally.AllSettled(); },
                                 std::min(stopAt, Clock::now() + std::chrono::milliseconds(100)));
    show(Clock::now(), false);
  }
}

void LoadRun::Finish(Clock::time_point end) {
  show(end, true);
  if (m_terminal) std::printf("\n");
  printErrors(m_errors.Final());
  m_tally.Finish(m_start, end);
  m_tally.Report().Interrupted = m_client.Interrupted();
}

void LoadRun::show(Clock::time_point now, bool force) {
  if (now - m_intervalStart >= m_interval || force) {
    m_tally.CloseInterval(m_start, m_intervalStart, now);
    countThrottled();
    m_intervalStart = now;
    m_acceptedAt.emplace_back(now, m_tally.Totals().Accepted);
    while (m_acceptedAt.size() > 2 && now - m_acceptedAt[1].first >= std::chrono::seconds(1)) {
      m_acceptedAt.pop_front();
    }
  }
  if (!force) printErrors(m_errors.Grown(now));
  if (!m_terminal && (now >= m_nextLine || force)) {
    printSecond(now);
    m_nextLine += std::chrono::seconds(1);
  }
  if (m_terminal && (now >= m_nextShow || force)) {
    printLive(now);
    m_nextShow = now + std::chrono::milliseconds(250);
  }
}

// What the transport counted since the last look goes to the row just
// closed (or the one it joined).
void LoadRun::countThrottled() {
  if (!m_metrics) return;
  const auto page = ScrapeMetrics(*m_metrics);
  LoadReport& report = m_tally.Report();
  if (page) {
    // With sessions=N, what each was handed, and how many are bound.
    if (auto bySession = CounterBySession(*page, "talvo_messages_submitted_total");
        bySession.size() > 1) {
      report.MessagesBySession = std::move(bySession);
      report.SessionsBound = std::max(report.SessionsBound, BoundSessionsIn(*page));
    }
  }
  const auto total = page ? CounterIn(*page, "talvo_throttled_total") : std::nullopt;
  if (!total || *total <= m_throttledSeen) return;
  const std::uint64_t more = *total - m_throttledSeen;
  m_throttledSeen = *total;
  report.Totals.Throttled += more;
  if (!report.Series.empty()) report.Series.back().Throttled += more;
}

void LoadRun::tellError(std::int32_t code, const std::string& message, const std::string& reason) {
  const std::string said = reason.empty() ? message : message + ": " + reason;
  const std::string line =
      ToUtf8(story::Error(winapi::WidenAnsi(std::to_string(code)), winapi::WidenAnsi(said)));
  // Refusals are kinds by their reason; unknown outcomes by why, not by id.
  const std::string kind = ErrorKind(code, said);
  if (const auto first = m_errors.Add(kind, line)) {
    printErrors({*first + " (more of its kind are counted, not told)"});
  }
}

// Above the live line, which the next show draws again.
void LoadRun::printErrors(const std::vector<std::string>& lines) const {
  if (lines.empty()) return;
  if (m_terminal) {
    std::printf("\r\x1b[K");
    std::fflush(stdout);
  }
  for (const auto& line : lines) std::cerr << line << "\n";
  std::cerr.flush();
}

// Accepted a second over (about) the last second: what "/s" says.
double LoadRun::acceptedLastSecond(Clock::time_point now) const {
  // The queue starts with one entry and show never empties it, so front exists. From 100 accepted
  // to 600 over 1.0 s is 500 a second; a span of zero gives 0 instead of a division by zero.
  const auto& [since, before] = m_acceptedAt.front();
  const double span = std::chrono::duration<double>(now - since).count();
  return span > 0 ? double(m_tally.Totals().Accepted - before) / span : 0;
}

// Without a terminal: a line a second.
void LoadRun::printSecond(Clock::time_point now) const {
  const LoadTotals& t = m_tally.Totals();
  const LoadReport& report = m_tally.Report();
  std::printf(
      "%7.1f s  sent %llu  in flight %llu  accepted %llu  delivered %llu  failed %llu  "
      "%.0f/s  accepted p50/p99 %s/%s  delivered p50/p99 %s/%s\n",
      std::chrono::duration<double>(now - m_start).count(), ull(t.Sent), ull(m_tally.InFlight()),
      ull(t.Accepted), ull(t.Delivered), ull(m_tally.Failed()), acceptedLastSecond(now),
      latency(report.ToAccepted, 0.5).c_str(), latency(report.ToAccepted, 0.99).c_str(),
      latency(report.ToDelivered, 0.5).c_str(), latency(report.ToDelivered, 0.99).c_str());
  // Output to a file or pipe is buffered in blocks, so without the flush the lines would appear
  // late and in batches.
  std::fflush(stdout);
}

// On a terminal: one line, redrawn, in the longest form that fits it (a
// line that wraps scrolls the terminal at every redraw).
void LoadRun::printLive(Clock::time_point now) const {
  const LoadTotals& t = m_tally.Totals();
  const LoadReport& report = m_tally.Report();
  const double elapsed = std::chrono::duration<double>(now - m_start).count();
  const double rate = acceptedLastSecond(now);
  const std::string p50 = latency(report.ToAccepted, 0.5);
  const std::string p99 = latency(report.ToAccepted, 0.99);
  char forms[3][256];
  std::snprintf(forms[0], sizeof forms[0],
                "%.1f s  sent %llu  in flight %llu  accepted %llu  delivered %llu  failed %llu  "
                "%.0f/s  acc p50/p99 %s/%s  dlv p50/p99 %s/%s",
                elapsed, ull(t.Sent), ull(m_tally.InFlight()), ull(t.Accepted), ull(t.Delivered),
                ull(m_tally.Failed()), rate, p50.c_str(), p99.c_str(),
                latency(report.ToDelivered, 0.5).c_str(),
                latency(report.ToDelivered, 0.99).c_str());
  std::snprintf(forms[1], sizeof forms[1],
                "%.1fs sent %llu acc %llu dlv %llu fail %llu %.0f/s p50/p99 %s/%s", elapsed,
                ull(t.Sent), ull(t.Accepted), ull(t.Delivered), ull(m_tally.Failed()), rate,
                p50.c_str(), p99.c_str());
  std::snprintf(forms[2], sizeof forms[2], "%.1fs acc %llu %.0f/s", elapsed, ull(t.Accepted), rate);
  const std::size_t width = terminalWidth();
  // The shortest form is taken when neither longer one fits, and the precision in the printf below
  // cuts it if even that is too wide.
  const char* line = forms[2];
  for (const char* form : {forms[0], forms[1]}) {
    // Strictly less, to leave the last column free: a character written there can make the
    // terminal wrap.
    if (std::strlen(form) < width) {
      line = form;
      break;
    }
  }
  // The carriage return goes back to the start of the line, and the escape sequence erases what a
  // longer line left behind.
  std::printf("\r%.*s\x1b[K", static_cast<int>(width > 1 ? width - 1 : 1), line);
  std::fflush(stdout);
}

void LoadRun::PrintSummary() const {
  const LoadTotals& t = m_tally.Totals();
  const LoadReport& report = m_tally.Report();
  std::printf("sent %llu = accepted %llu + refused %llu + unknown %llu + still waiting %llu\n",
              ull(t.Sent), ull(t.Accepted), ull(t.Refused), ull(t.Unknown), ull(t.StillWaiting));
  if (t.Unknown) {
    std::printf(
        "unknown: %llu no answer came before the link or the program ended: the engine may "
        "have taken them; not sent again\n",
        ull(t.Unknown));
  }
  for (const auto& [reason, count] : report.RefusedByReason) {
    std::printf("refused: %llu %s\n", ull(count), reason.c_str());
  }
  if (m_options.NoReceipts.empty()) {
    std::printf(
        "of the accepted: delivered %llu, undeliverable %llu, receipt pending %llu, no receipt "
        "to await %llu\n",
        ull(t.Delivered), ull(t.Undeliverable), ull(t.ReceiptPending), ull(t.NoReceipt));
    for (const auto& [reason, count] : report.UndeliverableByReason) {
      std::printf("undeliverable: %llu %s\n", ull(count), reason.c_str());
    }
  } else {
    std::printf("of the accepted: no receipt is awaited: %s\n", m_options.NoReceipts.c_str());
  }
  std::printf(
      "%.1f s, %.0f accepted a second; submit->accepted p50 %s, p99 %s, p99.9 %s;"
      " submit->delivered p50 %s, p99 %s\n",
      t.Seconds, t.AcceptedRate(), latency(report.ToAccepted, 0.5).c_str(),
      latency(report.ToAccepted, 0.99).c_str(), latency(report.ToAccepted, 0.999).c_str(),
      latency(report.ToDelivered, 0.5).c_str(), latency(report.ToDelivered, 0.99).c_str());
}

bool LoadRun::WriteReports() const {
  const LoadReport& report = m_tally.Report();
  for (const auto& path : m_options.Reports) {
    if (!WritePrivateFile(path,
                          path.ends_with(".json") ? ReportJson(report) : ReportHtml(report))) {
      std::cerr << "talvo-sms: cannot write " << path << "\n";
      return false;
    }
    std::printf("report written to %s\n", path.c_str());
  }
  return true;
}

}  // namespace

int Load(int argc, char** argv, int first, const InterruptWatcher& interrupts) {
  const Arguments args =
      ParseArguments(argc, argv, first,
                     {"messages", "duration", "rate", "window", "to", "text", "report",
                      "wait-after", "set", "password-file", "server", "user"},
                     {"help"});
  if (args.Has("help")) {
    std::cout << kHelp;
    return kExitOk;
  }
  LoadOptions options = readOptions(args);
  Arguments common = args;
  common.Options["set"].push_back("window=" + std::to_string(options.Window));
  ApplyCommonOptions(common);
  smpp::LoadedSettings settings = CheckedTransportSettings();
  std::vector<std::string> given = settings.Applied;
  if (settings.Settings.MetricsListen.empty()) {
    // Throttling answers are counted by the transport alone: its metrics,
    // on a loopback port of the run's own, tell them. Not an option the
    // user gave, so not among the report's.
    const char* before = std::getenv("TALVO_SMPP_OPTIONS");
    const std::string withMetrics = std::string(before ? before : "") + ";" + kOwnMetrics;
    setenv("TALVO_SMPP_OPTIONS", withMetrics.c_str(), 1);
    settings = CheckedTransportSettings();
  }
  options.NoReceipts = WhyNoReceipts(settings.Settings.Session);
  for (const auto& engine : settings.Settings.Session.Servers) {
    options.Engines += (options.Engines.empty() ? "" : ",") + smpp::EngineText(engine);
  }
  // As the component sends it: line breaks removed from a text in 8 bits.
  options.Planned = PlanText(options.Text, LineBreaksOf(options.Text, false),
                             settings.Settings.Session.Submit.Coding);
  options.Settings = given;

  // No story: that of thousands would drown the figures.
  ConsoleClient client(interrupts, nullptr, ConsoleClient::Keeps::Nothing);
  // Until the run starts (a login's errors), each is told as it comes.
  client.OnErrorTold = [](std::int32_t code, const std::string& message) {
    std::cerr << ToUtf8(story::Error(winapi::WidenAnsi(std::to_string(code)),
                                     winapi::WidenAnsi(message)))
              << std::endl;
  };
  // The one note a load run tells: where its metrics are served, the port
  // picked for metrics_listen=...:0 included.
  std::optional<MetricsAddress> metrics;
  client.OnDriverEvent = [&metrics](const std::string& text) {
    if (const auto at = MetricsAddressIn(text)) {
      metrics = at;
      std::cout << text << std::endl;
    }
  };
  if (const auto failed = client.ConnectOrExitCode(kExitInterrupted)) return *failed;

  LoadRun run(options, client, metrics);
  run.Send();
  run.WaitForLastOutcomes();
  const bool interrupted = client.Interrupted();
  const auto end = Clock::now();
  // What the disconnect settles (answers that come while unbinding, and
  // what is still unanswered as of unknown outcome) counts before the
  // totals are taken.
  client.Disconnect();
  run.Finish(end);
  run.PrintSummary();
  if (!run.WriteReports()) return kExitError;
  return interrupted ? kExitInterrupted : kExitOk;
}

}  // namespace talvo::cli
