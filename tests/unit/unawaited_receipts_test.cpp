// Receipts that no message of the session can await: a receiver, or a
// session that has sent nothing and took over no earlier run's messages,
// has no answer a receipt could overtake, so such a receipt is told at once
// as it came. A session that sends holds it for its answer, as before.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "tests/unit/session_fixture.h"
#include "transport/smpp/receipt.h"
#include "transport/smpp/receipt_journal.h"
#include "transport/smpp/session.h"
#include "transport/smpp/session_events.h"

namespace {

using namespace smpp;
using namespace std::chrono_literals;
using session_fixture::Note;
using session_fixture::SessionRig;
using ::testing::HasSubstr;
using ::testing::Not;

Pdu receiptPdu(const std::string& text, std::uint32_t command = kDeliverSm) {
  Pdu receipt = HeaderOnly(command, 9);
  receipt.EsmClass = kEsmDeliveryReceipt;
  if (command == kDataSm) {
    receipt.Tlvs.push_back({kTagMessagePayload, text});
  } else {
    receipt.ShortMessage = text;
  }
  return receipt;
}

const std::string kForeign =
    "id:F00D sub:001 dlvrd:001 submit date:2701021200 done date:2701021201 stat:UNDELIV err:034 "
    "text:";

SessionSettings settingsFor(BindMode bind) {
  SessionSettings s;
  s.Bind = bind;
  s.EnquireLinkInterval = 0ms;
  return s;
}

// A journal that takes messages over and remembers nothing else.
class QuietJournal final : public ReceiptJournal {
 public:
  std::uint64_t Handed(std::string_view, std::size_t) override { return ++m_next; }
  void Accepted(std::uint64_t, std::string_view) override {}
  void Settled(std::uint64_t) override {}

