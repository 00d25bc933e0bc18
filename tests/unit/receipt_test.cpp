// Reading a receipt's text: its fields in any order and case, its state as
// an outcome, and why a message failed in the words the user is told.

#include "transport/smpp/receipt.h"

#include <gtest/gtest.h>

#include <optional>

namespace {

using namespace smpp;

TEST(Receipts, TextFieldsInAnyOrderAndStateOutcomes) {
  const Receipt r = ParseReceiptText(
      "stat:DELIVRD id:0A1b sub:001 dlvrd:001 submit date:2612150900 done date:2612150901 err:000 "
      "Text:Hi");
  EXPECT_EQ(r.MessageId, "0A1b");
  EXPECT_EQ(r.State, "DELIVRD");
  EXPECT_EQ(r.Done, "2612150901") << "the done date, not the submit date";
  EXPECT_EQ(ParseReceiptText("id:7").State, "");
  EXPECT_EQ(ParseReceiptText("Text:id:9 stat:x").MessageId, "") << "id: must start a word";
  const struct {
    const char* text;
    Receipt expected;  // id, state, error, done date
  } rows[] = {
      {"ID:5 Stat:delivrd ERR:7", {"5", "DELIVRD", "7"}},  // any case; the state read upper
      {"id:1 stat:UNDELIV text:id:2 stat:DELIVRD", {"1", "UNDELIV", ""}},  // the first counts
      {"  id:3  err:001", {"3", "", "001"}},                               // blanks in a row
      {"id: stat:", {"", "", ""}},                                         // present, empty
      {"stat:ENROUTE id:4", {"4", "ENROUTE", ""}},                         // ends with a field
      {"id:5 submit date:2601010000", {"5", "", "", ""}},          // a submit date is not done
      {"DONE DATE:2601010001 id:6", {"6", "", "", "2601010001"}},  // any case
      {"id:7 undone date:1 done date:2", {"7", "", "", "2"}},      // "done" is a word of its own
  };
  for (const auto& row : rows) {
    const Receipt read = ParseReceiptText(row.text);
    EXPECT_EQ(read.MessageId, row.expected.MessageId) << row.text;
    EXPECT_EQ(read.State, row.expected.State) << row.text;
    EXPECT_EQ(read.Error, row.expected.Error) << row.text;
    EXPECT_EQ(read.Done, row.expected.Done) << row.text;
  }
  EXPECT_EQ(ReceiptOutcome("ENROUTE"), DeliveryOutcome::EnRoute);
  EXPECT_EQ(ReceiptOutcome("ACCEPTD"), DeliveryOutcome::EnRoute);
  EXPECT_EQ(ReceiptOutcome("DELIVRD"), DeliveryOutcome::Delivered);
  for (const char* failed : {"UNDELIV", "EXPIRED", "REJECTD", "DELETED", "UNKNOWN"}) {
    EXPECT_EQ(ReceiptOutcome(failed), DeliveryOutcome::Failed) << failed;
  }
  EXPECT_EQ(ReceiptOutcome("WHATEVER"), std::nullopt);
}

// Why a message failed, as the user sees it; what the engine wrote goes
// into an unescaped envelope field, so only letters and digits pass.
TEST(Receipts, TheReasonIsTheStateAndErrorCodeInPlainCharacters) {
  const struct {
    const char* text;
    const char* reason;
  } rows[] = {
      {"id:1 stat:UNDELIV err:001 text:", "UNDELIV err:001"},
      {"id:1 stat:expired", "EXPIRED"},
      {"id:1 err:0B", "err:0B"},
      {"id:1 stat:UNDE<x>LIV err:0&1", "UNDEXLIV err:01"},
      {"id:1", ""},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(ReceiptReason(ParseReceiptText(row.text)), row.reason) << row.text;
  }
}

}  // namespace
