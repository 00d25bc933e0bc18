#include "cli/load_report.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <functional>
#include <sstream>

#include "cli/json_text.h"

namespace talvo::cli {
namespace {

std::string number(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6g", v);
  return text;
}

std::string histogramJson(const LatencyHistogram& h) {
  std::ostringstream o;
  o << "{\"count\":" << h.Count() << ",\"p50_us\":" << number(h.Percentile(0.50))
    << ",\"p90_us\":" << number(h.Percentile(0.90)) << ",\"p99_us\":" << number(h.Percentile(0.99))
    << ",\"p999_us\":" << number(h.Percentile(0.999)) << ",\"buckets\":[";
  bool first = true;
  for (const auto& [upper, count] : h.Buckets()) {
    o << (first ? "" : ",") << "[" << number(upper) << "," << count << "]";
    first = false;
  }
  o << "]}";
  return o.str();
}

std::string escapeHtml(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// The next round number (1, 2 or 5 times a power of ten) at or above v.
double roundUp(double v) {
  if (v <= 0) return 1;
  const double power = std::pow(10.0, std::floor(std::log10(v)));
  for (const double m : {1.0, 2.0, 5.0, 10.0}) {
    if (m * power >= v * 0.9999) return m * power;
  }
  return 10 * power;
}

std::string tick(double v) {
  char text[32];
  std::snprintf(text, sizeof text, v >= 1000 ? "%.0f" : "%.4g", v);
  return text;
}

struct Line {
  const char* Name;
  const char* Colour;
  std::function<double(const LoadSecond&)> Value;
  bool Dashed = false;  // drawn over others it often equals
};

// A plot of some lines over the run's seconds, as inline SVG.
std::string plot(const std::string& title, const std::string& unit,
                 const std::vector<LoadSecond>& series, const std::vector<Line>& lines) {
  constexpr double kW = 780, kH = 260, kLeft = 70, kRight = 40, kTop = 36, kBottom = 40;
  double top = 0, end = 1;
  for (const auto& s : series) {
    end = std::max(end, s.At);
    for (const auto& l : lines) top = std::max(top, l.Value(s));
  }
  top = roundUp(top * 1.05);
  end = roundUp(end);
  auto x = [&](double at) { return kLeft + (kW - kLeft - kRight) * at / end; };
  auto y = [&](double v) { return kTop + (kH - kTop - kBottom) * (1 - v / top); };
  std::ostringstream o;
  o << "<figure><svg viewBox=\"0 0 " << kW << " " << kH << "\" width=\"" << kW << "\" height=\""
    << kH << "\" role=\"img\" aria-label=\"" << escapeHtml(title) << "\">"
    << "<text x=\"" << kLeft << "\" y=\"16\" class=\"title\">" << escapeHtml(title) << "</text>"
    << "<line x1=\"" << kLeft << "\" y1=\"" << y(0) << "\" x2=\"" << kW - kRight << "\" y2=\""
    << y(0) << "\" class=\"axis\"/>"
    << "<line x1=\"" << kLeft << "\" y1=\"" << kTop << "\" x2=\"" << kLeft << "\" y2=\"" << y(0)
    << "\" class=\"axis\"/>";
  for (int i = 0; i <= 4; ++i) {
    const double v = top * i / 4;
    o << "<text x=\"" << kLeft - 6 << "\" y=\"" << y(v) + 4 << "\" class=\"tick\" "
      << "text-anchor=\"end\">" << tick(v) << "</text>";
    o << "<text x=\"" << x(end * i / 4) << "\" y=\"" << kH - kBottom + 16 << "\" class=\"tick\" "
      << "text-anchor=\"middle\">" << tick(end * i / 4) << " s</text>";
  }
  o << "<text x=\"" << kLeft - 6 << "\" y=\"" << kTop - 10 << "\" class=\"tick\" "
    << "text-anchor=\"end\">" << escapeHtml(unit) << "</text>";
  double legend = kLeft + 10;
  for (const auto& l : lines) {
    o << "<polyline fill=\"none\" stroke=\"" << l.Colour << "\" stroke-width=\"2\""
      << (l.Dashed ? " stroke-dasharray=\"6 4\"" : "") << " points=\"";
    for (const auto& s : series) o << number(x(s.At)) << "," << number(y(l.Value(s))) << " ";
    o << "\"/>";
    o << "<rect x=\"" << legend << "\" y=\"" << kH - 14 << "\" width=\"12\" height=\"4\" fill=\""
      << l.Colour << "\"/><text x=\"" << legend + 16 << "\" y=\"" << kH - 9 << "\" class=\"tick\">"
      << l.Name << "</text>";
    legend += 130;
  }
  o << "</svg></figure>\n";
  return o.str();
}

std::string reasonsJson(const std::map<std::string, std::uint64_t>& reasons) {
  std::string out = "{";
  for (const auto& [reason, count] : reasons) {
    if (out.size() > 1) out += ", ";
    out += JsonString(reason) + ": " + std::to_string(count);
  }
  return out + "}";
}

}  // namespace

std::string ReportJson(const LoadReport& r) {
  const LoadTotals& t = r.Totals;
  std::ostringstream o;
  o << "{\n  \"target\": " << JsonString(r.Target) << ",\n  \"window\": " << r.Window
    << ",\n  \"offered_per_s\": " << number(r.Rate) << ",\n  \"seconds\": " << number(t.Seconds)
    << ",\n  \"sent\": " << t.Sent << ",\n  \"accepted\": " << t.Accepted
    << ",\n  \"refused\": " << t.Refused << ",\n  \"still_waiting\": " << t.StillWaiting
    << ",\n  \"delivered\": " << t.Delivered << ",\n  \"undeliverable\": " << t.Undeliverable
    << ",\n  \"receipt_pending\": " << t.ReceiptPending
    << ",\n  \"accepted_per_s\": " << number(t.AcceptedRate())
    << ",\n  \"refused_by_reason\": " << reasonsJson(r.RefusedByReason)
    << ",\n  \"undeliverable_by_reason\": " << reasonsJson(r.UndeliverableByReason)
    << ",\n  \"submit_to_accepted\": " << histogramJson(r.ToAccepted)
    << ",\n  \"submit_to_delivered\": " << histogramJson(r.ToDelivered) << ",\n  \"series\": [";
  for (std::size_t i = 0; i < r.Series.size(); ++i) {
    const LoadSecond& s = r.Series[i];
    o << (i ? ",\n    " : "\n    ") << "{\"at\": " << number(s.At) << ", \"sent\": " << s.Sent
      << ", \"accepted\": " << s.Accepted << ", \"delivered\": " << s.Delivered
      << ", \"failed\": " << s.Failed << ", \"accepted_p50_us\": " << number(s.AcceptedP50)
      << ", \"accepted_p99_us\": " << number(s.AcceptedP99)
      << ", \"delivered_p50_us\": " << number(s.DeliveredP50)
      << ", \"delivered_p99_us\": " << number(s.DeliveredP99) << "}";
  }
  o << "\n  ]\n}\n";
  return o.str();
}

std::string ReportHtml(const LoadReport& r) {
  const LoadTotals& t = r.Totals;
  std::ostringstream o;
  o << "<!DOCTYPE html>\n<html lang=\"en\"><head><meta charset=\"utf-8\">"
    << "<title>talvo-sms load: " << escapeHtml(r.Target) << "</title><style>"
    << "body{font-family:sans-serif;margin:2em;color:#222}"
    << "table{border-collapse:collapse}td,th{padding:.2em .8em;text-align:right}"
    << "th{text-align:left}.title{font-weight:bold;font-size:14px}.tick{font-size:11px}"
    << ".axis{stroke:#888}figure{margin:1em 0}"
    << "</style></head><body>\n<h1>Load on " << escapeHtml(r.Target) << "</h1>\n"
    << "<table id=\"summary\">"
    << "<tr><th>window</th><td>" << r.Window << "</td></tr>"
    << "<tr><th>offered</th><td>" << (r.Rate > 0 ? number(r.Rate) + "/s" : "as fast as it goes")
    << "</td></tr><tr><th>seconds</th><td>" << number(t.Seconds) << "</td></tr>"
    << "<tr><th>sent</th><td>" << t.Sent << "</td></tr>"
    << "<tr><th>accepted</th><td>" << t.Accepted << "</td></tr>"
    << "<tr><th>refused</th><td>" << t.Refused << "</td></tr>"
    << "<tr><th>still waiting</th><td>" << t.StillWaiting << "</td></tr>"
    << "<tr><th>delivered</th><td>" << t.Delivered << "</td></tr>"
    << "<tr><th>undeliverable</th><td>" << t.Undeliverable << "</td></tr>"
    << "<tr><th>receipt pending</th><td>" << t.ReceiptPending << "</td></tr>"
    << "<tr><th>submit → accepted p50 / p99 / p99.9</th><td>"
    << number(r.ToAccepted.Percentile(0.5)) << " / " << number(r.ToAccepted.Percentile(0.99))
    << " / " << number(r.ToAccepted.Percentile(0.999)) << " µs</td></tr>"
    << "<tr><th>submit → delivered p50 / p99 / p99.9</th><td>"
    << number(r.ToDelivered.Percentile(0.5)) << " / " << number(r.ToDelivered.Percentile(0.99))
    << " / " << number(r.ToDelivered.Percentile(0.999)) << " µs</td></tr></table>\n";
  o << plot("Messages a second", "per s", r.Series,
            {{"accepted", "#2ca02c", [](const LoadSecond& s) { return double(s.Accepted); }},
             {"delivered", "#9467bd", [](const LoadSecond& s) { return double(s.Delivered); }},
             {"failed", "#d62728", [](const LoadSecond& s) { return double(s.Failed); }},
             {"sent", "#1f77b4", [](const LoadSecond& s) { return double(s.Sent); }, true}});
  o << plot("Submit to accepted", "µs", r.Series,
            {{"p50", "#2ca02c", [](const LoadSecond& s) { return s.AcceptedP50; }},
             {"p99", "#d62728", [](const LoadSecond& s) { return s.AcceptedP99; }}});
  o << plot("Submit to delivered", "µs", r.Series,
            {{"p50", "#9467bd", [](const LoadSecond& s) { return s.DeliveredP50; }},
             {"p99", "#d62728", [](const LoadSecond& s) { return s.DeliveredP99; }}});
  o << "</body></html>\n";
  return o.str();
}

}  // namespace talvo::cli