 private:
  std::uint64_t m_next = 0;
};

// The receipt of a message the session did not send, in each situation:
// told at once; held while a journal may take over a stopped program's
// message it names, then told as it came; or held for its answer and
// given up after the hold.
TEST(UnawaitedReceipts, ToldAtOnceOnlyWhereNothingCanComeThatItNames) {
  enum class Told { AtOnce, AfterTheHold, AsUnmatched };
  const struct {
    const char* why;
    BindMode bind;
    bool sendsFirst;  // a message of its own is handed over, and answered
    bool journal;
    std::uint32_t command;
    Told told;
  } rows[] = {
      {"a receiver sends nothing", BindMode::Receiver, false, false, kDeliverSm, Told::AtOnce},
      {"a transceiver that has sent nothing", BindMode::Transceiver, false, false, kDeliverSm,
       Told::AtOnce},
      {"as data_sm", BindMode::Receiver, false, false, kDataSm, Told::AtOnce},
      {"a receiver whose journal may take a stopped program's message over", BindMode::Receiver,
       false, true, kDeliverSm, Told::AfterTheHold},
      {"a transceiver that sends may still await the answer", BindMode::Transceiver, true, false,
       kDeliverSm, Told::AsUnmatched},
      {"and so with a journal", BindMode::Transceiver, true, true, kDeliverSm, Told::AsUnmatched},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    SessionRig rig(settingsFor(row.bind));
    QuietJournal journal;
    if (row.journal) rig.session.SetJournal(&journal, {});
    rig.bindOne();
    if (row.sendsFirst) {
      rig.submit("mine");
      const Pdu submit = rig.written().at(0);
      Pdu resp = HeaderOnly(kSubmitSmResp, submit.Sequence);
      resp.MessageId = "AB01";
      rig.feed(resp);
    }
    rig.feed(receiptPdu(kForeign, row.command));
    const auto answers = rig.written();
    ASSERT_EQ(answers.size(), 1u) << "answered at once, either way";
    EXPECT_EQ(answers[0].CommandId, row.command | kResponseBit);
    EXPECT_EQ(rig.host.unawaited.size(), row.told == Told::AtOnce ? 1u : 0u);
    EXPECT_EQ(rig.session.Receipts().Held(), row.told == Told::AtOnce ? 0u : 1u);
    rig.session.Tick(rig.now + 11s);  // past early_receipt_hold_ms
    EXPECT_TRUE(rig.host.receipts.empty()) << "no message of ours is credited";
    const Note givenUp{"Warning", "Receipt for an unknown message id F00D (stat:UNDELIV)"};
    const std::string metrics = rig.session.MetricsText();
    if (row.told == Told::AsUnmatched) {
      EXPECT_TRUE(rig.host.unawaited.empty());
      EXPECT_THAT(rig.host.notes, ::testing::Contains(givenUp));
      EXPECT_THAT(metrics, HasSubstr("talvo_receipts_unawaited_total 0\n"));
      continue;
    }
    ASSERT_EQ(rig.host.unawaited.size(), 1u) << "told once";
    const Receipt& told = rig.host.unawaited[0];
    EXPECT_EQ(told.MessageId, "F00D");
    EXPECT_EQ(told.State, "UNDELIV");
    EXPECT_EQ(told.Error, "034");
    EXPECT_EQ(told.Done, "2701021201");
    EXPECT_THAT(rig.host.notes, Not(::testing::Contains(givenUp))) << "told as a receipt only";
    EXPECT_THAT(metrics, HasSubstr("talvo_receipts_unawaited_total 1\n"));
    EXPECT_THAT(metrics, HasSubstr("talvo_receipts_unmatched_total 0\n"));
  }
}

// A sender's own receipt that overtakes its answer is still held and
// matched when the answer comes.
TEST(UnawaitedReceipts, ASendersReceiptThatOvertakesItsAnswerStillMatches) {
  SessionRig rig(settingsFor(BindMode::Transceiver));
  rig.bindOne();
  rig.submit("mine");
  const Pdu submit = rig.written().at(0);
  rig.feed(receiptPdu("id:AB01 stat:DELIVRD err:000"));
  Pdu resp = HeaderOnly(kSubmitSmResp, submit.Sequence);
  resp.MessageId = "AB01";
  rig.feed(resp);
  ASSERT_EQ(rig.host.receipts.size(), 1u);
  EXPECT_EQ(rig.host.receipts[0], (ReceiptReport{"mine", DeliveryOutcome::Delivered}));
  EXPECT_TRUE(rig.host.unawaited.empty());
}

// A receiver that took over an earlier run's messages matches their
// receipts still, and those of a program that stops meanwhile, taken over
// while their receipt is held; what matches none of them is told as it
// came once the hold is over.
TEST(UnawaitedReceipts, AReceiverMatchesWhatItTakesOverAndTellsTheRestOnceHeld) {
  SessionRig rig(settingsFor(BindMode::Receiver));
  QuietJournal journal;
  StoredMessage earlier;
  earlier.Record = 4;
  earlier.SmsId = "before-crash";
  earlier.Parts = 1;
  earlier.PartIds = {"C0DE"};
  earlier.HandedOver = rig.wallNow - 1min;
  std::vector<StoredMessage> stored;
  stored.push_back(earlier);
  rig.session.SetJournal(&journal, std::move(stored));
  rig.bindOne();
  rig.feed(receiptPdu("id:C0DE stat:DELIVRD err:000"));
  rig.feed(receiptPdu(kForeign));
  ASSERT_EQ(rig.host.receipts.size(), 1u);
  EXPECT_EQ(rig.host.receipts[0], (ReceiptReport{"before-crash", DeliveryOutcome::Delivered}));
  rig.feed(receiptPdu("id:C0DE stat:DELIVRD err:000"));
  rig.feed(receiptPdu("id:D1CE stat:DELIVRD err:000"));
  rig.now += 5s;
  StoredMessage stopped = earlier;
  stopped.Record = 5;
  stopped.SmsId = "of-a-program-that-stopped";
  stopped.PartIds = {"D1CE"};
  std::vector<StoredMessage> orphans;
  orphans.push_back(stopped);
  rig.session.TakeOver(std::move(orphans), rig.now);
  rig.session.Tick(rig.now);
  ASSERT_EQ(rig.host.receipts.size(), 2u);
  EXPECT_EQ(rig.host.receipts[1],
            (ReceiptReport{"of-a-program-that-stopped", DeliveryOutcome::Delivered}));
  rig.session.Tick(rig.now + 11s);
  ASSERT_EQ(rig.host.unawaited.size(), 1u) << "a repeat of a receipt reported is not another's";
  EXPECT_EQ(rig.host.unawaited[0].MessageId, "F00D");
}

// A journal shared by the account's programs decides every receipt; one it
// finds no program's message for is told as it came where nothing here
// awaits an answer, and as an unknown id where something may.
class SharedJournal final : public ReceiptJournal {
 public:
  std::uint64_t Handed(std::string_view, std::size_t) override { return ++m_next; }
  void Accepted(std::uint64_t, std::string_view) override {}
  void Settled(std::uint64_t) override {}
  bool Shared() const override { return true; }
  std::uint64_t Resolve(std::string_view id, DeliveryOutcome, std::string_view,
                        std::uint64_t token) override {
    asked.push_back({token, std::nullopt, std::string(id), 100 + asked.size()});
    return asked.back().Serial;
  }
  std::vector<ResolvedReceipt> asked;  // each answered as matching nothing

