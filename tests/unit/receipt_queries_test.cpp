// Late receipts asked after with query_sm: when, how often, and what the
// engine's answer becomes.

#include "transport/smpp/receipt_queries.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "tests/unit/session_fixture.h"
#include "transport/smpp/smpp_status.h"

namespace {

using namespace smpp;
using namespace std::chrono_literals;
using session_fixture::Note;

// The one delay set here serves twice: it is how late a receipt must be before the first query,
// and how long the session waits before it asks about the same message again.
SessionSettings askingAfter(std::chrono::milliseconds after) {
  SessionSettings s;
  s.ReceiptQueryAfter = after;
  s.EnquireLinkInterval = 0ms;  // nothing else written while time passes
  return s;
}

// A session that asks after receipts 10 s late, and what it asks.
class QueryRig : public session_fixture::SessionRig {
 public:
  QueryRig() : SessionRig(askingAfter(10s)) {}

  // Hands over one message from +4915112345678 and has it accepted as id.
  void accepted(const std::string& smsId, const std::string& id) {
    OutgoingMessage m;
    m.SmsId = smsId;
    Pdu part;
    part.CommandId = kSubmitSm;
    part.SourceAddrTon = 1;
    part.SourceAddrNpi = 1;
    part.SourceAddr = "4915112345678";
    part.DestinationAddr = "4917012345678";
    // The session is handed encoded octets, not a Pdu, so the source address a later query carries
    // has to be read back out of them.
    const auto bytes = Encode(part);
    m.Parts.emplace_back(bytes.begin(), bytes.end());
    session.Submit(std::move(m), now);
    const auto sent = written();
    // A failed ASSERT leaves only this helper, not the test that called it; the test would go on
    // with a message that was never accepted.
    ASSERT_EQ(sent.size(), 1u);
    // The answer takes its sequence from what the session wrote, since that is how it is matched
    // to the submission. Only with this answer does the message get the id a query can name.
    Pdu resp = HeaderOnly(kSubmitSmResp, sent[0].Sequence);
    resp.MessageId = id;
    feed(resp);
  }
  // The query_sm written since the last look.
  std::vector<Pdu> queries() {
    // Looking takes everything written so far, and whatever is not a query_sm is dropped here.
    // Call it before anything else reads what was written, or the queries are gone.
    std::vector<Pdu> asked;
    for (const Pdu& p : written()) {
      if (p.CommandId == kQuerySm) asked.push_back(p);
    }
    return asked;
  }
  // However long the jump, the session gets a single Tick at its end. after(1min) therefore shows
  // what is due by then, not one query for each interval passed.
  void after(Clock::duration d) {
    now += d;
    session.Tick(now);
  }
  void answer(const Pdu& query, std::uint8_t state, std::uint32_t status = ESME_ROK) {
    Pdu resp = HeaderOnly(kQuerySmResp, query.Sequence, status);
    resp.MessageId = query.MessageId;
    resp.MessageState = state;
    // Only state 5 carries an error code, so the table below expects err:001 in that row and
    // err:000 for the other failures.
    resp.ErrorCode = state == 5 ? 1 : 0;
    feed(resp);
  }
};

// The rig is a base class so that tests use its helpers directly. The table test makes its own
// QueryRig instead, as it needs a new session for each row.
class ReceiptQuerying : public ::testing::Test, protected QueryRig {};

TEST_F(ReceiptQuerying, ALateReceiptIsAskedForAndTheAnswerToldAsTheReceipt) {
  bindOne();
  accepted("7", "A1");
  after(9s);
  EXPECT_TRUE(queries().empty()) << "not before its receipt is late";
  // Nine seconds and one more make exactly the 10 s set, so the query is due at the limit itself,
  // not after it.
  after(1s);
  const auto asked = queries();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].MessageId, "A1");
  EXPECT_EQ(asked[0].SourceAddr, "4915112345678") << "as the submission gave it";
  EXPECT_EQ(asked[0].SourceAddrTon, 1);
  answer(asked[0], 2);  // DELIVERED
  ASSERT_EQ(host.receipts.size(), 1u);
  EXPECT_EQ(host.receipts[0].SmsId, "7");
  EXPECT_EQ(host.receipts[0].Outcome, DeliveryOutcome::Delivered);
  // A minute is six times the delay, so a message still waiting would have been asked about again.
  after(1min);
  EXPECT_TRUE(queries().empty()) << "told: nothing more to ask";
}

