#include "cli/engine_requests.h"

#include <map>

#include "cli/trace_replay.h"
#include "transport/smpp/message_ids.h"
#include "transport/smpp/receipt.h"

namespace talvo::cli {

void EngineRequests::Answered(Run run, const std::string& messageId) {
  if (!messageId.empty()) side(run).Answered.insert(smpp::CanonicalId(messageId));
}

void EngineRequests::Sent(Run run, const smpp::Pdu& pdu) { side(run).Sent.push_back(pdu); }

bool EngineRequests::heldFromEarlier(const Side& s, const smpp::Pdu& pdu) {
  if (!smpp::IsReceipt(pdu)) return false;
  const auto receipt = smpp::ParseReceipt(pdu);
  if (!receipt) return false;
  // As a receipt may write the answer's id: as given, or in the other base.
  for (const auto& reading : smpp::CanonicalReadings(receipt->MessageId)) {
    if (s.Answered.contains(reading)) return false;
  }
  return true;
}

EngineRequests::Comparison EngineRequests::Compare() const {
  Comparison out;
  struct Compared {
    std::uint32_t Command;
    std::string Text;
  };
  auto compared = [&](Run run, std::size_t& held) {
    std::vector<Compared> list;
    for (const auto& pdu : side(run).Sent) {
      if (heldFromEarlier(side(run), pdu)) {
        ++held;
      } else {
        list.push_back({pdu.CommandId, Comparable(pdu)});
      }
    }
    return list;
  };
  std::vector<Compared> recorded = compared(Run::Recorded, out.HeldRecorded);
  std::vector<Compared> now = compared(Run::Now, out.HeldNow);
  // The same ones, wherever they came, cancel out.
  std::map<std::string, int> balance;
  for (const auto& c : recorded) ++balance[c.Text];
  for (const auto& c : now) --balance[c.Text];
  auto unmatched = [&](std::vector<Compared>& list, int sign) {
    std::map<std::string, int> left = balance;
    std::vector<Compared> rest;
    for (auto& c : list) {
      int& n = left[c.Text];
      if (n * sign > 0) {
        n -= sign;
        rest.push_back(std::move(c));
      }
    }
    return rest;
  };
  std::vector<Compared> onlyRecorded = unmatched(recorded, 1);
  std::vector<Compared> onlyNow = unmatched(now, -1);
  // The rest pair up by command, in order: a receipt with another state, an
  // incoming message with another coding.
  std::vector<bool> paired(onlyNow.size(), false);
  for (const auto& r : onlyRecorded) {
    bool found = false;
    for (std::size_t i = 0; i < onlyNow.size() && !found; ++i) {
      if (paired[i] || onlyNow[i].Command != r.Command) continue;
      paired[i] = found = true;
      ++out.Differences;
      out.Lines.push_back("the engine's " + smpp::CommandName(r.Command) + " differs");
      for (const auto& d : FieldDifferences(r.Text, onlyNow[i].Text)) out.Lines.push_back("  " + d);
    }
    if (!found) {
      ++out.Differences;
      out.Lines.push_back("the engine did not send (it did when recorded): " + r.Text);
    }
  }
  for (std::size_t i = 0; i < onlyNow.size(); ++i) {
    if (paired[i]) continue;
    ++out.Differences;
    out.Lines.push_back("the engine sent (it did not when recorded): " + onlyNow[i].Text);
  }
  return out;
}

}  // namespace talvo::cli
