/*
 * Turns what was seen of enquire_link and of the link's end into findings, and suggests
 * enquire_link_ms from whether the engine answered ours. Its own requests and a closed link are
 * reported separately and change no setting.
 */
#include "cli/probe_keep_alive.h"

#include <chrono>
#include <cstdio>
#include <string>

namespace talvo::cli {

void LearnKeepAlive(const KeepAliveSeen& seen, smpp::Clock::duration lasted, ProbeReport& report) {
  char span[32];
  std::snprintf(span, sizeof span, "%.0f s", std::chrono::duration<double>(lasted).count());
  // Three cases: answered, left unanswered, or unset. When unset, nothing is said of our
  // enquire_link and no setting is suggested, since neither value would rest on anything seen.
  if (seen.OursAnswered) {
    if (*seen.OursAnswered) {
      report.Learnt("keep-alive", "the engine answers enquire_link", {seen.AnswerEvidence});
      report.Set("enquire_link_ms", "30000", "the engine answers ours");
    } else {
      report.Learnt("keep-alive", "the engine left our enquire_link unanswered");
      report.Set("enquire_link_ms", "0",
                 "the engine answers no enquire_link: asking would take the link for dead");
    }
  }
  report.Learnt("keep-alive", seen.EngineEnquireLinks
                                  ? "the engine sent " + std::to_string(seen.EngineEnquireLinks) +
                                        " enquire_link in " + span
                                  : std::string("the engine sent no enquire_link in ") + span);
  if (seen.Dropped) {
    report.Learnt("keep-alive",
                  std::string("the engine closed the link during the probe, after ") + span);
  } else {
    report.NotLearnt(std::string("whether an idle link is dropped: it stayed up for the probe's ") +
                     span);
  }
}

}  // namespace talvo::cli