 private:
  std::uint64_t m_next = 0;
};

TEST(UnawaitedReceipts, ASharedJournalsAnswerOfNoMessageIsToldAsItCameWhereNothingIsAwaited) {
  const struct {
    const char* why;
    BindMode bind;
    bool sendsFirst;
    bool toldAsItCame;
  } rows[] = {
      {"a receiver", BindMode::Receiver, false, true},
      {"a transceiver that has sent nothing", BindMode::Transceiver, false, true},
      {"a transceiver that sends may be awaiting it", BindMode::Transceiver, true, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    SessionRig rig(settingsFor(row.bind));
    SharedJournal journal;
    rig.session.SetJournal(&journal, {});
    rig.bindOne();
    if (row.sendsFirst) {
      rig.submit("mine");
      Pdu resp = HeaderOnly(kSubmitSmResp, rig.written().at(0).Sequence);
      resp.MessageId = "AB01";
      rig.feed(resp);
    }
    rig.feed(receiptPdu(kForeign));
    ASSERT_EQ(journal.asked.size(), 1u);
    EXPECT_TRUE(rig.host.unawaited.empty()) << "not before the journal answers";
    rig.session.Resolved(journal.asked[0], rig.now);
    rig.session.Resolved(journal.asked[0], rig.now);  // an answer given twice is told once
    const Note unknownId{"Warning",
                         "Receipt for an unknown message id F00D: no message of this account "
                         "awaits it"};
    const std::string metrics = rig.session.MetricsText();
    if (!row.toldAsItCame) {
      EXPECT_TRUE(rig.host.unawaited.empty());
      EXPECT_THAT(rig.host.notes, ::testing::Contains(unknownId));
      continue;
    }
    ASSERT_EQ(rig.host.unawaited.size(), 1u);
    const Receipt& told = rig.host.unawaited[0];
    EXPECT_EQ(told.MessageId, "F00D");
    EXPECT_EQ(told.State, "UNDELIV");
    EXPECT_EQ(told.Error, "034");
    EXPECT_EQ(told.Done, "2701021201");
    EXPECT_THAT(metrics, HasSubstr("talvo_receipts_unawaited_total 1\n"));
  }
}

// The driver event's text, written and read back: the id as given, however
// the engine wrote it; the rest in letters and digits, so that it cannot
// look like another field.
TEST(UnawaitedReceipts, TheEventTextReadsBackAsTheReceipt) {
  const struct {
    const char* why;
    Receipt given;
    Receipt read;
  } rows[] = {
      {"every field",
       {"0A1B", "DELIVRD", "000", "2701022005"},
       {"0A1B", "DELIVRD", "000", "2701022005"}},
      {"nothing but the id", {"7", "", "", ""}, {"7", "", "", ""}},
      {"an id with blanks and field names",
       {"a b stat:x id:y", "UNDELIV", "1", ""},
       {"a b stat:x id:y", "UNDELIV", "1", ""}},
      {"what the engine wrote, cleaned",
       {"9", "UN DELIV", "0:1", "27-01-02"},
       {"9", "UNDELIV", "01", "270102"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string text = UnawaitedReceiptText(row.given);
    const auto read = ReadUnawaitedReceiptText(text);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(read->MessageId, row.read.MessageId);
    EXPECT_EQ(read->State, row.read.State);
    EXPECT_EQ(read->Error, row.read.Error);
    EXPECT_EQ(read->Done, row.read.Done);
  }
  EXPECT_EQ(UnawaitedReceiptText({"0A1B", "DELIVRD", "000", "2701022005"}),
            "Receipt for another program's message: stat:DELIVRD err:000 done:2701022005 id:0A1B");
  for (const char* other : {"Receipt for an unknown message id 5 (stat:DELIVRD)",
                            "Alert from the message engine: +1 is available",
                            "Receipt for another program's message: stat:X",
                            "Receipt for another program's message: err:0 stat:X done: id:1"}) {
    EXPECT_EQ(ReadUnawaitedReceiptText(other), std::nullopt) << other;
  }
}

}  // namespace