// Each state the engine may answer: final ones are told as receipts with
// the reason a receipt would carry; the others keep the message waiting.
TEST(ReceiptQueryAnswers, FinalStatesAreToldAndTheRestKeepWaiting) {
  const struct {
    std::uint8_t state;
    std::optional<DeliveryOutcome> told;
    const char* reason;
  } rows[] = {
      {1, std::nullopt, ""},  // ENROUTE
      {2, DeliveryOutcome::Delivered, ""},
      {3, DeliveryOutcome::Failed, "EXPIRED err:000"},
      {4, DeliveryOutcome::Failed, "DELETED err:000"},
      {5, DeliveryOutcome::Failed, "UNDELIV err:001"},
      {6, std::nullopt, ""},  // ACCEPTED
      {7, std::nullopt, ""},  // UNKNOWN
      {8, DeliveryOutcome::Failed, "REJECTD err:000"},
  };
  for (const auto& row : rows) {
    // The cast makes a failure show the state as a number; a std::uint8_t would be printed as a
    // character.
    SCOPED_TRACE(static_cast<int>(row.state));
    QueryRig rig;
    rig.bindOne();
    rig.accepted("7", "A1");
    rig.after(10s);
    const auto asked = rig.queries();
    ASSERT_EQ(asked.size(), 1u);
    rig.answer(asked[0], row.state);
    if (row.told) {
      ASSERT_EQ(rig.host.receipts.size(), 1u);
      EXPECT_EQ(rig.host.receipts[0].Outcome, *row.told);
      EXPECT_EQ(rig.host.receipts[0].Reason, row.reason);
    } else {
      EXPECT_TRUE(rig.host.receipts.empty());
      // The interval counts from the query at 10 s: at 19 s nothing is due, at 20 s the next query
      // goes out.
      rig.after(9s);
      EXPECT_TRUE(rig.queries().empty()) << "at most once an interval";
      rig.after(1s);
      EXPECT_EQ(rig.queries().size(), 1u) << "asked again an interval later";
    }
  }
}

TEST_F(ReceiptQuerying, AReceiptThatCameInTimeIsNotAskedFor) {
  bindOne();
  accepted("7", "A1");
  Pdu receipt = HeaderOnly(kDeliverSm, 50);
  receipt.EsmClass = kEsmDeliveryReceipt;
  receipt.ShortMessage = "id:A1 sub:001 dlvrd:001 stat:DELIVRD err:000 text:";
  // The receipt names A1 in its text only, and it comes before any time has passed, so the message
  // is settled before a query could fall due.
  feed(receipt);
  after(1min);
  EXPECT_TRUE(queries().empty());
}

TEST_F(ReceiptQuerying, AnEngineThatRefusesQueriesIsToldOnceAndNotAskedAgain) {
  bindOne();
  accepted("7", "A1");
  accepted("8", "A2");
  after(10s);
  auto asked = queries();
  ASSERT_EQ(asked.size(), 2u);
  // Both queries went out in the same Tick, before either refusal came. The second refusal must
  // therefore not raise a second error.
  answer(asked[0], 0, ESME_RQUERYFAIL);
  answer(asked[1], 0, ESME_RQUERYFAIL);
  const auto errors = std::count_if(host.notes.begin(), host.notes.end(), [](const Note& n) {
    return n.Type == "Error" && n.Data.find("query_sm") != std::string::npos;
  });
  EXPECT_EQ(errors, 1) << "told once";
  // A message accepted after the refusal is not asked about either: the refusal holds for the
  // session, not just for the two messages it answered.
  accepted("9", "A3");
  after(1h);
  EXPECT_TRUE(queries().empty()) << "not asked again";
  EXPECT_TRUE(host.receipts.empty());
}

// After a restart the messages an earlier run left are asked after too,
// at once when their receipts are already late.
TEST_F(ReceiptQuerying, WhatAnEarlierRunLeftIsAskedAfterToo) {
  StoredMessage old;
  old.Record = 3;
  old.SmsId = "old";
  old.Parts = 1;
  old.PartIds = {"B7"};
  // The time of handing over is set on the wall clock, a minute back, well past the 10 s delay.
  // The receipt is thus late from the start, and a Tick 1 ms after the bind is enough.
  old.HandedOver = wallNow - 1min;
  session.SetJournal(nullptr, {old});
  bindOne();
  after(1ms);
  const auto asked = queries();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].MessageId, "B7");
  answer(asked[0], 5);  // UNDELIVERABLE
  ASSERT_EQ(host.receipts.size(), 1u);
  EXPECT_EQ(host.receipts[0].SmsId, "old");
  EXPECT_EQ(host.receipts[0].Outcome, DeliveryOutcome::Failed);
}

TEST(ReceiptQueryPdu, TheSubmissionsSourceIsReadFromItsOctets) {
  Pdu submit;
  submit.CommandId = kSubmitSm;
  // The service type comes before the source in a submit_sm and varies in length, so a reader that
  // assumed it empty would miss the address.
  submit.ServiceType = "CMT";
  submit.SourceAddrTon = 5;
  submit.SourceAddrNpi = 0;
  submit.SourceAddr = "Bank";
  const auto bytes = Encode(submit);
  const auto query = QueryFor("X9", std::string(bytes.begin(), bytes.end()));
  EXPECT_EQ(query.MessageId, "X9");
  EXPECT_EQ(query.SourceTon, 5);
  EXPECT_EQ(query.SourceAddr, "Bank");
  // Twenty octets of 0x01 claim a PDU length of 0x01010101, far more than is there, so nothing can
  // be decoded. The query is still made, with an empty source.
  EXPECT_EQ(QueryFor("X9", std::string(20, '\x01')).SourceAddr, "") << "unreadable: none";
}

}  // namespace
