/*
 * Collects durations into histogram buckets and writes the session's counters, gauges and
 * histograms in the Prometheus text format. PrometheusText builds one string from top to bottom:
 * family() opens each metric with its HELP and TYPE lines, and the samples follow directly under
 * them. Counters come from Metrics, while the window figures and link states are passed in by the
 * caller. Histograms store separate counts per bucket and are summed up only when they are
 * written.
 */
#include "transport/smpp/metrics.h"

#include <algorithm>
#include <cstdio>

namespace smpp {
namespace {

// A label's value as the text format quotes it: the login's host is the
// owner's text, whatever it holds.
void appendLabelValue(std::string& out, const std::string& value) {
  for (const char c : value) {
    // A raw quote would end the label early and a raw newline would end the sample, so a"b is
    // written as a\"b. The backslash is escaped as well, or it would be read as the start of an
    // escape.
    if (c == '\\' || c == '"') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else {
      out += c;
    }
  }
}

std::string number(double v) {
  char text[32];
  // Nine significant digits at most, without trailing zeros, so a bound of 0.5 is labelled 0.5.
  // Bucket labels and sums both go through here.
  std::snprintf(text, sizeof text, "%.9g", v);
  return text;
}

// Called once per metric name, before its samples: the format wants all lines of one metric
// together.
void family(std::string& out, const char* name, const char* type, const char* help) {
  out.append("# HELP ").append(name).append(" ").append(help).append("\n");
  out.append("# TYPE ").append(name).append(" ").append(type).append("\n");
}

void sample(std::string& out, const std::string& name, std::uint64_t value) {
  out.append(name).append(" ").append(std::to_string(value)).append("\n");
}

}  // namespace

void SecondsHistogram::Add(std::chrono::steady_clock::duration d) {
  const double seconds = std::chrono::duration<double>(d).count();
  // lower_bound finds the first bound not less than the value, so a duration equal to a bound
  // counts in that bound's bucket, as the "le" (less or equal) label promises. kBounds must be in
  // ascending order.
  const auto bound = std::lower_bound(kBounds.begin(), kBounds.end(), seconds);
  ++m_counts[static_cast<std::size_t>(bound - kBounds.begin())];  // the last: beyond them all
  ++m_count;
  m_sum += seconds;
}

std::string PrometheusHistogram(const std::string& name, const std::string& help,
                                const SecondsHistogram& h) {
  std::string out;
  family(out, name.c_str(), "histogram", help.c_str());
  std::uint64_t cumulative = 0;
  for (std::size_t i = 0; i < SecondsHistogram::kBounds.size(); ++i) {
    // The format wants each bucket to include all smaller ones: stored counts of 2, 1 and 4 are
    // written as 2, 3 and 7.
    cumulative += h.m_counts[i];
    out.append(name)
        .append("_bucket{le=\"")
        .append(number(SecondsHistogram::kBounds[i]))
        .append("\"} ")
        .append(std::to_string(cumulative))
        .append("\n");
  }
  // Add() raises m_count along with exactly one bucket, so the total already includes the
  // durations beyond the last bound, and +Inf equals _count.
  out.append(name).append("_bucket{le=\"+Inf\"} ").append(std::to_string(h.m_count)).append("\n");
  out.append(name).append("_sum ").append(number(h.m_sum)).append("\n");
  out.append(name).append("_count ").append(std::to_string(h.m_count)).append("\n");
  return out;
}

std::string PrometheusText(const Metrics& m, std::size_t windowInUse, std::size_t windowSize,
                           const std::vector<LinkGauge>& links) {
  std::string out;
  family(out, "talvo_messages_submitted_total", "counter", "Messages handed to the engine.");
  sample(out, "talvo_messages_submitted_total", m.Messages);
  family(out, "talvo_parts_submitted_total", "counter",
         "submit_sm PDUs sent, retries after throttling included.");
  sample(out, "talvo_parts_submitted_total", m.Parts);
  family(out, "talvo_parts_accepted_total", "counter", "submit_sm answered ESME_ROK.");
  sample(out, "talvo_parts_accepted_total", m.PartsAccepted);
  family(out, "talvo_parts_refused_total", "counter", "submit_sm refused, by command_status.");
  for (const auto& [status, count] : m.PartsRefused) {
    // The finished label has 46 characters and a terminator, since the status is always eight hex
    // digits. A longer metric name needs a larger buffer, or snprintf cuts the label off.
    char label[48];
    std::snprintf(label, sizeof label, "talvo_parts_refused_total{status=\"0x%08X\"}", status);
    sample(out, label, count);
  }
  family(out, "talvo_throttled_total", "counter", "Throttling answers (retried, never failed).");
  sample(out, "talvo_throttled_total", m.Throttled);
  family(out, "talvo_receipts_total", "counter", "Receipts reported, by outcome.");
  // Indexed by position in m.Receipts, so the order must match the one in which that array is
  // filled, and a further outcome needs a name here.
  static constexpr const char* kOutcomes[] = {"enroute", "delivered", "failed"};
  for (std::size_t i = 0; i < m.Receipts.size(); ++i) {
    sample(out, std::string("talvo_receipts_total{outcome=\"") + kOutcomes[i] + "\"}",
           m.Receipts[i]);
  }
  family(out, "talvo_receipts_unmatched_total", "counter",
         "Receipts for message ids this session never sent or no longer awaits.");
  sample(out, "talvo_receipts_unmatched_total", m.UnmatchedReceipts);
  family(out, "talvo_receipts_unawaited_total", "counter",
         "Receipts told as they came, to a session that awaits none (a receiver, or one that "
         "has sent nothing).");
  sample(out, "talvo_receipts_unawaited_total", m.UnawaitedReceipts);
  family(out, "talvo_reconnects_total", "counter", "Links lost and tried again.");
  sample(out, "talvo_reconnects_total", m.Reconnects);
  family(out, "talvo_window_in_use", "gauge", "Requests awaiting their answer.");
  sample(out, "talvo_window_in_use", windowInUse);
  family(out, "talvo_window_size", "gauge", "Requests that may await their answer at once.");
  sample(out, "talvo_window_size", windowSize);
  // One series per link and state, 1 for the state it is in: an alert can
  // ask for bound == 0, a dashboard can show the state by name.
  family(out, "talvo_link_state", "gauge",
         "Each link's state (1 for the one it is in), with the kind of bind it makes and the "
         "engine it is for.");
  // These must match the texts that LinkGauge::State takes: a state that equals none of them
  // leaves the link with 0 in every series.
  static constexpr const char* kStates[] = {"closed", "connecting", "binding", "bound", "unbound"};
  for (const LinkGauge& link : links) {
    for (const char* state : kStates) {
      std::string name = "talvo_link_state{link=\"";
      name += std::to_string(link.Link);
      name += "\",bind=\"";
      name += link.Bind;
      name += "\",state=\"";
      name += state;
      name += "\",engine=\"";
      appendLabelValue(name, link.Engine);
      name += "\"}";
      // The zeros are written too, so each link keeps the same set of series and a state it leaves
      // drops to 0 instead of vanishing.
      sample(out, name, link.State == state ? 1 : 0);
    }
  }
  out += PrometheusHistogram("talvo_submit_to_accepted_seconds",
                             "From a part's submit_sm to its ESME_ROK answer.", m.SubmitToAccepted);
  out += PrometheusHistogram("talvo_submit_to_final_receipt_seconds",
                             "From a message's hand-over to its final receipt.",
                             m.SubmitToFinalReceipt);
  return out;
}

}  // namespace smpp
