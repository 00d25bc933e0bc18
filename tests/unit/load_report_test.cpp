// The load report as load testers read it: each interval drawn over its own
// span (so that a run shorter than one, and the last short one, show as they
// were), the offered rate only while there was something to send,
// throttling answers counted and drawn, mean, p95 and max beside the
// percentiles, and each setting once, as it was in force.

#include "cli/load_report.h"

#include "cli/metrics_scrape.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <regex>

namespace talvo::cli {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;

LoadSecond row(double at, double length, std::uint64_t accepted) {
  LoadSecond s;
  s.At = at;
  s.Length = length;
  s.Sent = s.Accepted = accepted;
  s.AcceptedP50 = s.AcceptedP99 = s.DeliveredP50 = s.DeliveredP99 = 1000;
  return s;
}

// The x coordinates of the points of the line drawn for name, in the first
// plot that has one.
std::vector<double> xsOf(const std::string& html, const std::string& name) {
  std::smatch m;
  const std::regex line("<polyline data-line=\"" + name + "\"[^>]* points=\"([^\"]*)\"");
  std::vector<double> xs;
  if (!std::regex_search(html, m, line)) return xs;
  std::istringstream points(m[1].str());
  for (std::string point; points >> point;)
    xs.push_back(std::stod(point.substr(0, point.find(','))));
  return xs;
}

// Where the plots put a time: kLeft 70 to 740 over the run.
double xAt(double seconds, double runEnd) { return 70 + 670 * seconds / runEnd; }

TEST(LoadReport, EachIntervalIsDrawnOverItsOwnSpan) {
  LoadReport r;
  r.Rate = 100;
  r.Totals.SendingSeconds = 0.2;
  // Rows of a tenth of a second, the last one short; sending ended at 0.2 s
  // and the run waited for outcomes until 0.33 s.
  r.Series = {row(0.1, 0.1, 10), row(0.2, 0.1, 10), row(0.3, 0.1, 0), row(0.33, 0.03, 0)};
  const std::string html = ReportHtml(r);
  const auto accepted = xsOf(html, "accepted");
  ASSERT_EQ(accepted.size(), 8u) << "two points a row";
  EXPECT_DOUBLE_EQ(accepted.front(), xAt(0, 0.33));
  EXPECT_NEAR(accepted[6], xAt(0.30, 0.33), 0.01)
      << "the last row starts where the one before ended";
  EXPECT_NEAR(accepted[7], xAt(0.33, 0.33), 0.01) << "and is as long as it was";
  const auto offered = xsOf(html, "offered");
  ASSERT_FALSE(offered.empty());
  EXPECT_NEAR(offered.back(), xAt(0.2, 0.33), 0.01) << "offered ends with the last submission";
}

TEST(LoadReport, ARunShorterThanOneIntervalStillShows) {
  LoadReport r;
  r.Series = {row(0.04, 0.04, 3)};
  const auto accepted = xsOf(ReportHtml(r), "accepted");
  ASSERT_EQ(accepted.size(), 2u) << "a segment, not a lone point that draws nothing";
  EXPECT_LT(accepted[0], accepted[1]);
}

TEST(LoadReport, ThrottlingMeanP95MaxAndTheSettingsInForce) {
  LoadReport r;
  r.Totals.Throttled = 7;
  r.Series = {row(1, 1, 10)};
  r.Series[0].Throttled = 7;
  for (const auto ms : {1ms, 2ms, 3ms, 100ms}) r.ToAccepted.Add(ms);
  r.Settings = {"window=10", "trace=/tmp/a", "window=50"};
  const std::string json = ReportJson(r);
  EXPECT_THAT(json, HasSubstr("\"throttled\": 7,"));
  EXPECT_THAT(json, HasSubstr("\"throttled\": 7, \"accepted_per_s\""));
  EXPECT_THAT(json, HasSubstr("\"mean_ms\": 26.500"));
  EXPECT_THAT(json, HasSubstr("\"max_ms\": 100.000"));
  EXPECT_THAT(json, HasSubstr("\"p95_ms\": "));
  EXPECT_THAT(json, HasSubstr("\"settings\": [\"window=10\", \"trace=/tmp/a\", \"window=50\"]"))
      << "as applied, every source";
  EXPECT_THAT(json,
              HasSubstr("\"settings_in_force\": {\"window\": \"50\", \"trace\": \"/tmp/a\"}"));
  const std::string html = ReportHtml(r);
  EXPECT_THAT(html, HasSubstr("<th>throttling answers (parts sent again)</th><td>7</td>"));
  EXPECT_FALSE(xsOf(html, "throttled").empty()) << "drawn";
  EXPECT_THAT(html, HasSubstr("<th>settings</th><td>window=50, trace=/tmp/a</td>"));
  EXPECT_THAT(html, HasSubstr("accepted mean / p95 / max</th><td>26.5 / "));
  EXPECT_THAT(html, HasSubstr(" / 100 ms</td>"));
  EXPECT_THAT(html, Not(HasSubstr("width=\"780\""))) << "plots take the page's width";
  EXPECT_THAT(SettingsInForce(r.Settings),
              ElementsAre(Pair("window", "50"), Pair("trace", "/tmp/a")));
}

// With sessions=N the transport labels each sample with its session: the
// report shows what each was handed and how many were bound; with one,
// nothing of sessions.
TEST(LoadReport, EachSessionsMessagesFromTheLabelledMetrics) {
  const std::string page =
      "# HELP talvo_messages_submitted_total Messages handed to the engine.\n"
      "talvo_messages_submitted_total{session=\"0\"} 2500\n"
      "talvo_messages_submitted_total{session=\"1\"} 2499\n"
      "talvo_messages_submitted_totals{session=\"1\"} 7\n"
      "talvo_link_state{link=\"0\",bind=\"transceiver\",state=\"bound\",session=\"0\"} 1\n"
      "talvo_link_state{link=\"0\",bind=\"transceiver\",state=\"closed\",session=\"1\"} 1\n"
      "talvo_link_state{link=\"0\",bind=\"transceiver\",state=\"bound\",session=\"1\"} 0\n";
  EXPECT_THAT(CounterBySession(page, "talvo_messages_submitted_total"), ElementsAre(2500, 2499))
      << "not another metric with the name as its start";
  EXPECT_EQ(BoundSessionsIn(page), 1u);
  EXPECT_TRUE(
      CounterBySession("talvo_messages_submitted_total 5\n", "talvo_messages_submitted_total")
          .empty());

  LoadReport r;
  EXPECT_THAT(ReportJson(r), HasSubstr("\"sessions\": null,"));
  EXPECT_THAT(ReportHtml(r), Not(HasSubstr("by session")));
  r.MessagesBySession = {2500, 2499};
  r.SessionsBound = 1;
  EXPECT_THAT(ReportJson(r),
              HasSubstr("\"sessions\": {\"bound\": 1, \"messages\": [2500, 2499]},"));
  EXPECT_THAT(ReportHtml(r), HasSubstr("<th>messages by session</th><td>2500, 2499</td>"));
  EXPECT_THAT(ReportHtml(r), HasSubstr("<th>sessions bound (most at once)</th><td>1</td>"));
}

}  // namespace
}  // namespace talvo::cli
