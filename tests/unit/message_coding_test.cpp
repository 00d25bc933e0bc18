#include "transport/smpp/message_coding.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "transport/smpp/gsm7.h"
#include "transport/smpp/receipt.h"
#include "transport/smpp/receipt_tracker.h"

namespace {

using namespace smpp;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(Gsm7, DefaultAndExtensionCharacters) {
  EXPECT_EQ(*EncodeGsm7(u"@A\u00E9\u0394"), std::string("\x00\x41\x05\x10", 4));
  EXPECT_EQ(*EncodeGsm7(u"\u20AC[]"), "\x1B\x65\x1B\x3C\x1B\x3E");
  EXPECT_FALSE(EncodeGsm7(u"\u00E2"));  // a-circumflex has no GSM code
  EXPECT_FALSE(EncodeGsm7(u"`"));
  const std::u16string all =
      u"@\u00A3$\u00A5\u00E8\u00E9\u00F9\u00EC\u00F2\u00C7\n\u00D8\u00F8\r\u00C5\u00E5"
      u"\u0394_\u03A6\u0393\u039B\u03A9\u03A0\u03A8\u03A3\u0398\u039E\u00C6\u00E6\u00DF\u00C9"
      u" !\"#\u00A4%&'()*+,-./0123456789:;<=>?\u00A1ABCDEFGHIJKLMNOPQRSTUVWXYZ\u00C4\u00D6\u00D1"
      u"\u00DC\u00A7\u00BFabcdefghijklmnopqrstuvwxyz\u00E4\u00F6\u00F1\u00FC\u00E0"
      u"\f^{}\\[~]|\u20AC";
  const auto septets = EncodeGsm7(all);
  ASSERT_TRUE(septets);
  EXPECT_EQ(DecodeGsm7(*septets), all);
}

TEST(Addresses, TonAndNpiFollowTheForm) {
  const struct {
    const char* text;
    std::uint8_t ton, npi;
    const char* value;
  } rows[] = {
      {"+4917012345678", 1, 1, "4917012345678"},
      {"017012345678", 0, 1, "017012345678"},
      {"Talvo", 5, 0, "Talvo"},
      {"+49 170", 5, 0, "+49 170"},
      {"+", 5, 0, "+"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.text);
    const Address a = ParseAddress(row.text);
    EXPECT_EQ(a.Ton, row.ton);
    EXPECT_EQ(a.Npi, row.npi);
    EXPECT_EQ(a.Value, row.value);
  }
  EXPECT_EQ(FormatAddress(1, "4917"), "+4917");
  EXPECT_EQ(FormatAddress(0, "4917"), "4917");
}

TEST(Splitting, PlainTextPicksGsmOrLatin1AndSplitsAtTheRightSizes) {
  const struct {
    const char* reason;
    std::u16string text;
    std::uint8_t coding;
    std::vector<std::size_t> partOctets;  // including any header
  } rows[] = {
      {"GSM fits one message", std::u16string(160, u'a'), kCodingGsm7, {160}},
      {"GSM split at 153", std::u16string(161, u'a'), kCodingGsm7, {159, 14}},
      {"Latin-1 fits one message", std::u16string(140, u'\u00E2'), kCodingLatin1, {140}},
      {"Latin-1 split at 134", std::u16string(141, u'\u00E2'), kCodingLatin1, {140, 13}},
      {"an escape pair is never cut",
       std::u16string(152, u'a') + u"\u20AC" + std::u16string(10, u'b'),
       kCodingGsm7,
       {158, 18}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    const auto encoded = EncodePlainText(row.text, 0x42);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->DataCoding, row.coding);
    std::vector<std::size_t> sizes;
    for (const auto& p : encoded->Parts) sizes.push_back(p.size());
    EXPECT_EQ(sizes, row.partOctets);
    if (encoded->Parts.size() > 1) {
      EXPECT_TRUE(encoded->Udh());
      EXPECT_EQ(encoded->Parts[1].substr(0, 6), std::string("\x05\x00\x03\x42\x02\x02", 6));
    }
  }
  EXPECT_EQ(EncodePlainText(u"\u20AC\u00E2", 0)->DataCoding, kCodingUcs2)
      << "neither GSM nor Latin-1";
  EXPECT_FALSE(EncodePlainText(std::u16string(153 * 256, u'a'), 0)) << "over 255 parts";
}

// What data_coding 0 means at the SMSC, whether Latin-1 may be used, and how
// long texts go: the coding, the first part's octets and the part count.
TEST(Coding, EachSettingChoosesItsCodingOctetsAndParts) {
  using A = DefaultAlphabet;
  using L = LongMessages;
  const std::string sevenBitAt("\x00", 1);  // "@" in the GSM alphabet
  // clang-format off
  const struct {
    const char* reason;
    CodingSettings coding;
    std::u16string text;
    std::uint8_t dataCoding;
    std::string firstPart;  // the whole first part, or its beginning when longer
    std::size_t parts;
  } rows[] = {
      {"gsm7: @ is septet 0",            {A::Gsm7,   true,  L::Udh8}, u"@\u00E9",   0, sevenBitAt + "\x05", 1},
      {"latin1: @ and \u00E9 as Latin-1", {A::Latin1, true,  L::Udh8}, u"@\u00E9",   0, "@\xE9", 1},
      {"latin1: \u20AC has no Latin-1 code, so UCS-2",
                                         {A::Latin1, true,  L::Udh8}, u"5\u20AC",   8, std::string("\x00\x35\x20\xAC", 4), 1},
      {"ascii: plain text as it is",     {A::Ascii,  true,  L::Udh8}, u"Hi {x}",    0, "Hi {x}", 1},
      {"ascii: \u00E9 is not ASCII, so Latin-1",
                                         {A::Ascii,  true,  L::Udh8}, u"caf\u00E9", 3, "caf\xE9", 1},
      {"latin1 off: UCS-2 instead of 3", {A::Gsm7,   false, L::Udh8}, u"\u00E2",    8, std::string("\x00\xE2", 2), 1},
      {"ascii: sized in septets, {} count twice",
                                         {A::Ascii,  true,  L::Udh8}, std::u16string(81, u'{'), 0, std::string("\x05\x00\x03\x01\x02\x01{{", 8), 2},
      {"udh16: a 16-bit reference, 152 septets a part",
                                         {A::Gsm7,   true,  L::Udh16}, std::u16string(161, u'a'), 0, std::string("\x06\x08\x04\x01\x01\x02\x01" "aa", 9), 2},
      {"sar: no header in the octets",   {A::Gsm7,   true,  L::Sar},  std::u16string(161, u'a'), 0, std::string(152, 'a'), 2},
      {"payload: one part, never split", {A::Gsm7,   true,  L::Payload}, std::u16string(1000, u'a'), 0, std::string(1000, 'a'), 1},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    const auto encoded = EncodePlainText(row.text, 0x0101, row.coding);
    ASSERT_TRUE(encoded);
    EXPECT_EQ(encoded->DataCoding, row.dataCoding);
    EXPECT_EQ(encoded->Parts.size(), row.parts);
    EXPECT_EQ(encoded->Parts[0].substr(0, row.firstPart.size()), row.firstPart);
    if (row.coding.Long == L::Sar || row.coding.Long == L::Payload) {
      EXPECT_FALSE(encoded->Udh());
      EXPECT_EQ(encoded->Parts[0].size(), row.firstPart.size());
    }
  }
  EXPECT_FALSE(EncodePlainText(std::u16string(70'000, u'a'), 1, {A::Gsm7, true, L::Payload}))
      << "more than a message_payload holds";
}

TEST(Coding, DataCodingZeroIsReadInTheSmscsAlphabet) {
  EXPECT_EQ(DecodeIncoming(std::string("\x00\x05", 2), 0, false, DefaultAlphabet::Gsm7).Text,
            u"@\u00E9");
  EXPECT_EQ(DecodeIncoming("@\xE9", 0, false, DefaultAlphabet::Latin1).Text, u"@\u00E9");
  EXPECT_EQ(DecodeIncoming("Hi {x}", 0, false, DefaultAlphabet::Ascii).Text, u"Hi {x}");
  EXPECT_EQ(DecodeIncoming("@", kCodingLatin1, false, DefaultAlphabet::Gsm7).Text, u"@")
      << "other codings keep their meaning";
}

TEST(Splitting, Ucs2SplitsAt67UnitsAndKeepsSurrogatePairsWhole) {
  auto encoded = EncodeUcs2Text(u"\u20AC", 0);
  ASSERT_TRUE(encoded);
  EXPECT_EQ(encoded->DataCoding, kCodingUcs2);
  EXPECT_THAT(encoded->Parts, ElementsAre(std::string("\x20\xAC", 2)));

  std::u16string text(66, u'x');
  text += u"\U0001F600";  // units 67 and 68
  text += std::u16string(10, u'y');
  encoded = EncodeUcs2Text(text, 7);
  ASSERT_TRUE(encoded);
  ASSERT_EQ(encoded->Parts.size(), 2u);
  EXPECT_EQ(encoded->Parts[0].size(), 6u + 66 * 2);
  EXPECT_EQ(encoded->Parts[1].size(), 6u + 12 * 2);
}

TEST(Incoming, DecodesEachCodingAndTheConcatenationHeader) {
  EXPECT_EQ(DecodeIncoming("Hi", kCodingGsm7, false).Text, u"Hi");
  EXPECT_EQ(DecodeIncoming("\x1B\x65", kCodingGsm7, false).Text, u"\u20AC");
  EXPECT_EQ(DecodeIncoming("caf\xE9", kCodingGsm7, false).Text, u"caf\u00E9")
      << "octets above 0x7F are Latin-1 whatever data_coding says";
  EXPECT_EQ(DecodeIncoming("caf\xE9", kCodingLatin1, false).Text, u"caf\u00E9");
  EXPECT_EQ(DecodeIncoming(std::string("\x20\xAC\x00", 3), kCodingUcs2, false).Text,
            u"\u20AC\uFFFD");
  const auto part = DecodeIncoming(std::string("\x05\x00\x03\x11\x03\x02"
                                               "abc",
                                               9),
                                   0, true);
  EXPECT_EQ(part.Text, u"abc");
  ASSERT_TRUE(part.Part);
  EXPECT_EQ(part.Part->Reference, 0x11);
  EXPECT_EQ(part.Part->Total, 3);
  EXPECT_EQ(part.Part->Index, 2);
  const auto part16 = DecodeIncoming(std::string("\x06\x08\x04\x12\x34\x02\x01"
                                                 "x",
                                                 8),
                                     0, true);
  ASSERT_TRUE(part16.Part);
  EXPECT_EQ(part16.Part->Reference, 0x1234);
  EXPECT_EQ(DecodeIncoming(std::string("\x09\x00", 2), 0, true).Text, u"")
      << "a header longer than the message";
}

TEST(Receipts, TextFieldsInAnyOrderAndStateOutcomes) {
  const Receipt r = ParseReceiptText(
      "stat:DELIVRD id:0A1b sub:001 dlvrd:001 submit date:2612150900 done date:2612150901 err:000 "
      "Text:Hi");
  EXPECT_EQ(r.MessageId, "0A1b");
  EXPECT_EQ(r.State, "DELIVRD");
  EXPECT_EQ(ParseReceiptText("id:7").State, "");
  EXPECT_EQ(ParseReceiptText("Text:id:9 stat:x").MessageId, "") << "id: must start a word";
  const struct {
    const char* text;
    Receipt expected;  // id, state, error
  } rows[] = {
      {"ID:5 Stat:delivrd ERR:7", {"5", "DELIVRD", "7"}},  // any case; the state read upper
      {"id:1 stat:UNDELIV text:id:2 stat:DELIVRD", {"1", "UNDELIV", ""}},  // the first counts
      {"  id:3  err:001", {"3", "", "001"}},                               // blanks in a row
      {"id: stat:", {"", "", ""}},                                         // present, empty
      {"stat:ENROUTE id:4", {"4", "ENROUTE", ""}},                         // ends with a field
  };
  for (const auto& row : rows) {
    const Receipt read = ParseReceiptText(row.text);
    EXPECT_EQ(read.MessageId, row.expected.MessageId) << row.text;
    EXPECT_EQ(read.State, row.expected.State) << row.text;
    EXPECT_EQ(read.Error, row.expected.Error) << row.text;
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

TEST(ReceiptTracking, MatchesExactlyThenInTheOtherBase) {
  const auto now = Clock::now();
  const struct {
    const char* reason;
    const char* submitted;
    const char* receipted;
    bool matched;
  } rows[] = {
      {"same text", "1A2B", "1A2B", true},
      {"case and leading zeros", "1a2b", "0001A2B", true},
      {"hex answer, decimal receipt", "1A2B", "6699", true},
      {"decimal answer, hex receipt", "6699", "1A2B", true},
      {"non-numeric ids", "msg-Ab", "MSG-AB", true},
      {"different ids", "1A2B", "1A2C", false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    ReceiptTracker tracker;
    std::vector<ReceiptReport> reports;
    const auto h = tracker.Track("sms1", 1, now);
    tracker.PartAccepted(h, row.submitted, now, reports);
    tracker.Receipt(row.receipted, "DELIVRD", now, reports);
    EXPECT_EQ(reports.size(), row.matched ? 1u : 0u);
    EXPECT_EQ(tracker.Held(), row.matched ? 0u : 1u);
  }
}

TEST(ReceiptTracking, SplitMessagesReportOnceAndEarlyReceiptsAreHeld) {
  const auto now = Clock::now();
  ReceiptTracker tracker;
  std::vector<ReceiptReport> reports;
  const auto h = tracker.Track("42", 2, now);
  tracker.Receipt("B", "ENROUTE", now, reports);  // before its submit_sm_resp
  EXPECT_TRUE(reports.empty());
  tracker.PartAccepted(h, "A", now, reports);
  tracker.PartAccepted(h, "B", now, reports);
  tracker.Receipt("A", "ENROUTE", now, reports);
  tracker.Receipt("A", "DELIVRD", now, reports);
  tracker.Receipt("B", "DELIVRD", now, reports);
  ASSERT_EQ(reports.size(), 2u);
  EXPECT_EQ(reports[0].Outcome, DeliveryOutcome::EnRoute) << "en route once";
  EXPECT_EQ(reports[1].Outcome, DeliveryOutcome::Delivered) << "delivered when every part is";
  EXPECT_EQ(tracker.Size(), 0u);

  reports.clear();
  const auto h2 = tracker.Track("43", 2, now);
  tracker.PartAccepted(h2, "C", now, reports);
  tracker.PartAccepted(h2, "D", now, reports);
  tracker.Receipt("C", "UNDELIV", now, reports);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].SmsId, "43");
  EXPECT_EQ(reports[0].Outcome, DeliveryOutcome::Failed);
}

// Ids of many lengths, so that a message's ids outgrow the room kept inside
// its entry part-way (and a long SMS id starts outside it): each part is
// still found by its own id, and a repeated part's receipt counts nothing.
TEST(ReceiptTracking, IdsOfAnyLengthAreMatchedPartByPart) {
  const auto now = Clock::now();
  ReceiptTracker tracker;
  std::vector<ReceiptReport> reports;
  const std::vector<std::pair<std::string, std::vector<std::string>>> messages{
      {"1234567", {"5f5e100"}},
      {"1234567", {"5f5e1ab", "5f5e1ac", "5f5e1ad", "5f5e1ae"}},
      {std::string(40, '7'), {"0123456789abcdef0123456789abcdef", "ab"}},
      {"9", {"3b9aca00-0000-4000-8000-000000000001"}},
  };
  std::vector<std::uint32_t> handles;
  for (const auto& [smsId, ids] : messages) {
    handles.push_back(tracker.Track(smsId, ids.size(), now));
    for (const auto& id : ids) tracker.PartAccepted(handles.back(), id, now, reports);
  }
  // Receipts last part first, each twice.
  for (std::size_t m = messages.size(); m-- > 0;) {
    const auto& ids = messages[m].second;
    for (std::size_t p = ids.size(); p-- > 0;) {
      EXPECT_TRUE(reports.empty()) << messages[m].first << " told before its last part";
      tracker.Receipt(ids[p], "DELIVRD", now, reports);
      if (p > 0) tracker.Receipt(ids[p], "DELIVRD", now, reports);
    }
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (ReceiptReport{messages[m].first, DeliveryOutcome::Delivered}));
    reports.clear();
  }
  EXPECT_EQ(tracker.Size(), 0u);
}

// Engines that send one receipt for a split message send it for one part,
// the first or the last: with split_receipts=one either settles it, once.
TEST(ReceiptTracking, OneReceiptForASplitMessageSettlesItWhicheverPartItNames) {
  const auto now = Clock::now();
  for (const char* part : {"A", "C"}) {
    SCOPED_TRACE(part);
    TrackerLimits limits;
    limits.OneForSplit = true;
    ReceiptTracker tracker(limits);
    std::vector<ReceiptReport> reports;
    const auto h = tracker.Track("42", 3, now);
    for (const char* id : {"A", "B", "C"}) tracker.PartAccepted(h, id, now, reports);
    tracker.Receipt(part, "DELIVRD", now, reports);
    tracker.Receipt("B", "DELIVRD", now, reports);
    ASSERT_EQ(reports.size(), 1u);
    EXPECT_EQ(reports[0], (ReceiptReport{"42", DeliveryOutcome::Delivered}));
    EXPECT_EQ(tracker.Size(), 0u);
  }
}

TEST(ReceiptTracking, BoundedInSizeAndAge) {
  const auto now = Clock::now();
  ReceiptTracker tracker({2, std::chrono::seconds(60), std::chrono::milliseconds(100)});
  std::vector<ReceiptReport> reports;
  for (const char* id : {"1", "2", "3"}) {
    tracker.PartAccepted(tracker.Track(id, 1, now), id, now, reports);
  }
  EXPECT_EQ(tracker.Size(), 2u) << "the oldest made room";
  tracker.Receipt("1", "DELIVRD", now, reports);
  EXPECT_TRUE(reports.empty());
  const auto given = tracker.Expire(now + std::chrono::seconds(61));
  EXPECT_EQ(tracker.Size(), 0u);
  EXPECT_EQ(tracker.Held(), 0u);
  EXPECT_EQ(given.size(), 4u) << "one message evicted, two aged out, one held receipt: each said";
}

// What an earlier run handed over keeps its age: a message older than any
// receipt may take goes at once, however old (its hand-over time is kept in
// 32 bits of milliseconds, which come round every 49 days), and one that is
// not keeps the time it was handed over, which its report gives.
TEST(ReceiptTracking, AMessageAnEarlierRunHandedOverKeepsItsAge) {
  using std::chrono::hours;
  const auto now = Clock::now();
  ReceiptTracker tracker({10, hours(24 * 30), std::chrono::milliseconds(100)});
  std::vector<ReceiptReport> reports;
  for (const int days : {31, 50, 60, 99}) {
    tracker.Track("old" + std::to_string(days), 1, now, 0, hours(24 * days));
  }
  tracker.PartAccepted(tracker.Track("young", 1, now, 0, hours(5)), "A1", now, reports);
  EXPECT_EQ(tracker.Expire(now).size(), 4u) << "every one past 30 days";
  ASSERT_EQ(tracker.Size(), 1u);
  tracker.Receipt("A1", "DELIVRD", now, reports);
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_NEAR(std::chrono::duration<double>(now - reports[0].Since).count(), 5 * 3600.0, 0.01);
}

// Receipts from an engine that repeats them, or whose ids read two ways.

// A tracker with messages accepted under the given ids, SMS ids "m<id>".
struct Tracked {
  explicit Tracked(std::vector<const char*> ids, TrackerLimits limits = {}) : tracker(limits) {
    for (const char* id : ids) {
      tracker.PartAccepted(tracker.Track(std::string("m") + id, 1, now), id, now, reports);
    }
  }
  std::vector<std::string> receipt(const char* id, const char* state = "DELIVRD") {
    reports.clear();
    tracker.Receipt(id, state, now, reports);
    std::vector<std::string> ids;
    for (const auto& r : reports) ids.push_back(r.SmsId);
    return ids;
  }
  Clock::time_point now = Clock::now();
  ReceiptTracker tracker;
  std::vector<ReceiptReport> reports;
};

TEST(ReceiptTracking, ARepeatedReceiptIsNeverCreditedToAnotherMessage) {
  // Decimal ids: "16" read as hex is 22, the other message's id.
  Tracked t({"16", "22"});
  EXPECT_THAT(t.receipt("22"), ElementsAre("m22"));
  EXPECT_THAT(t.receipt("22"), IsEmpty()) << "a repeat, not m16's receipt";
  EXPECT_EQ(t.tracker.Held(), 0u) << "nor held for later";
  EXPECT_THAT(t.receipt("16"), ElementsAre("m16"));
}

TEST(ReceiptTracking, TheEnginesWayWithIdsIsLearntThenKeptTo) {
  // clang-format off
  const struct {
    const char* why;
    ReceiptIds setting;
    std::vector<const char*> accepted;
    std::vector<std::pair<const char*, const char*>> receipts;  // id, SMS id reported or ""
    ReceiptIds learnt;
  } rows[] = {
      {"hex letters match as given: learnt, the other base no longer counts", ReceiptIds::Learn,
       {"1A", "10"}, {{"1A", "m1A"}, {"16", ""}}, ReceiptIds::AsGiven},
      {"a decimal receipt only the other base explains", ReceiptIds::Learn,
       {"1A2B", "20"}, {{"6699", "m1A2B"}, {"20", ""}, {"32", "m20"}}, ReceiptIds::OtherBase},
      {"a decimal answer too long to read as hex, its value in hex", ReceiptIds::Learn,
       {"12345678901234567890"}, {{"AB54A98CEB1F0AD2", "m12345678901234567890"}},
       ReceiptIds::OtherBase},
      {"both readings name a message: the id as given wins, nothing learnt", ReceiptIds::Learn,
       {"16", "22"}, {{"16", "m16"}}, ReceiptIds::Learn},
      {"set to the other base: an id as given does not match", ReceiptIds::OtherBase,
       {"1A2B"}, {{"1A2B", ""}, {"6699", "m1A2B"}}, ReceiptIds::OtherBase},
      {"set as given", ReceiptIds::AsGiven,
       {"1A2B"}, {{"6699", ""}, {"1a2b", "m1A2B"}}, ReceiptIds::AsGiven},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    TrackerLimits limits;
    limits.Ids = row.setting;
    Tracked t(row.accepted, limits);
    for (const auto& [id, sms] : row.receipts) {
      SCOPED_TRACE(id);
      if (*sms) {
        EXPECT_THAT(t.receipt(id), ElementsAre(sms));
      } else {
        EXPECT_THAT(t.receipt(id), IsEmpty());
      }
    }
    EXPECT_EQ(t.tracker.Convention(), row.learnt);
  }
}

TEST(ReceiptTracking, EachPartHasOneFinalOutcome) {
  Tracked t({});
  const auto h = t.tracker.Track("42", 2, t.now);
  t.tracker.PartAccepted(h, "A", t.now, t.reports);
  t.tracker.PartAccepted(h, "B", t.now, t.reports);
  EXPECT_THAT(t.receipt("A"), IsEmpty());
  EXPECT_THAT(t.receipt("A"), IsEmpty()) << "part 1 twice is not both parts";
  EXPECT_THAT(t.receipt("B"), ElementsAre("42"));
}

TEST(ReceiptTracking, HeldReceiptsAreBoundedAndStillMatch) {
  TrackerLimits limits;
  limits.HeldCapacity = 100;
  Tracked t({}, limits);
  for (int i = 0; i < 1000; ++i) t.receipt(std::string("U").append(std::to_string(i)).c_str());
  EXPECT_EQ(t.tracker.Held(), 100u) << "the oldest made room";
  t.receipt("EARLY1");
  const auto h = t.tracker.Track("early", 1, t.now);
  t.tracker.PartAccepted(h, "early1", t.now, t.reports);
  ASSERT_EQ(t.reports.size(), 1u) << "matched among the held ones";
  EXPECT_EQ(t.reports[0].SmsId, "early");
  const auto given = t.tracker.Expire(t.now + std::chrono::seconds(11));
  EXPECT_EQ(std::count_if(given.begin(), given.end(),
                          [](const std::string& g) { return g.starts_with("More than 100"); }),
            1)
      << "the bound being reached is told once";
  EXPECT_EQ(t.tracker.Held(), 0u);
}

}  // namespace

namespace smpp {
namespace {

// The rooms the core reports (which inspect shows) are those its splitting
// keeps to: a text of exactly one message's room stays whole, one unit more
// splits, and every part but the last is full.
TEST(PartRooms, AreWhatTheSplittingKeepsTo) {
  struct Row {
    const char* why;
    std::u16string unit;  // one unit of the coding
    std::uint8_t dataCoding;
    LongMessages mode;
  };
  // clang-format off
  const Row rows[] = {
      {"GSM 7-bit, 8-bit reference",  u"a",      kCodingGsm7,   LongMessages::Udh8},
      {"GSM 7-bit, 16-bit reference", u"a",      kCodingGsm7,   LongMessages::Udh16},
      {"GSM 7-bit, sar parameters",   u"a",      kCodingGsm7,   LongMessages::Sar},
      {"Latin-1, 8-bit reference",    u"\u00ea", kCodingLatin1, LongMessages::Udh8},
      {"Latin-1, 16-bit reference",   u"\u00ea", kCodingLatin1, LongMessages::Udh16},
      {"UCS-2, 8-bit reference",      u"\u0416", kCodingUcs2,   LongMessages::Udh8},
      {"UCS-2, 16-bit reference",     u"\u0416", kCodingUcs2,   LongMessages::Udh16},
  };
  // clang-format on
  for (const Row& row : rows) {
    SCOPED_TRACE(row.why);
    const PartRoom room = RoomFor(row.dataCoding, row.mode);
    const CodingSettings coding{.Long = row.mode};
    std::u16string whole;
    for (std::size_t i = 0; i < room.Single; ++i) whole += row.unit;
    const auto one = EncodePlainText(whole, 1, coding);
    ASSERT_TRUE(one);
    EXPECT_EQ(one->DataCoding, row.dataCoding);
    EXPECT_EQ(one->Parts.size(), 1u);
    const auto two = EncodePlainText(whole + row.unit, 1, coding);
    ASSERT_TRUE(two);
    ASSERT_EQ(two->Parts.size(), 2u);
    const std::size_t octetsPerUnit = row.dataCoding == kCodingUcs2 ? 2 : 1;
    const std::size_t header = two->Udh() ? HeaderOctets(row.mode) : 0;
    // data_coding 0 goes one septet an octet; the engine packs them.
    EXPECT_EQ((two->Parts[0].size() - header) / octetsPerUnit, room.Part) << "a full first part";
  }
}

}  // namespace
}  // namespace smpp
