/*
 * Turns the results of one load run into two self-contained texts: a JSON report and an HTML page
 * with inline SVG plots. Both are built by appending to strings from a report that is only read,
 * so no state is kept between calls. Latencies arrive in microseconds and are shown in
 * milliseconds. NaN marks an interval without a measurement, and becomes null in the JSON and a
 * gap in a plotted line. Text from the report is escaped where it is inserted, by JsonString or
 * HtmlText, since the helpers that join the pieces mostly add markup around what they are given.
 */
#include "cli/load_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <limits>
#include <sstream>

#include "cli/json_text.h"

namespace talvo::cli {
namespace {

// Six significant digits without trailing zeros: 0.5 gives "0.5", 1234567 gives "1.23457e+06",
// which is still a valid JSON number and SVG coordinate. NaN would print as a word, so latencies
// that may be missing go through msJson instead.
std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

// The next round number (1, 2 or 5 times a power of ten) at or above v.
double roundUp(double v) {
  // The logarithm below has no finite value for zero or less. Returning 1 also gives a plot with
  // nothing in it an axis of nonzero height.
  if (v <= 0) return 1;
  // The power of ten at or under v: 320 gives 100, and the loop then tries 100, 200 and 500 and
  // returns 500.
  const double power = std::pow(10.0, std::floor(std::log10(v)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    // The small tolerance keeps a value that rounding pushed just over a round number, such as
    // 200.0000001, from jumping to the next one. The result can therefore be up to 0.01 % below v.
    if (m * power >= v * 0.9999) return m * power;
  }
  return 10 * power;
}

// Axis labels. From 1000 up the format changes, because four significant digits would turn 12500
// into "1.25e+04".
std::string tick(double v) {
  char text[32];
  std::snprintf(text, sizeof text, v >= 1000 ? "%.0f" : "%.4g", v);
  return text;
}

// "–" for none.
std::string ms(double micros) { return std::isnan(micros) ? "–" : Milliseconds(micros); }

// Milliseconds in JSON: null where nothing was measured.
std::string msJson(double micros) {
  // Tested first because printf would write NaN as a word, which JSON does not allow. Measured
  // values get three decimals: 1500 microseconds become "1.500".
  if (std::isnan(micros)) return "null";
  char text[32];
  std::snprintf(text, sizeof text, "%.3f", micros / 1000);
  return text;
}

// One curve of a plot. Value is called twice for each interval, once to scale the axis and once to
// draw, so it must give the same answer both times. Colour is only pointed to and must outlive the
// plot call.
struct Line {
  std::string Name;
  const char* Colour;
  std::function<double(const LoadSecond&)> Value;  // NaN: no point (a gap)
  bool Dashed = false;                             // drawn over others it often equals
};

// An SVG that takes the page's width, its drawing scaled to it.
std::string svgOpen(double w, double h, const std::string& title) {
  // Leaves both figure and svg open: the caller must end its drawing with the two closing tags.
  // The title is escaped here for the aria-label, so it is passed in plain.
  std::ostringstream o;
  o << "<figure><svg viewBox=\"0 0 " << w << " " << h
    << "\" class=\"plot\" preserveAspectRatio=\"xMinYMin meet\" role=\"img\" aria-label=\""
    << HtmlText(title) << "\">";
  return o.str();
}

// A plot of some lines over the run, as inline SVG: the axis ends where the
// run ended; each interval is drawn over its own span, from its start to its
// end (so that the last, often shorter, one is as long as it was, and a run
// shorter than one interval still shows), and a line breaks where an
// interval has no value.
std::string plot(const std::string& title, const std::string& unit, double runEnd,
                 const std::vector<LoadSecond>& series, const std::vector<Line>& lines) {
  // Size and margins in viewBox units. The drawing area is 670 wide and 184 high, with labels to
  // the left of it and the time ticks and legend below.
  constexpr double kW = 780, kH = 260, kLeft = 70, kRight = 40, kTop = 36, kBottom = 40;
  double top = 0;
  // A run of no length would make x divide by zero, so it gets an axis of one second.
  const double end = runEnd > 0 ? runEnd : 1;
  for (const auto& s : series) {
    for (const auto& l : lines) {
      // Comparing with NaN tells nothing useful, so intervals without a value are left out of the
      // maximum.
      if (const double v = l.Value(s); !std::isnan(v)) top = std::max(top, v);
    }
  }
  // Five percent of headroom before rounding: a peak of 980 becomes 1029 and then an axis up to
  // 2000. The headroom also outweighs the tolerance in roundUp, so the peak stays inside the plot.
  top = roundUp(top * 1.05);
  // Aims at about five time ticks on round numbers: a run of 60 s gives 12, rounded up to 20, so
  // the labels are 0, 20, 40 and 60.
  const double step = roundUp(end / 5);
  auto x = [&](double at) { return kLeft + (kW - kLeft - kRight) * at / end; };
  // SVG's y grows downwards, hence the 1 - v / top: zero lands at 220, the bottom of the drawing
  // area, and top at 36.
  auto y = [&](double v) { return kTop + (kH - kTop - kBottom) * (1 - v / top); };
  std::ostringstream o;
  o << svgOpen(kW, kH, title) << "<text x=\"" << kLeft << "\" y=\"16\" class=\"title\">"
    << HtmlText(title) << "</text>"
    << "<line x1=\"" << kLeft << "\" y1=\"" << y(0) << "\" x2=\"" << kW - kRight << "\" y2=\""
    << y(0) << "\" class=\"axis\"/>"
    << "<line x1=\"" << kLeft << "\" y1=\"" << kTop << "\" x2=\"" << kLeft << "\" y2=\"" << y(0)
    << "\" class=\"axis\"/>";
  for (int i = 0; i <= 4; ++i) {
    const double v = top * i / 4;
    o << "<text x=\"" << kLeft - 6 << "\" y=\"" << y(v) + 4 << "\" class=\"tick\" "
      << "text-anchor=\"end\">" << tick(v) << "</text>";
  }
  // Adding step repeatedly gathers rounding error. The slack keeps the last label when it falls
  // exactly on the end of the run.
  for (double at = 0; at <= end * 1.0001; at += step) {
    o << "<text x=\"" << x(at) << "\" y=\"" << kH - kBottom + 16 << "\" class=\"tick\" "
      << "text-anchor=\"middle\">" << tick(at) << " s</text>";
  }
  o << "<text x=\"" << kLeft - 6 << "\" y=\"" << kTop - 10 << "\" class=\"tick\" "
    << "text-anchor=\"end\">" << HtmlText(unit) << "</text>";
  double legend = kLeft + 10;
  for (const auto& l : lines) {
    // One polyline per stretch of intervals with values.
    std::string points;
    // Writes the stretch gathered so far as one polyline and starts afresh. With nothing gathered
    // it writes nothing, so several gaps in a row leave no empty elements.
    auto flush = [&] {
      if (!points.empty()) {
        o << "<polyline data-line=\"" << HtmlText(l.Name) << "\" fill=\"none\" stroke=\""
          << l.Colour << "\" stroke-width=\"2\"" << (l.Dashed ? " stroke-dasharray=\"6 4\"" : "")
          << " points=\"" << points << "\"/>";
      }
      points.clear();
    };
    for (const auto& s : series) {
      const double v = l.Value(s);
      if (std::isnan(v)) {
        flush();
        continue;
      }
      const std::string level = number(y(v));
      // Two points at the same height, for the start and the end of the interval, so neighbouring
      // intervals join as steps. In a run of 60 s, the interval ending at 10 with length 10 goes
      // from x 70 to 181.667. The max keeps a start that falls below zero from being drawn left of
      // the axis.
      points += number(x(std::max(0.0, s.At - s.Length))) + "," + level + " " + number(x(s.At)) +
                "," + level + " ";
    }
    // The loop only writes out a stretch when it meets a gap, so the one that reaches the end of
    // the run is written here.
    flush();
    o << "<rect x=\"" << legend << "\" y=\"" << kH - 14 << "\" width=\"12\" height=\"4\" fill=\""
      << l.Colour << "\"/><text x=\"" << legend + 16 << "\" y=\"" << kH - 9 << "\" class=\"tick\">"
      << HtmlText(l.Name) << "</text>";
    // A fixed width for each legend entry. Six lines, the most that ReportHtml passes, start
    // between 80 and 630 and fit in the width of 780; longer names or more lines need a new
    // layout.
    legend += 110;
  }
  o << "</svg></figure>\n";
  return o.str();
}

// The latency distribution: the share of messages at or under each time
// (a CDF), on a logarithmic time axis.
std::string distribution(const std::string& title,
                         const std::vector<std::pair<std::string, const LatencyHistogram*>>& sets) {
  constexpr double kW = 780, kH = 260, kLeft = 70, kRight = 40, kTop = 36, kBottom = 40;
  const char* colours[] = {"#2ca02c", "#9467bd"};
  // Starting values that the first bucket replaces. If neither set has buckets, high stays 0 and
  // the figure is left out altogether.
  double low = 1e18, high = 0;
  for (const auto& [name, h] : sets) {
    for (const auto& [upper, count] : h->Buckets()) {
      low = std::min(low, upper / 1000);
      high = std::max(high, upper / 1000);
    }
  }
  if (high <= 0) return {};
  // Widens the axis to whole powers of ten: latencies from 2.3 to 340 ms get an axis from 1 to
  // 1000. The floor of 0.001 ms keeps a bucket at 0 out of the logarithm.
  low = std::pow(10.0, std::floor(std::log10(std::max(low, 1e-3))));
  // At least one full decade, so that x does not divide by zero when all latencies fall in one
  // bucket.
  high = std::pow(10.0, std::ceil(std::log10(std::max(high, low * 10))));
  auto x = [&](double v) {
    return kLeft + (kW - kLeft - kRight) * (std::log10(v) - std::log10(low)) /
                       (std::log10(high) - std::log10(low));
  };
  auto y = [&](double share) { return kTop + (kH - kTop - kBottom) * (1 - share); };
  std::ostringstream o;
  o << svgOpen(kW, kH, title) << "<text x=\"" << kLeft << "\" y=\"16\" class=\"title\">"
    << HtmlText(title) << "</text>"
    << "<line x1=\"" << kLeft << "\" y1=\"" << y(0) << "\" x2=\"" << kW - kRight << "\" y2=\""
    << y(0) << "\" class=\"axis\"/>";
  for (int i = 0; i <= 4; ++i) {
    o << "<text x=\"" << kLeft - 6 << "\" y=\"" << y(i / 4.0) + 4 << "\" class=\"tick\" "
      << "text-anchor=\"end\">" << i * 25 << " %</text>";
  }
  // Multiplies by ten, as the axis is logarithmic, so the labels are evenly spaced. The slack is
  // for rounding, as in plot.
  for (double v = low; v <= high * 1.0001; v *= 10) {
    o << "<text x=\"" << x(v) << "\" y=\"" << kH - kBottom + 16 << "\" class=\"tick\" "
      << "text-anchor=\"middle\">" << tick(v) << " ms</text>";
  }
  double legend = kLeft + 10;
  for (std::size_t i = 0; i < sets.size(); ++i) {
    const auto& [name, h] = sets[i];
    // Skips the legend entry too, and avoids dividing by a count of zero below. Colours go by
    // index, so the other set keeps its own.
    if (h->Count() == 0) continue;
    // A step at each bucket: flat at 0 until the first latency seen.
    std::uint64_t seen = 0;
    std::string points;
    for (const auto& [upper, count] : h->Buckets()) {
      // Buckets under the axis's lower end are drawn at its left edge.
      const std::string at = number(x(std::max(upper / 1000, low)));
      // The share before this bucket, and after it is counted the share including it, both at the
      // same x, which draws the rise. With counts 3 and 1 out of 4, the line climbs from 0 to 0.75
      // at the first bucket and from 0.75 to 1 at the second.
      points += at + "," + number(y(double(seen) / double(h->Count()))) + " ";
      seen += count;
      points += at + "," + number(y(double(seen) / double(h->Count()))) + " ";
    }
    o << "<polyline fill=\"none\" stroke=\"" << colours[i % 2] << "\" stroke-width=\"2\" points=\""
      << points << "\"/>";
    o << "<rect x=\"" << legend << "\" y=\"" << kH - 14 << "\" width=\"12\" height=\"4\" fill=\""
      << colours[i % 2] << "\"/><text x=\"" << legend + 16 << "\" y=\"" << kH - 9
      << "\" class=\"tick\">" << HtmlText(name) << "</text>";
    legend += 200;
  }
  o << "</svg></figure>\n";
  return o.str();
}

// null with one session; else how many were bound and what each was handed.
std::string sessionsJson(const LoadReport& r) {
  // An empty list stands for a run with one session. Otherwise the result looks like {"bound": 2,
  // "messages": [5, 4]}, with the counts in session order.
  if (r.MessagesBySession.empty()) return "null";
  std::string out = "{\"bound\": " + std::to_string(r.SessionsBound) + ", \"messages\": [";
  for (std::size_t i = 0; i < r.MessagesBySession.size(); ++i) {
    out += (i ? ", " : "") + std::to_string(r.MessagesBySession[i]);
  }
  return out + "]}";
}

// "2500, 2499, 2501, 2500"
std::string bySessionText(const LoadReport& r) {
  std::string out;
  for (const std::uint64_t n : r.MessagesBySession) {
    out += (out.empty() ? "" : ", ") + std::to_string(n);
  }
  return out;
}

// An object from reason to count, in the map's sorted order, so equal results give equal text. An
// empty map gives {}.
std::string reasonsJson(const std::map<std::string, std::uint64_t>& reasons) {
  std::string out = "{";
  for (const auto& [reason, count] : reasons) {
    // More than the opening brace means that an entry has already been written.
    if (out.size() > 1) out += ", ";
    out += JsonString(reason) + ": " + std::to_string(count);
  }
  return out + "}";
}

// Keeps the same keys for an empty histogram, with null for the figures, so a reader need not test
// whether they exist.
std::string histogramJson(const LatencyHistogram& h) {
  std::ostringstream o;
  auto p = [&](double share) { return h.Count() ? msJson(h.Percentile(share)) : "null"; };
  // Unlike p, which skips Percentile for an empty histogram, this receives a value already
  // computed: Mean and Max are called even when the count is 0, and their result is then dropped.
  const auto exact = [&](double micros) { return h.Count() ? msJson(micros) : "null"; };
  o << "{\"count\": " << h.Count() << ", \"mean_ms\": " << exact(h.Mean())
    << ", \"p50_ms\": " << p(0.50) << ", \"p90_ms\": " << p(0.90) << ", \"p95_ms\": " << p(0.95)
    << ", \"p99_ms\": " << p(0.99) << ", \"p999_ms\": " << p(0.999)
    << ", \"max_ms\": " << exact(h.Max()) << ", \"buckets_ms\": [";
  bool first = true;
  for (const auto& [upper, count] : h.Buckets()) {
    // A pair of the bucket's upper bound in milliseconds and the number of messages in that bucket
    // alone, not a running total.
    o << (first ? "" : ", ") << "[" << msJson(upper) << ", " << count << "]";
    first = false;
  }
  o << "]}";
  return o.str();
}

// Gives nothing at all for an empty map, so the page has no heading without a table. The title is
// inserted unescaped and must already be valid HTML; reasons are escaped here.
std::string reasonsTable(const char* title, const std::map<std::string, std::uint64_t>& reasons) {
  if (reasons.empty()) return {};
  std::string out = "<h2>" + std::string(title) + "</h2><table class=\"reasons\">";
  for (const auto& [reason, count] : reasons) {
    out += "<tr><th>" + HtmlText(reason) + "</th><td>" + std::to_string(count) + "</td></tr>";
  }
  return out + "</table>\n";
}

}  // namespace

// Reduces "key=value" items, given in rising precedence, to one value for each key. A vector
// searched in turn keeps the order in which keys first appeared: a=1, b=2, a=3 gives a=3, b=2.
std::vector<std::pair<std::string, std::string>> SettingsInForce(
    const std::vector<std::string>& applied) {
  std::vector<std::pair<std::string, std::string>> inForce;
  for (const auto& item : applied) {
    // Splits at the first equals sign, so a value may contain others: "a=b=c" gives key a and
    // value "b=c". An item without one becomes a key with an empty value.
    const auto eq = item.find('=');
    const std::string key = item.substr(0, eq);
    const std::string value = eq == std::string::npos ? std::string() : item.substr(eq + 1);
    const auto it = std::find_if(inForce.begin(), inForce.end(),
                                 [&](const auto& kv) { return kv.first == key; });
    if (it == inForce.end()) {
      inForce.emplace_back(key, value);
    } else {
      it->second = value;  // a later source wins
    }
  }
  return inForce;
}

// Fewer decimals as the value grows: 456.7 microseconds give "0.457", 12340 give "12.3" and 250000
// give "250". The format is chosen before rounding, so 99.96 ms prints as "100.0". NaN is not
// handled here; ms catches it first.
std::string Milliseconds(double micros) {
  const double v = micros / 1000;
  char text[32];
  std::snprintf(text, sizeof text, v < 1 ? "%.3f" : v < 100 ? "%.1f" : "%.0f", v);
  return text;
}

// Writes the JSON by hand, so each new field needs its own comma, and its text must go through
// JsonString. Values that do not apply are written as null rather than left out.
std::string ReportJson(const LoadReport& r) {
  const LoadTotals& t = r.Totals;
  std::ostringstream o;
  o << "{\n  \"format\": " << kReportFormat << ",\n  \"program\": \"talvo-sms load\""
    << ",\n  \"version\": " << JsonString(r.Version)
    << ",\n  \"started\": " << JsonString(r.Started) << ",\n  \"engine\": " << JsonString(r.Target)
    << ",\n  \"user\": " << JsonString(r.User) << ",\n  \"to\": " << JsonString(r.To)
    << ",\n  \"text\": " << JsonString(r.Text) << ",\n  \"coding\": " << JsonString(r.Coding)
    << ",\n  \"data_coding\": " << r.DataCoding << ",\n  \"parts\": " << r.Parts
    << ",\n  \"settings\": [";
  // The settings go out twice: here as they were applied, repeats included, and then as an object
  // holding the final value for each key.
  for (std::size_t i = 0; i < r.Settings.size(); ++i) {
    o << (i ? ", " : "") << JsonString(r.Settings[i]);
  }
  o << "],\n  \"settings_in_force\": {";
  const auto inForce = SettingsInForce(r.Settings);
  for (std::size_t i = 0; i < inForce.size(); ++i) {
    o << (i ? ", " : "") << JsonString(inForce[i].first) << ": " << JsonString(inForce[i].second);
  }
  o << "},\n  \"interrupted\": " << (r.Interrupted ? "true" : "false")
    << ",\n  \"window\": " << r.Window
    << ",\n  \"offered_per_s\": " << (r.Rate > 0 ? number(r.Rate) : "null")
    << ",\n  \"seconds\": " << number(t.Seconds)
    << ",\n  \"sending_s\": " << number(t.SendingSeconds) << ",\n  \"sent\": " << t.Sent
    << ",\n  \"accepted\": " << t.Accepted << ",\n  \"refused\": " << t.Refused
    << ",\n  \"unknown\": " << t.Unknown << ",\n  \"still_waiting\": " << t.StillWaiting
    << ",\n  \"delivered\": " << t.Delivered << ",\n  \"undeliverable\": " << t.Undeliverable
    << ",\n  \"receipt_pending\": " << t.ReceiptPending
    << ",\n  \"no_receipt_to_await\": " << t.NoReceipt << ",\n  \"throttled\": " << t.Throttled
    << ",\n  \"accepted_per_s\": " << number(t.AcceptedRate())
    << ",\n  \"sessions\": " << sessionsJson(r)
    << ",\n  \"refused_by_reason\": " << reasonsJson(r.RefusedByReason)
    << ",\n  \"undeliverable_by_reason\": " << reasonsJson(r.UndeliverableByReason)
    << ",\n  \"submit_to_accepted\": " << histogramJson(r.ToAccepted)
    << ",\n  \"submit_to_delivered\": " << histogramJson(r.ToDelivered)
    << ",\n  \"interval_s\": " << number(r.Interval) << ",\n  \"series\": [";
  for (std::size_t i = 0; i < r.Series.size(); ++i) {
    const LoadSecond& s = r.Series[i];
    // Each interval is identified by its end and its length, because the last may be shorter than
    // interval_s. The latency fields go through msJson, as an interval may have had no answers to
    // measure.
    o << (i ? ",\n    " : "\n    ") << "{\"end_s\": " << number(s.At)
      << ", \"length_s\": " << number(s.Length) << ", \"sent\": " << s.Sent
      << ", \"accepted\": " << s.Accepted << ", \"delivered\": " << s.Delivered
      << ", \"failed\": " << s.Failed << ", \"throttled\": " << s.Throttled
      << ", \"accepted_per_s\": " << number(s.PerSecond(s.Accepted))
      << ", \"accepted_p50_ms\": " << msJson(s.AcceptedP50)
      << ", \"accepted_p99_ms\": " << msJson(s.AcceptedP99)
      << ", \"delivered_p50_ms\": " << msJson(s.DeliveredP50)
      << ", \"delivered_p99_ms\": " << msJson(s.DeliveredP99) << "}";
  }
  o << "\n  ]\n}\n";
  return o.str();
}

namespace {

// The page's head and title: one page, nothing fetched.
std::string pageHead(const std::string& target) {
  // The class names in the style block are the ones that the plots and ReportHtml write, so a
  // rename has to be made in both places. The target is escaped for both the title and the
  // heading.
  return "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
         "<title>talvo-sms load: " +
         HtmlText(target) +
         "</title><style>"
         "body{font-family:sans-serif;margin:2em;color:#222}"
         "table{border-collapse:collapse}td,th{padding:.2em .8em;text-align:right}"
         "th{text-align:left}.title{font-weight:bold;font-size:14px}.tick{font-size:11px}"
         ".axis{stroke:#888}figure{margin:1em 0}.interrupted{color:#d62728}"
         ".plot{width:100%;height:auto;max-height:60vh}"
         "</style></head><body>\n<h1>Load on " +
         HtmlText(target) + "</h1>\n";
}

}  // namespace

// Builds the page from top to bottom: summary table, tables of reasons, then four figures. Figures
// and tables without data vanish by returning an empty string, except the time plots, which still
// draw their axes.
std::string ReportHtml(const LoadReport& r) {
  const LoadTotals& t = r.Totals;
  // Inserts both arguments as they are, so report text must pass through HtmlText before it gets
  // here.
  auto row = [](const std::string& name, const std::string& value) {
    return "<tr><th>" + name + "</th><td>" + value + "</td></tr>";
  };
  // A dash stands in for an empty histogram, so no percentile is asked of it.
  auto percentiles = [](const LatencyHistogram& h) {
    if (h.Count() == 0) return std::string("–");
    return ms(h.Percentile(0.5)) + " / " + ms(h.Percentile(0.99)) + " / " +
           ms(h.Percentile(0.999)) + " ms";
  };
  auto spread = [](const LatencyHistogram& h) {
    if (h.Count() == 0) return std::string("–");
    return ms(h.Mean()) + " / " + ms(h.Percentile(0.95)) + " / " + ms(h.Max()) + " ms";
  };
  // As they were in force: a key given by several sources, once.
  std::string settings;
  for (const auto& [key, value] : SettingsInForce(r.Settings)) {
    settings += (settings.empty() ? "" : ", ") + HtmlText(key + "=" + value);
  }
  std::ostringstream o;
  o << pageHead(r.Target);
  if (r.Interrupted) o << "<p class=\"interrupted\">Interrupted before the end.</p>\n";
  o << "<table id=\"summary\">" << row("started", HtmlText(r.Started))
    << row("program", "talvo-sms " + HtmlText(r.Version)) << row("account", HtmlText(r.User))
    << row("to", HtmlText(r.To)) << row("text", HtmlText(r.Text))
    << row("coding", HtmlText(r.Coding) + ", " + std::to_string(r.Parts) +
                         (r.Parts == 1 ? " part" : " parts"))
    << row("settings", settings.empty() ? "the defaults" : settings)
    << row("window", std::to_string(r.Window))
    << row("offered", r.Rate > 0 ? number(r.Rate) + "/s" : "as fast as the window allows")
    << row("achieved", number(std::round(t.AcceptedRate())) + "/s accepted")
    << row("seconds", number(t.Seconds)) << row("sent", std::to_string(t.Sent))
    << row("accepted", std::to_string(t.Accepted)) << row("refused", std::to_string(t.Refused))
    << row("unknown (no answer came)", std::to_string(t.Unknown))
    << row("still waiting", std::to_string(t.StillWaiting))
    << row("delivered", std::to_string(t.Delivered))
    << row("undeliverable", std::to_string(t.Undeliverable))
    << row("receipt pending", std::to_string(t.ReceiptPending))
    << row("no receipt to await", std::to_string(t.NoReceipt))
    << row("throttling answers (parts sent again)", std::to_string(t.Throttled))
    << (r.MessagesBySession.empty()
            ? std::string()
            : row("sessions bound (most at once)", std::to_string(r.SessionsBound)) +
                  row("messages by session", bySessionText(r)))
    << row("submit → accepted p50 / p99 / p99.9", percentiles(r.ToAccepted))
    << row("submit → accepted mean / p95 / max", spread(r.ToAccepted))
    << row("submit → delivered p50 / p99 / p99.9", percentiles(r.ToDelivered))
    << row("submit → delivered mean / p95 / max", spread(r.ToDelivered)) << "</table>\n";
  o << reasonsTable("Refused, by status", r.RefusedByReason)
    << reasonsTable("Undeliverable, by status", r.UndeliverableByReason);
  // The end of the last interval, so that the curves reach the right edge exactly. This relies on
  // the series being in time order. Without a series, the run's own length sets the axis.
  const double end = r.Series.empty() ? t.Seconds : r.Series.back().At;
  // Later lines are drawn over earlier ones. Sent comes after accepted and is dashed, so that
  // where the two are equal the solid line shows through.
  std::vector<Line> rates{
      {"accepted", "#2ca02c", [](const LoadSecond& s) { return s.PerSecond(s.Accepted); }},
      {"delivered", "#9467bd", [](const LoadSecond& s) { return s.PerSecond(s.Delivered); }},
      {"failed", "#d62728", [](const LoadSecond& s) { return s.PerSecond(s.Failed); }},
      {"sent", "#1f77b4", [](const LoadSecond& s) { return s.PerSecond(s.Sent); }, true},
      {"throttled", "#ff7f0e", [](const LoadSecond& s) { return s.PerSecond(s.Throttled); }}};
  if (r.Rate > 0) {
    // Offered while there was something to send: not over the wait for the
    // last outcomes.
    rates.push_back({"offered", "#7f7f7f",
                     [rate = r.Rate, until = t.SendingSeconds](const LoadSecond& s) {
                       // Judged by the interval's start: if sending ended at 20 s, the interval
                       // from 10 to 20 has the rate and the one from 20 to 30 is a gap. The 1e-9
                       // keeps a rounding error in the start from adding one interval too many.
                       return s.At - s.Length < until - 1e-9
                                  ? rate
                                  : std::numeric_limits<double>::quiet_NaN();
                     },
                     true});
  }
  o << plot("Messages a second", "per s", end, r.Series, rates);
  // Passes pointers to the report's own histograms, which are used only during the call.
  o << distribution("Latency distribution (share of messages at or under)",
                    {{"submit → accepted", &r.ToAccepted}, {"submit → delivered", &r.ToDelivered}});
  // NaN divided by 1000 is still NaN, so intervals without a measurement remain gaps after the
  // change to milliseconds.
  o << plot("Submit to accepted", "ms", end, r.Series,
            {{"p50", "#2ca02c", [](const LoadSecond& s) { return s.AcceptedP50 / 1000; }},
             {"p99", "#d62728", [](const LoadSecond& s) { return s.AcceptedP99 / 1000; }}});
  o << plot("Submit to delivered", "ms", end, r.Series,
            {{"p50", "#9467bd", [](const LoadSecond& s) { return s.DeliveredP50 / 1000; }},
             {"p99", "#d62728", [](const LoadSecond& s) { return s.DeliveredP99 / 1000; }}});
  o << "</body></html>\n";
  return o.str();
}

}  // namespace talvo::cli
