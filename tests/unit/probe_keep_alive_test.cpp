// The keep-alive step: whether the engine answers our enquire_link (and the
// enquire_link_ms that fits), how often it sends its own, and whether it
// dropped the link, over the probe's span.

#include "cli/probe_keep_alive.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace talvo::cli {
namespace {

using namespace std::chrono_literals;

KeepAliveSeen seen(std::optional<bool> oursAnswered, int engineEnquireLinks = 0,
                   bool dropped = false) {
  KeepAliveSeen s;
  s.OursAnswered = oursAnswered;
  if (oursAnswered == true) s.AnswerEvidence = "enquire_link_resp seq=2";
  s.EngineEnquireLinks = engineEnquireLinks;
  s.Dropped = dropped;
  return s;
}

TEST(ProbeKeepAlive, WhatTheKeepAliveTrafficShowed) {
  struct Row {
    const char* why;
    KeepAliveSeen seen;
    smpp::Clock::duration lasted;
    std::vector<std::string> findings;
    std::string enquireLinkMs;  // "": no setting
    std::vector<std::string> unknown;
  };
  // clang-format off
  const Row rows[] = {
      {"ours answered, none of its own", seen(true), 5s,
       {"the engine answers enquire_link", "the engine sent no enquire_link in 5 s"}, "30000",
       {"whether an idle link is dropped: it stayed up for the probe's 5 s"}},
      // The simulator's --silent-keepalive.
      {"ours left unanswered", seen(false), 4600ms,
       {"the engine left our enquire_link unanswered", "the engine sent no enquire_link in 5 s"}, "0",
       {"whether an idle link is dropped: it stayed up for the probe's 5 s"}},
      {"ours never sent: no bind to send on", seen(std::nullopt, 2), 17400ms,
       {"the engine sent 2 enquire_link in 17 s"}, "", {"whether an idle link is dropped: it stayed up for the probe's 17 s"}},
      // The simulator's --drop-after.
      {"the engine dropped the link", seen(true, 0, true), 2s,
       {"the engine answers enquire_link", "the engine sent no enquire_link in 2 s",
        "the engine closed the link during the probe, after 2 s"}, "30000", {}},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    ProbeReport report;
    LearnKeepAlive(row.seen, row.lasted, report);
    std::vector<std::string> findings;
    for (const auto& f : report.Findings()) {
      EXPECT_EQ(f.Topic, "keep-alive");
      findings.push_back(f.Text);
    }
    EXPECT_EQ(findings, row.findings);
    if (row.enquireLinkMs.empty()) {
      EXPECT_TRUE(report.Settings().empty());
    } else {
      ASSERT_EQ(report.Settings().size(), 1u);
      EXPECT_EQ(report.Settings()[0].Key, "enquire_link_ms");
      EXPECT_EQ(report.Settings()[0].Value, row.enquireLinkMs);
    }
    EXPECT_EQ(report.Unknown(), row.unknown);
  }
}

TEST(ProbeKeepAlive, TheAnswerIsShownAsEvidence) {
  ProbeReport report;
  LearnKeepAlive(seen(true), 1s, report);
  ASSERT_FALSE(report.Findings().empty());
  EXPECT_EQ(report.Findings()[0].Evidence, std::vector<std::string>{"enquire_link_resp seq=2"});
}

}  // namespace
}  // namespace talvo::cli
