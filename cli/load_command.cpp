// talvo-sms load: a stream of messages at a rate or as fast as the window
// allows, with live figures, a summary that accounts for every message, and
// reports.

#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <unordered_map>

#include "cli/arguments.h"
#include "cli/commands.h"
#include "cli/console_client.h"
#include "cli/exit_codes.h"
#include "cli/load_report.h"
#include "common/utf8.h"

namespace talvo::cli {
namespace {

using Clock = std::chrono::steady_clock;

const char* const kHelp =
    "usage: talvo-sms load (--messages N | --duration 30s) [--rate R] [--window W]\n"
    "                      [--to NUMBER] [--text T] [--report FILE.json|FILE.html]...\n"
    "                      [--wait-after 30s] [--set key=value]... [--password-file FILE]\n"
    "\n"
    "Sends N messages (or for a duration) at R a second (default: as fast as the\n"
    "window of W requests in flight allows), showing sent, in flight, accepted,\n"
    "delivered, failed, the rate now and p50/p99 of submit->accepted and\n"
    "submit->delivered: one line redrawn on a terminal, a line a second otherwise.\n"
    "Then it waits up to --wait-after for the last outcomes and prints a summary in\n"
    "which every message is counted once: sent = accepted + refused + still waiting.\n"
    "--report writes the figures and the per-second series as JSON, or as a page\n"
    "with plots (by the file's ending); give it twice for both.\n"
    "Exit codes: 0 done (whatever the outcomes), 3 login refused, 4 no connection,\n"
    "130 interrupted (the summary is still printed), 2 bad arguments.\n"
    "\n"
    "example: talvo-sms load --messages 10000 --rate 500 --report run.html\n";

struct Pending {
  Clock::time_point SentAt;
  bool Answered = false;  // accepted
};

}  // namespace

int Load(int argc, char** argv, int first, const InterruptWatcher& interrupts) {
  const Arguments args = ParseArguments(argc, argv, first,
                                        {"messages", "duration", "rate", "window", "to", "text",
                                         "report", "wait-after", "set", "password-file"},
                                        {"help"});
  if (args.Has("help")) {
    std::cout << kHelp;
    return kExitOk;
  }
  if (!args.Positional.empty()) throw EUsage("load takes options only");
  if (args.Has("messages") == args.Has("duration")) {
    throw EUsage("load takes one of --messages and --duration");
  }
  const long long count =
      args.Has("messages") ? ParseNumber("messages", args.Get("messages"), 1, 100'000'000) : 0;
  const auto duration = args.Has("duration") ? ParseDuration("duration", args.Get("duration"))
                                             : std::chrono::milliseconds(0);
  const double rate = args.Has("rate") ? ParseNumber("rate", args.Get("rate"), 1, 10'000'000) : 0;
  const long long window =
      args.Has("window") ? ParseNumber("window", args.Get("window"), 1, 1000) : 10;
  const auto waitAfter = ParseDuration("wait-after", args.Get("wait-after", "30s"));
  const std::u16string to = FromUtf8(args.Get("to", "+4917000000000"));
  const std::u16string text = FromUtf8(args.Get("text", "talvo-sms load"));
  for (const auto& path :
       args.Has("report") ? args.Options.at("report") : std::vector<std::string>{}) {
    if (!path.ends_with(".json") && !path.ends_with(".html")) {
      throw EUsage("--report takes a FILE.json or a FILE.html, not '" + path + "'");
    }
  }
  Arguments common = args;
  common.Options["set"].push_back("window=" + std::to_string(window));
  ApplyCommonOptions(common);

  ConsoleClient client(interrupts, nullptr);  // the story of thousands would drown the figures
  if (const auto failed = client.ConnectOrExitCode(kExitInterrupted)) return *failed;

  LoadReport report;
  report.Target = client.Server().ServerIP() + ":" + std::to_string(client.Server().ServerPort());
  report.Window = static_cast<std::uint64_t>(window);
  report.Rate = rate;
  LoadTotals& t = report.Totals;
  LatencyHistogram secondAccepted, secondDelivered;
  LoadSecond second;
  std::unordered_map<std::string, Pending> pending;  // sent, no final outcome yet
  std::uint64_t inFlight = 0;                        // sent, not yet answered
  std::uint64_t failed = 0;

  const auto start = Clock::now();
  auto micros = [](Clock::duration d) {
    return std::chrono::duration_cast<std::chrono::microseconds>(d);
  };
  // Each message is counted once where it got to: accepted (and then
  // delivered, undeliverable or still awaiting its receipt), refused, or
  // still waiting for an answer.
  auto accepted = [&](Pending& p, Clock::time_point now) {
    if (p.Answered) return;
    p.Answered = true;
    --inFlight;
    ++t.Accepted;
    ++second.Accepted;
    report.ToAccepted.Add(micros(now - p.SentAt));
    secondAccepted.Add(micros(now - p.SentAt));
  };
  client.OnOutcome = [&](const std::string& id, Outcome outcome) {
    const auto it = pending.find(id);
    if (it == pending.end()) return;
    const auto now = Clock::now();
    switch (outcome) {
      case Outcome::Accepted:
        accepted(it->second, now);
        return;
      case Outcome::Delivered:
        accepted(it->second, now);
        ++t.Delivered;
        ++second.Delivered;
        report.ToDelivered.Add(micros(now - it->second.SentAt));
        secondDelivered.Add(micros(now - it->second.SentAt));
        break;
      case Outcome::Undeliverable:
        accepted(it->second, now);
        ++t.Undeliverable;
        ++second.Failed;
        ++failed;
        break;
      case Outcome::Refused:
        if (it->second.Answered) {
          ++t.Undeliverable;  // taken, then failed all the same
        } else {
          --inFlight;
          ++t.Refused;
        }
        ++second.Failed;
        ++failed;
        break;
      default:
        return;
    }
    pending.erase(it);
    client.Forget(id);
  };

  const bool terminal = isatty(STDOUT_FILENO) != 0;
  auto nextShow = start;
  auto secondStart = start;
  auto show = [&](Clock::time_point now, bool force) {
    if (now - secondStart >= std::chrono::seconds(1) || force) {
      second.At = std::chrono::duration<double>(now - start).count();
      second.AcceptedP50 = secondAccepted.Percentile(0.5);
      second.AcceptedP99 = secondAccepted.Percentile(0.99);
      second.DeliveredP50 = secondDelivered.Percentile(0.5);
      second.DeliveredP99 = secondDelivered.Percentile(0.99);
      const double span = std::chrono::duration<double>(now - secondStart).count();
      if (span > 0.05) {
        report.Series.push_back(second);
        if (!terminal) {
          std::printf(
              "%7.1f s  sent %llu  in flight %llu  accepted %llu  delivered %llu  "
              "failed %llu  now %.0f/s  accepted p50/p99 %.0f/%.0f us  delivered "
              "p50/p99 %.0f/%.0f us\n",
              second.At, static_cast<unsigned long long>(t.Sent),
              static_cast<unsigned long long>(inFlight),
              static_cast<unsigned long long>(t.Accepted),
              static_cast<unsigned long long>(t.Delivered), static_cast<unsigned long long>(failed),
              second.Accepted / span, second.AcceptedP50, second.AcceptedP99, second.DeliveredP50,
              second.DeliveredP99);
          std::fflush(stdout);
        }
      }
      second = LoadSecond{};
      secondAccepted.Clear();
      secondDelivered.Clear();
      secondStart = now;
    }
    if (terminal && (now >= nextShow || force)) {
      const double elapsed = std::chrono::duration<double>(now - start).count();
      std::printf(
          "\r%6.1f s  sent %llu  in flight %llu  accepted %llu  delivered %llu  failed "
          "%llu  %.0f/s  acc p50/p99 %.0f/%.0f us  dlv p50/p99 %.0f/%.0f us   ",
          elapsed, static_cast<unsigned long long>(t.Sent),
          static_cast<unsigned long long>(inFlight), static_cast<unsigned long long>(t.Accepted),
          static_cast<unsigned long long>(t.Delivered), static_cast<unsigned long long>(failed),
          elapsed > 0 ? t.Accepted / elapsed : 0.0, report.ToAccepted.Percentile(0.5),
          report.ToAccepted.Percentile(0.99), report.ToDelivered.Percentile(0.5),
          report.ToDelivered.Percentile(0.99));
      std::fflush(stdout);
      nextShow = now + std::chrono::milliseconds(250);
    }
  };

  // Without a rate the window is kept full, and a little more, so that the
  // latencies measure the engine rather than a queue of our own making.
  const auto ahead = static_cast<std::uint64_t>(window) * 2;
  auto moreToSend = [&](Clock::time_point now) {
    return count ? t.Sent < static_cast<std::uint64_t>(count) : now - start < duration;
  };
  auto due = [&](Clock::time_point now) {
    if (!moreToSend(now) || !client.Online()) return false;
    if (rate > 0) {
      return std::chrono::duration<double>(now - start).count() * rate >= double(t.Sent);
    }
    return inFlight < ahead;
  };
  while (!client.Interrupted()) {
    auto now = Clock::now();
    if (!moreToSend(now)) break;
    for (int burst = 0; burst < 256 && due(now); ++burst) {
      const std::string id = client.Send(to, text);
      pending.emplace(id, Pending{Clock::now()});
      ++t.Sent;
      ++second.Sent;
      ++inFlight;
    }
    show(now, false);
    winapi::ProcessMessagesUntil(
        [&] { return client.Interrupted() || due(Clock::now()); },
        std::chrono::milliseconds(rate > 0 ? std::max(1, static_cast<int>(1000 / rate)) : 50));
  }
  // The last outcomes.
  const auto stopAt = Clock::now() + waitAfter;
  while (!client.Interrupted() && Clock::now() < stopAt &&
         (inFlight > 0 || t.Delivered + t.Undeliverable < t.Accepted)) {
    winapi::ProcessMessagesUntil([&] { return client.Interrupted(); },
                                 std::chrono::milliseconds(100));
    show(Clock::now(), false);
  }
  show(Clock::now(), true);
  if (terminal) std::printf("\n");
  t.Seconds = std::chrono::duration<double>(Clock::now() - start).count();
  t.StillWaiting = t.Sent - t.Accepted - t.Refused;
  t.ReceiptPending = t.Accepted - t.Delivered - t.Undeliverable;
  const bool interrupted = client.Interrupted();
  client.Disconnect();

  std::printf(
      "sent %llu = accepted %llu + refused %llu + still waiting %llu\n"
      "of the accepted: delivered %llu, undeliverable %llu, receipt pending %llu\n"
      "%.1f s, %.0f accepted a second; submit->accepted p50 %.0f us, p99 %.0f us, p99.9 %.0f us;"
      " submit->delivered p50 %.0f us, p99 %.0f us\n",
      static_cast<unsigned long long>(t.Sent), static_cast<unsigned long long>(t.Accepted),
      static_cast<unsigned long long>(t.Refused), static_cast<unsigned long long>(t.StillWaiting),
      static_cast<unsigned long long>(t.Delivered),
      static_cast<unsigned long long>(t.Undeliverable),
      static_cast<unsigned long long>(t.ReceiptPending), t.Seconds,
      t.Seconds > 0 ? t.Accepted / t.Seconds : 0.0, report.ToAccepted.Percentile(0.5),
      report.ToAccepted.Percentile(0.99), report.ToAccepted.Percentile(0.999),
      report.ToDelivered.Percentile(0.5), report.ToDelivered.Percentile(0.99));
  for (const auto& path :
       args.Has("report") ? args.Options.at("report") : std::vector<std::string>{}) {
    std::ofstream file(path);
    file << (path.ends_with(".json") ? ReportJson(report) : ReportHtml(report));
    if (!file) {
      std::cerr << "talvo-sms: cannot write " << path << "\n";
      return kExitError;
    }
    std::printf("report written to %s\n", path.c_str());
  }
  return interrupted ? kExitInterrupted : kExitOk;
}

}  // namespace talvo::cli
