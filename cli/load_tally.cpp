/*
 * Turns the events of a load run into counts and latencies. A sent message enters the pending map;
 * each outcome told later finds it there, moves the run's totals and the open interval's row
 * together, and erases it once it is settled. Closing an interval gives that row to the report's
 * series and starts an empty one, while the totals and the whole-run histograms carry on. Finish
 * gets what is left by subtraction, so it belongs after the last outcome has been told.
 */
#include "cli/load_tally.h"

#include <limits>

namespace talvo::cli {
namespace {

std::chrono::microseconds micros(LoadTally::Clock::duration d) {
  return std::chrono::duration_cast<std::chrono::microseconds>(d);
}

}  // namespace

void LoadTally::Sent(const std::string& id, Clock::time_point at) {
  m_pending.Insert(id, Pending{at});
  ++m_report.Totals.Sent;
  ++m_second.Sent;
  ++m_inFlight;
}

void LoadTally::accepted(Pending& p, Clock::time_point at) {
  // Accepted and then Delivered both come through here; the flag lets only the first of them
  // count, or m_inFlight, which is unsigned, would drop twice for one message and could wrap below
  // zero.
  if (p.Accepted) return;
  p.Accepted = true;
  --m_inFlight;
  ++m_report.Totals.Accepted;
  ++m_second.Accepted;
  m_lastAccepted = std::max(m_lastAccepted, at);
  m_report.ToAccepted.Add(micros(at - p.SentAt));
  m_secondAccepted.Add(micros(at - p.SentAt));
}

bool LoadTally::Told(const std::string& id, Outcome outcome, Clock::time_point at) {
  Pending* found = m_pending.Find(id);
  if (!found) return false;
  Pending& p = *found;
  LoadTotals& t = m_report.Totals;
  switch (outcome) {
    case Outcome::Accepted:
      accepted(p, at);
      // With a receipt to come the entry must stay in the map, or Delivered would find nothing to
      // match.
      if (m_receiptsExpected) return false;
      break;
    case Outcome::Delivered:
      accepted(p, at);  // a receipt may overtake its answer
      ++t.Delivered;
      ++m_second.Delivered;
      m_report.ToDelivered.Add(micros(at - p.SentAt));
      m_secondDelivered.Add(micros(at - p.SentAt));
      break;
    case Outcome::Undeliverable:
      accepted(p, at);
      ++t.Undeliverable;
      ++m_second.Failed;
      ++m_failed;
      break;
    case Outcome::Refused:
      // An accepted message has left m_inFlight already, so only the other branch lowers it;
      // Accepted then Refused gives Accepted 1, Undeliverable 1, Refused 0.
      if (p.Accepted) {
        ++t.Undeliverable;  // taken, then failed all the same
      } else {
        --m_inFlight;
        ++t.Refused;
      }
      ++m_second.Failed;
      ++m_failed;
      break;
    case Outcome::NoReceipt:
      accepted(p, at);
      ++t.NoReceipt;
      break;
    case Outcome::Unknown:
      if (p.Accepted) {
        ++t.NoReceipt;  // taken, but its receipt can no longer be matched
      } else {
        --m_inFlight;
        ++t.Unknown;
      }
      break;
    case Outcome::Created:
    case Outcome::Transmitted:
      return false;
  }
  // p refers into the map, so this comes after its last use. An outcome told again finds nothing
  // and changes no count.
  m_pending.Erase(id);
  return true;
}

bool LoadTally::AllSettled() const {
  const LoadTotals& t = m_report.Totals;
  return m_inFlight == 0 &&
         (!m_receiptsExpected || t.Delivered + t.Undeliverable + t.NoReceipt >= t.Accepted);
}

LoadSecond LoadTally::CloseInterval(Clock::time_point runStart, Clock::time_point start,
                                    Clock::time_point now) {
  // Nothing measured reads as a gap, not as 0 µs.
  auto percentile = [](const LatencyHistogram& h, double share) {
    return h.Count() ? h.Percentile(share) : std::numeric_limits<double>::quiet_NaN();
  };
  m_second.At = std::chrono::duration<double>(now - runStart).count();
  m_second.Length = std::chrono::duration<double>(now - start).count();
  m_second.AcceptedP50 = percentile(m_secondAccepted, 0.5);
  m_second.AcceptedP99 = percentile(m_secondAccepted, 0.99);
  m_second.DeliveredP50 = percentile(m_secondDelivered, 0.5);
  m_second.DeliveredP99 = percentile(m_secondDelivered, 0.99);
  LoadSecond row = m_second;
  auto& series = m_report.Series;
  if (row.Length < 0.001 && !series.empty()) {
    // A sliver at the end (the run closing just after a row): joined to
    // the row before, rather than drawn as a rate over a few microseconds.
    LoadSecond& last = series.back();
    // A 0.0005 s sliver after a 1 s row makes one row of 1.0005 s, which keeps the percentiles it
    // was closed with.
    last.At = row.At;
    last.Length += row.Length;
    last.Sent += row.Sent;
    last.Accepted += row.Accepted;
    last.Delivered += row.Delivered;
    last.Failed += row.Failed;
    row = last;
  } else if (row.Length > 0) {
    series.push_back(row);
  }
  m_second = LoadSecond{};
  m_secondAccepted.Clear();
  m_secondDelivered.Clear();
  return row;
}

void LoadTally::Finish(Clock::time_point runStart, Clock::time_point now) {
  LoadTotals& t = m_report.Totals;
  t.Seconds = std::chrono::duration<double>(now - runStart).count();
  t.AcceptedSeconds =
      t.Accepted ? std::chrono::duration<double>(m_lastAccepted - runStart).count() : 0;
  // Each message is in at most one of the three: 100 sent, 90 accepted, 5 refused and 2 unknown
  // leave 3.
  t.StillWaiting = t.Sent - t.Accepted - t.Refused - t.Unknown;
  t.ReceiptPending =
      m_receiptsExpected ? t.Accepted - t.Delivered - t.Undeliverable - t.NoReceipt : 0;
}

}  // namespace talvo::cli
