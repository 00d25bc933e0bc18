#include "cli/probe_receipts.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>

#include "transport/smpp/message_ids.h"
#include "transport/smpp/receipt.h"

namespace talvo::cli {
namespace {

bool isFinal(const HeardReceipt& r) {
  const auto outcome = smpp::ReceiptOutcome(r.Read.State);
  return outcome && *outcome != smpp::DeliveryOutcome::EnRoute;
}

enum class Naming { AsGiven, OtherBase };

// The answer a receipt names: the first, in the order sent, whose id reads
// as the receipt's, as given or in the other base.
struct Match {
  std::size_t Message = 0;
  std::size_t Answer = 0;
  Naming How = Naming::AsGiven;
};

std::optional<Match> matchOf(const HeardReceipt& r, const std::vector<SentMessage>& sent) {
  const std::string id = smpp::CanonicalId(r.Read.MessageId);
  for (std::size_t i = 0; i < sent.size(); ++i) {
    for (std::size_t k = 0; k < sent[i].Answers.size(); ++k) {
      const auto& answer = sent[i].Answers[k];
      if (answer.MessageId.empty()) continue;
      const auto readings = smpp::CanonicalReadings(answer.MessageId);
      if (readings.empty()) continue;
      if (readings.front() == id) return Match{i, k, Naming::AsGiven};
      if (std::find(readings.begin() + 1, readings.end(), id) != readings.end())
        return Match{i, k, Naming::OtherBase};
    }
  }
  return std::nullopt;
}

// What the receipts showed, counted.
struct Tally {
  int AsGiven = 0, OtherBase = 0, Foreign = 0, Text = 0, Tlv = 0, Before = 0;
  bool EnRoute = false;
  std::vector<std::string> AsGivenEvidence, OtherEvidence, ForeignEvidence;
  std::map<std::size_t, int> FinalsPerMessage;
};

Tally tally(const std::vector<SentMessage>& sent, const std::vector<HeardReceipt>& receipts) {
  Tally t;
  for (const auto& r : receipts) {
    t.Text += r.Pdu.ShortMessage.find("id:") != std::string::npos;
    t.Tlv += r.Pdu.FindTlv(smpp::kTagReceiptedMessageId) != nullptr;
    if (smpp::ReceiptOutcome(r.Read.State) == smpp::DeliveryOutcome::EnRoute) t.EnRoute = true;
    const auto match = matchOf(r, sent);
    if (!match) {
      ++t.Foreign;
      if (t.ForeignEvidence.empty()) t.ForeignEvidence = {Evidence(r.Pdu)};
      continue;
    }
    const smpp::Pdu& answer = sent[match->Message].Answers[match->Answer];
    const bool asGiven = match->How == Naming::AsGiven;
    ++(asGiven ? t.AsGiven : t.OtherBase);
    auto& evidence = asGiven ? t.AsGivenEvidence : t.OtherEvidence;
    if (evidence.empty()) evidence = {Evidence(answer), Evidence(r.Pdu)};
    if (r.At < sent[match->Message].AnsweredAt[match->Answer]) ++t.Before;
    if (isFinal(r)) ++t.FinalsPerMessage[match->Message];
  }
  return t;
}

void learnNaming(const Tally& t, ProbeReport& report) {
  if (t.AsGiven && !t.OtherBase && !t.Foreign) {
    report.Learnt("receipts", "they name messages by the id the answer gave", t.AsGivenEvidence);
    report.Set("receipt_ids", "as_given", "receipts name the answers' ids as given");
  } else if (t.OtherBase && !t.AsGiven && !t.Foreign) {
    report.Learnt("receipts",
                  "they name messages by the answer's id in the other base (hex and decimal)",
                  t.OtherEvidence);
    report.Set("receipt_ids", "other_base", "receipts write the answers' ids in the other base");
  } else if (t.AsGiven || t.OtherBase) {
    report.Learnt("receipts", "some name the answer's id as given, some in the other base",
                  t.AsGivenEvidence);
    report.Set("receipt_ids", "learn", "the readings differ by receipt");
  }
  if (t.Foreign) {
    report.Learnt("receipts",
                  std::to_string(t.Foreign) +
                      " named ids that no answer gave: no setting lets the client match them, and "
                      "it tells them as receipts that matched no message",
                  t.ForeignEvidence);
  }
}

void learnSplit(const std::vector<SentMessage>& sent, const Tally& t,
                const std::string& splitMessage, ProbeReport& report) {
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].Name != splitMessage || sent[i].Parts < 2) continue;
    const auto found = t.FinalsPerMessage.find(i);
    const int finals = found == t.FinalsPerMessage.end() ? 0 : found->second;
    if (finals >= sent[i].Parts) {
      report.Learnt("receipts", "a split message gets a receipt for each part");
      report.Set("split_receipts", "per_part", "a receipt for each part of a split message");
    } else if (finals == 1) {
      report.Learnt("receipts", "a split message gets one receipt, for one of its parts");
      report.Set("split_receipts", "one", "one receipt for a whole split message");
    } else {
      report.NotLearnt("receipts of split messages: none came for the split message");
    }
  }
}

}  // namespace

std::size_t FinalReceipts(const std::vector<HeardReceipt>& receipts) {
  return static_cast<std::size_t>(std::count_if(receipts.begin(), receipts.end(), isFinal));
}

std::size_t ReceiptsAwaited(const std::vector<SentMessage>& sent) {
  return static_cast<std::size_t>(
      std::count_if(sent.begin(), sent.end(), [](const SentMessage& s) { return s.ReceiptAsked; }));
}

void LearnReceipts(const std::vector<SentMessage>& sent, const std::vector<HeardReceipt>& receipts,
                   const std::string& splitMessage, ProbeReport& report) {
  if (receipts.empty()) {
    report.NotLearnt(
        "receipts: none came within " + std::to_string(kReceiptWait.count()) +
        " s (none asked for reaches a transmitter-only bind, or the engine sends none)");
    return;
  }
  const Tally t = tally(sent, receipts);
  const std::string form = t.Text && t.Tlv && t.Text == t.Tlv ? "the text and the TLVs"
                           : t.Text && !t.Tlv                 ? "the text only"
                           : t.Tlv && !t.Text                 ? "the TLVs only"
                                                              : "the text or the TLVs, by receipt";
  report.Learnt("receipts",
                std::to_string(receipts.size()) + " came; they say what they say in " + form);
  learnNaming(t, report);
  if (t.Before)
    report.Learnt("receipts", std::to_string(t.Before) +
                                  " came before their message's answer (the client holds such "
                                  "receipts)");
  learnSplit(sent, t, splitMessage, report);
  const bool asked = std::any_of(sent.begin(), sent.end(),
                                 [](const SentMessage& s) { return s.IntermediateAsked; });
  if (asked) {
    report.Learnt("receipts", t.EnRoute ? "intermediate receipts (ENROUTE) come when asked for"
                                        : "no intermediate receipt came, though one was asked for");
  }
}

}  // namespace talvo::cli
