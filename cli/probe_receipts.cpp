#include "cli/probe_receipts.h"

#include <algorithm>
#include <map>
#include <optional>
#include <set>
#include <string>

#include "transport/smpp/message_ids.h"
#include "transport/smpp/receipt.h"
#include "transport/smpp/smpp_status.h"

namespace talvo::cli {
namespace {

bool isFinal(const HeardReceipt& r) {
  const auto outcome = smpp::ReceiptOutcome(r.Read.State);
  return outcome && *outcome != smpp::DeliveryOutcome::EnRoute;
}

// What a receipt's id says of how receipts write ids: as the answer gave
// it, in the other base, nothing (it reads the same either way, like 1 to 9,
// or is no number: both readings name the same answers, or each names
// another), or it names no answer at all.
enum class Naming { AsGiven, OtherBase, Either, Foreign };

struct Reading {
  Naming How = Naming::Foreign;
  // The one answer it names, as (message, answer) indexes; none when it
  // names several or none.
  std::optional<std::pair<std::size_t, std::size_t>> Answer;
  const smpp::Pdu* Shown = nullptr;  // an answer it names, for the evidence
};

Reading readingOf(const HeardReceipt& r, const std::vector<SentMessage>& sent) {
  const std::string id = smpp::CanonicalId(r.Read.MessageId);
  std::set<std::pair<std::size_t, std::size_t>> asGiven, otherBase;
  bool otherwise = false;  // an answer it names as given reads otherwise in the other base
  Reading reading;
  for (std::size_t i = 0; i < sent.size(); ++i) {
    for (std::size_t k = 0; k < sent[i].Answers.size(); ++k) {
      const auto& answer = sent[i].Answers[k];
      if (answer.MessageId.empty()) continue;
      const auto readings = smpp::CanonicalReadings(answer.MessageId);
      if (readings.front() == id) {
        asGiven.insert({i, k});
        otherwise = otherwise || std::any_of(readings.begin() + 1, readings.end(),
                                             [&](const std::string& o) { return o != id; });
      } else if (std::find(readings.begin() + 1, readings.end(), id) != readings.end()) {
        otherBase.insert({i, k});
      } else {
        continue;
      }
      if (!reading.Shown) reading.Shown = &answer;
    }
  }
  std::set<std::pair<std::size_t, std::size_t>> named = asGiven;
  named.insert(otherBase.begin(), otherBase.end());
  if (named.empty()) return reading;
  if (named.size() == 1) reading.Answer = *named.begin();
  reading.How = !asGiven.empty() && otherBase.empty() && otherwise ? Naming::AsGiven
                : asGiven.empty()                                  ? Naming::OtherBase
                                                                   : Naming::Either;
  return reading;
}

// What the receipts showed, counted.
struct Tally {
  int AsGiven = 0, OtherBase = 0, Either = 0, Foreign = 0, Text = 0, Tlv = 0, Before = 0;
  bool EnRoute = false;
  std::vector<std::string> AsGivenEvidence, OtherEvidence, EitherEvidence, ForeignEvidence;
  std::map<std::size_t, int> FinalsPerMessage;  // of the receipts that name one answer
  int UnattributedFinals = 0;                   // of those that name several, or none
};

// Whether a receipt names its id in its text, in short_message or
// message_payload and whatever its coding.
bool namesInText(const smpp::Pdu& receipt) {
  smpp::Pdu text = receipt;
  std::erase_if(text.Tlvs, [](const smpp::Tlv& tlv) {
    return tlv.Tag == smpp::kTagReceiptedMessageId || tlv.Tag == smpp::kTagMessageState;
  });
  return smpp::ParseReceipt(text).has_value();
}

Tally tally(const std::vector<SentMessage>& sent, const std::vector<HeardReceipt>& receipts) {
  Tally t;
  for (const auto& r : receipts) {
    t.Text += namesInText(r.Pdu);
    t.Tlv += r.Pdu.FindTlv(smpp::kTagReceiptedMessageId) != nullptr;
    if (smpp::ReceiptOutcome(r.Read.State) == smpp::DeliveryOutcome::EnRoute) t.EnRoute = true;
    const Reading reading = readingOf(r, sent);
    if (reading.Answer) {
      const auto [message, answer] = *reading.Answer;
      if (r.At < sent[message].AnsweredAt[answer]) ++t.Before;
      if (isFinal(r)) ++t.FinalsPerMessage[message];
    } else if (isFinal(r)) {
      ++t.UnattributedFinals;
    }
    if (reading.How == Naming::Foreign) {
      ++t.Foreign;
      if (t.ForeignEvidence.empty()) t.ForeignEvidence = {Evidence(r.Pdu)};
      continue;
    }
    auto& count = reading.How == Naming::AsGiven     ? t.AsGiven
                  : reading.How == Naming::OtherBase ? t.OtherBase
                                                     : t.Either;
    auto& evidence = reading.How == Naming::AsGiven     ? t.AsGivenEvidence
                     : reading.How == Naming::OtherBase ? t.OtherEvidence
                                                        : t.EitherEvidence;
    ++count;
    if (evidence.empty()) evidence = {Evidence(*reading.Shown), Evidence(r.Pdu)};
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
  } else if (t.AsGiven && t.OtherBase) {
    report.Learnt("receipts", "some name the answer's id as given, some in the other base",
                  t.AsGivenEvidence);
    report.Set("receipt_ids", "learn", "the readings differ by receipt");
  } else if (t.AsGiven || t.OtherBase) {
    report.Learnt("receipts",
                  std::to_string(t.AsGiven + t.OtherBase) + " name the answer's id " +
                      (t.AsGiven ? "as given" : "in the other base") +
                      ", the others ids no answer gave",
                  t.AsGiven ? t.AsGivenEvidence : t.OtherEvidence);
    report.Set("receipt_ids", "learn", "not every receipt names an id an answer gave");
  } else if (t.Either) {
    // Ids such as 1 to 9 read the same in hex and in decimal: a receipt
    // naming one says nothing of which the engine writes.
    report.NotLearnt("how receipts write ids: none of the " + std::to_string(t.Either) +
                     " that named an answer's id tells hex from decimal (it reads the same in "
                     "both, or names other answers in each)");
    report.Set("receipt_ids", "learn",
               "no receipt told hex from decimal: the client learns it from the first that does");
  }
  if (t.Foreign) {
    report.Learnt("receipts",
                  std::to_string(t.Foreign) +
                      " named ids that no answer gave: no setting lets the client match them, and "
                      "it tells them as receipts that matched no message",
                  t.ForeignEvidence);
  }
}

// Receipts whose ids name no one message (ids no answer gave, or one id
// for every message) cannot be put to the split message; counted as they
// came, against the messages that asked for one, they still tell one a part
// from one a message.
void learnSplitByCount(const std::vector<SentMessage>& sent, const Tally& t, ProbeReport& report) {
  int messages = 0, parts = 0;
  for (const auto& s : sent) {
    if (!s.ReceiptAsked) continue;
    const auto taken = std::count_if(s.Answers.begin(), s.Answers.end(), [](const smpp::Pdu& a) {
      return a.CommandStatus == smpp::ESME_ROK;
    });
    if (!taken) continue;
    ++messages;
    parts += static_cast<int>(taken);
  }
  int finals = t.UnattributedFinals;
  for (const auto& [message, count] : t.FinalsPerMessage) finals += count;
  const std::string counted = std::to_string(finals) + " final receipts for " +
                              std::to_string(messages) + " messages in " + std::to_string(parts) +
                              " parts, " + std::to_string(t.UnattributedFinals) +
                              " of them naming no one message";
  if (finals == parts && parts != messages) {
    report.Learnt("receipts",
                  "a split message gets a receipt for each part (counted: " + counted + ")");
    report.Set("split_receipts", "per_part", "a receipt for each part of a split message");
  } else if (finals == messages && parts != messages) {
    report.Learnt("receipts", "a split message gets one receipt (counted: " + counted + ")");
    report.Set("split_receipts", "one", "one receipt for a whole split message");
  } else {
    report.NotLearnt("receipts of split messages: " + counted +
                     ": which came for the split message cannot be told");
  }
}

void learnSplit(const std::vector<SentMessage>& sent, const Tally& t,
                const std::string& splitMessage, ProbeReport& report) {
  for (std::size_t i = 0; i < sent.size(); ++i) {
    if (sent[i].Name != splitMessage || sent[i].Parts < 2) continue;
    const auto& answers = sent[i].Answers;
    if (std::none_of(answers.begin(), answers.end(),
                     [](const smpp::Pdu& a) { return a.CommandStatus == smpp::ESME_ROK; })) {
      report.NotLearnt("receipts of split messages: the split message was not taken");
      continue;
    }
    const auto found = t.FinalsPerMessage.find(i);
    const int finals = found == t.FinalsPerMessage.end() ? 0 : found->second;
    if (finals >= sent[i].Parts) {
      report.Learnt("receipts", "a split message gets a receipt for each part");
      report.Set("split_receipts", "per_part", "a receipt for each part of a split message");
    } else if (finals == 1) {
      report.Learnt("receipts", "a split message gets one receipt, for one of its parts");
      report.Set("split_receipts", "one", "one receipt for a whole split message");
    } else if (t.UnattributedFinals) {
      learnSplitByCount(sent, t, report);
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
