/*
 * Works out how fast the engine lets messages come. PaceClimb gives the rate, size and gap of each
 * step; TallyStep sums up a step's sends and answers as a PaceStep; LearnPace reads the steps in
 * order and words the findings, with a max_rate if a step met throttling. Throttling during the
 * script is noted apart, since no steady rate was held then.
 */
#include "cli/probe_pace.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>

#include "transport/smpp/smpp_status.h"

namespace talvo::cli {
namespace {

using namespace std::chrono_literals;

double seconds(smpp::Clock::duration d) { return std::chrono::duration<double>(d).count(); }

std::string rateText(double rate) {
  char text[32];
  std::snprintf(text, sizeof text, "%.0f", rate);
  return text;
}

// Shorter than this after the first throttling answer, what the engine took
// says little of the rate it sustains.
constexpr smpp::Clock::duration kSustainedSpan = 500ms;

// What the engine took once throttled is measured at its very limit: a tenth
// below leaves room for the two clocks' jitter.
constexpr double kBelowSustained = 0.9;

}  // namespace

// Doubles the rate up to the cap and ends after the step at the cap. From 4 with a cap of 10 it
// gives 8, then 10, then nothing. m_rate holds the last rate given, so each call moves the climb
// on.
std::optional<PaceClimb::Step> PaceClimb::Next() {
  if (m_atCap) return std::nullopt;
  m_rate = std::min(m_rate * 2, m_maxRate);
  m_atCap = m_rate >= m_maxRate;
  Step step;
  step.Rate = m_rate;
  // About one second's worth: at 8 a second, 8 messages 125 ms apart. Held() asks for the same
  // number, so the two must change together.
  step.Size = std::max(1, static_cast<int>(std::ceil(m_rate)));
  step.Gap = std::chrono::duration_cast<smpp::Clock::duration>(
      std::chrono::duration<double>(1.0 / m_rate));
  return step;
}

// Tells a full step from one cut short. It does not look at throttling; LearnPace asks it only of
// steps before the first throttled one.
bool PaceStep::Held() const {
  return Rate > 0 && Sent >= static_cast<std::size_t>(std::max(1.0, std::ceil(Rate)));
}

double PaceStep::HeldRate() const {
  if (Sent < 2 || Span <= smpp::Clock::duration::zero()) return Rate;
  // Sent messages have Sent - 1 gaps between them: 10 over 0.9 s went at 10 a second. Over 1.2 s
  // they went at 7.5, which is below 9.5 and so is given as the rate held.
  const double went = static_cast<double>(Sent - 1) / seconds(Span);
  // Within a twentieth, the rate asked for: a wake-up's lateness is no
  // slower pace.
  return went >= Rate * 0.95 ? Rate : went;
}

std::optional<double> PaceStep::Sustained() const {
  if (!Throttled || SinceThrottled < kSustainedSpan) return std::nullopt;
  return static_cast<double>(TakenSinceThrottled) / seconds(SinceThrottled);
}

// sends must be in the order sent, as the spans are taken from their positions. A send without an
// answer counts as sent, but neither as taken nor as throttled.
PaceStep TallyStep(double rate, const std::vector<PaceSend>& sends) {
  PaceStep step;
  step.Rate = rate;
  step.Sent = sends.size();
  if (sends.empty()) return step;
  step.Span = sends.back().At - sends.front().At;
  std::optional<std::size_t> first;
  for (std::size_t i = 0; i < sends.size(); ++i) {
    const auto& answer = sends[i].Answer;
    if (!answer || !smpp::IsThrottling(answer->CommandStatus)) continue;
    ++step.Throttled;
    if (!first) {
      first = i;
      step.Evidence = Evidence(*answer);
    }
  }
  if (!first) return step;
  // The index of the first throttled send is also the number sent before it. At 10 a second, with
  // the third of 10 throttled, that is 2; the span below is 700 ms plus 100 ms, and 4 accepted in
  // those 0.8 s make 5 a second.
  step.SentBeforeThrottled = *first;
  step.TakenSinceThrottled = static_cast<std::size_t>(std::count_if(
      sends.begin() + static_cast<std::ptrdiff_t>(*first), sends.end(),
      [](const PaceSend& s) { return s.Answer && s.Answer->CommandStatus == smpp::ESME_ROK; }));
  // The last message's own share of the time, so that n messages at rate r
  // span n / r.
  step.SinceThrottled =
      sends.back().At - sends[*first].At +
      std::chrono::duration_cast<smpp::Clock::duration>(std::chrono::duration<double>(1.0 / rate));
  return step;
}

void PaceSeen::ScriptThrottled(const smpp::Pdu& answer,
                               const std::vector<smpp::Clock::time_point>& sendTimes,
                               smpp::Clock::time_point now) {
  // Only the first throttling counts; later calls change nothing.
  if (ScriptThrottledAt) return;
  const auto since = now - 1s;
  ScriptThrottledAt = static_cast<double>(
      std::count_if(sendTimes.begin(), sendTimes.end(), [&](auto t) { return t >= since; }));
  ScriptEvidence = Evidence(answer);
}

void LearnPace(const PaceSeen& seen, ProbeReport& report) {
  // Reported only: it leads to no max_rate.
  if (seen.ScriptThrottledAt) {
    report.Learnt("pace",
                  "the script's own messages met throttling (" + rateText(*seen.ScriptThrottledAt) +
                      " sent in the second before it, each as soon as the last was answered: no "
                      "rate held for a second)",
                  {seen.ScriptEvidence});
  }
  // Steps from the first throttled one on are not considered for best, even if a later one went
  // through.
  const auto throttled = std::find_if(seen.Steps.begin(), seen.Steps.end(),
                                      [](const PaceStep& s) { return s.Throttled > 0; });
  const PaceStep* best = nullptr;
  for (auto s = seen.Steps.begin(); s != throttled; ++s) {
    if (s->Held() && (!best || s->HeldRate() > best->HeldRate())) best = &*s;
  }
  const std::string held =
      best ? rateText(best->HeldRate()) + " messages a second, held for a second" : "";
  if (throttled != seen.Steps.end()) {
    report.Learnt("pace",
                  "throttling started while holding " + rateText(throttled->Rate) +
                      " messages a second, after " +
                      std::to_string(throttled->SentBeforeThrottled) + " of them",
                  {throttled->Evidence});
    if (best) report.Learnt("pace", "no throttling up to " + held);
    // A count over about a second: "about" a whole number.
    std::optional<double> sustained = throttled->Sustained();
    if (sustained) sustained = std::round(*sustained);
    if (sustained) {
      report.Learnt("pace", "once throttling had started, the engine took about " +
                                rateText(*sustained) + " messages a second");
    }
    // Used when no step was held before throttling and nothing useful was measured after it.
    double fit = 1;
    std::string why = "throttling started at the climb's first step";
    if (best) {
      fit = best->HeldRate();
      why = "the highest rate held for a second without throttling";
    }
    // The measured rate may lower the best held rate but not raise it. Held 4 and sustained 4 give
    // 3.6, so max_rate is 3; held 8 and sustained 9 give 8.1, so 8 stays. A sustained rate that
    // rounds to 0 is passed over.
    if (sustained && *sustained >= 1 && (!best || *sustained * kBelowSustained < fit)) {
      fit = *sustained * kBelowSustained;
      why = "a tenth below what the engine took once throttling had started";
    }
    // Rounded down to stay under the limit, but never to 0: a sustained 1 gives 0.9 and still sets
    // 1.
    report.Set("max_rate", std::to_string(std::max(1, static_cast<int>(std::floor(fit)))), why);
    return;
  }
  // No step was throttled, so no max_rate is set from here on; what is left is to say why the
  // climb ended, a budget too small for the next step coming first.
  if (seen.ShortRate) {
    const std::string needs = rateText(*seen.ShortRate) + " a second needs " +
                              std::to_string(seen.ShortNeeded) + " messages, only " +
                              std::to_string(seen.ShortLeft) + " left";
    report.NotLearnt("where throttling starts: " +
                     (best ? "no throttling answer up to " + held + "; " : std::string()) + needs +
                     " (raise --messages to climb further)");
  } else if (best && best->Rate >= seen.Cap) {
    // The cap is compared with the rate asked for, so a last step that went somewhat slower still
    // counts as having reached it.
    report.NotLearnt("where throttling starts: no throttling answer up to " + held +
                     ", the cap (raise --max-rate to climb further)");
  } else if (best) {
    report.NotLearnt("where throttling starts: no throttling answer up to " + held +
                     "; the next step was not held for a second (the link closed, or the probe "
                     "was stopped)");
  } else {
    report.NotLearnt(
        "where throttling starts: no step of the climb was held for a second (the link closed, "
        "or the probe was stopped)");
  }
}

}  // namespace talvo::cli
