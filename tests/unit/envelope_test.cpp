/*
 * Checks how an envelope's fields become tagged text and are read back, and how envelope ids are
 * drawn. ToXml writes a fixed sequence of escaped elements, while loading finds each element by
 * plain search and unescapes it, so the order in the text does not matter to the reader.
 * RetryCount is the one field that can make a read fail, with EConvertError, and it is read after
 * some fields and before others. ScanEnvelope does the same search but leaves the text escaped.
 * Ids come from a sequence that goes through its whole range before any id repeats.
 */
#include "component/unEnvelope.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <bitset>
#include <memory>
#include <set>

#include "component/envelope_id.h"

namespace {

using talvo::EConvertError;
using talvo::TEnvelope;

// The constructor draws a new id and copies it to CallbackId, so both must be overwritten before
// the written text can be compared with a fixed one.
TEnvelope freshEnvelope(const std::string& owner, const std::string& id) {
  TEnvelope e(owner);
  e.Id = id;
  e.CallbackId = id;
  return e;
}

TEST(Envelope, FreshEnvelopeHasTheCreationValues) {
  const TEnvelope e("admin");
  EXPECT_EQ(e.MessageType, "SMS:TEXT");
  EXPECT_EQ(e.Owner, "admin");
  EXPECT_EQ(e.Status, "idle");
  EXPECT_EQ(e.RetryCount, 6);
  EXPECT_EQ(e.CreationDate, 0);
  EXPECT_EQ(e.CallbackId, e.Id);
  EXPECT_TRUE(e.Message.empty() && e.Recepient.empty() && e.Subject.empty() && e.History.empty() &&
              e.Operator.empty() && e.Originator.empty());
  // This has to stop the test, since std::stoul below throws on an empty string.
  ASSERT_FALSE(e.Id.empty());
  // Converting to a number and back drops leading zeros, so an id such as "007" would come back as
  // "7" and fail.
  EXPECT_EQ(e.Id, std::to_string(std::stoul(e.Id))) << "decimal without leading zeros";
  EXPECT_LT(std::stoul(e.Id), talvo::kEnvelopeIdRange);
}

// The fallback for an empty type differs from the creation value: a new envelope says "SMS:TEXT",
// while setting "" gives "GSMSMS".
TEST(Envelope, SetMessageTypeGivesGsmsmsForEmptyText) {
  TEnvelope e("admin");
  e.SetMessageType("");
  EXPECT_EQ(e.MessageType, "GSMSMS");
  e.SetMessageType("SMS:TEXT:UCS2");
  EXPECT_EQ(e.MessageType, "SMS:TEXT:UCS2");
}

TEST(EnvelopeText, ToXmlWritesTheFixedSequence) {
  struct Row {
    const char* reason;
    // Applied after the ids are pinned, so a row names only the fields it is about.
    std::function<void(TEnvelope&)> change;
    std::string expected;
  };
  // Filename is written empty in each row, although these tests set no field for it. It belongs to
  // the fixed sequence and has to stay in its place.
  const std::string head = "<Envelope><Filename></Filename>";
  const Row rows[] = {
      {"fresh envelope", [](TEnvelope&) {},
       head + "<MessageType>SMS:TEXT</MessageType><Owner>admin</Owner><Id>42</Id>"
              "<CallbackId>42</CallbackId><CreationDate>0</CreationDate><Originator></Originator>"
              "<Recepient></Recepient><Subject></Subject><RetryCount>6</RetryCount>"
              "<History></History><Status>idle</Status><Operator></Operator><Message></Message>"
              "</Envelope>"},
      {"markup in every text field is escaped",
       [](TEnvelope& e) {
         e.Owner = "a&b";
         e.Message = "1<2>\"'";
         // Written raw, this value would close its element early and plant a Recepient ahead of
         // the real one. The reader takes the first occurrence, so the planted recipient would
         // win; escaping prevents that.
         e.MessageType = "</MessageType><Recepient>x";
         e.Status = "<s>";
         e.Recepient = "+1<";
       },
       head +
           "<MessageType>&lt;/MessageType&gt;&lt;Recepient&gt;x</MessageType><Owner>a&amp;b</Owner>"
           "<Id>42</Id><CallbackId>42</CallbackId><CreationDate>0</CreationDate>"
           "<Originator></Originator><Recepient>+1&lt;</Recepient><Subject></Subject>"
           "<RetryCount>6</RetryCount><History></History><Status>&lt;s&gt;</Status>"
           "<Operator></Operator><Message>1&lt;2&gt;&quot;&apos;</Message></Envelope>"},
      {"numbers in decimal with a sign only when negative",
       [](TEnvelope& e) {
         e.RetryCount = -3;
         // Larger than 32 bits can hold (4294967295 at most), so the field and its conversion to
         // text must be 64 bits wide.
         e.CreationDate = 1234567890123;
       },
       head + "<MessageType>SMS:TEXT</MessageType><Owner>admin</Owner><Id>42</Id>"
              "<CallbackId>42</CallbackId><CreationDate>1234567890123</CreationDate>"
              "<Originator></Originator><Recepient></Recepient><Subject></Subject>"
              "<RetryCount>-3</RetryCount><History></History><Status>idle</Status>"
              "<Operator></Operator><Message></Message></Envelope>"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    TEnvelope e = freshEnvelope("admin", "42");
    row.change(e);
    EXPECT_EQ(e.ToXml(), row.expected);
  }
}

// CreationDate is left out of the comparison because loading does not read it.
TEST(EnvelopeText, EveryFieldSurvivesAWriteAndARead) {
  TEnvelope out = freshEnvelope("o&<w>ner'\"", "7");
  out.MessageType = "</MessageType><Recepient>evil</Recepient>";
  // The text already contains "&amp;", which must be written as "&amp;amp;" and come back as
  // typed. A writer that skipped known entities would lose the difference.
  out.Message = "Tom & Jerry <3 \"quotes\" 'apos' &amp; literal";
  out.CallbackId = "cb&1";
  out.Recepient = "+49<170>";
  out.Subject = "s&s";
  out.History = "<History>nested</History>";
  out.Status = "st<a>tus";
  out.Operator = "op&";
  out.Originator = "\"orig\"";
  out.RetryCount = -17;

  // Starts with another owner, so a matching Owner below can only come from the text.
  TEnvelope in("someone");
  in.LoadFromXml(out.ToXml());
  EXPECT_EQ(in.MessageType, out.MessageType);
  EXPECT_EQ(in.Message, out.Message);
  EXPECT_EQ(in.Owner, out.Owner);
  EXPECT_EQ(in.Id, out.Id);
  EXPECT_EQ(in.CallbackId, out.CallbackId);
  EXPECT_EQ(in.Recepient, out.Recepient);
  EXPECT_EQ(in.Subject, out.Subject);
  EXPECT_EQ(in.History, out.History);
  EXPECT_EQ(in.Status, out.Status);
  EXPECT_EQ(in.Operator, out.Operator);
  EXPECT_EQ(in.Originator, out.Originator);
  EXPECT_EQ(in.RetryCount, out.RetryCount);
}

// The reader is not an XML parser: it looks for the exact opening tag, then for the closing tag,
// and reads an empty value if either is missing. The texts here have no root element. Each carries
// a RetryCount, because loading throws without a readable one.
TEST(EnvelopeText, LoadFromXmlReadsElementsByPlainSearch) {
  struct Row {
    const char* reason;
    std::string text;
    std::function<void(const TEnvelope&)> check;
  };
  const Row rows[] = {
      {"any element order",
       "<RetryCount>0</RetryCount><Message>0</Message><CallbackId>471</CallbackId>"
       "<MessageType>DELIVERYREPORT</MessageType>",
       [](const TEnvelope& e) {
         EXPECT_EQ(e.MessageType, "DELIVERYREPORT");
         EXPECT_EQ(e.Message, "0");
         EXPECT_EQ(e.CallbackId, "471");
         EXPECT_EQ(e.RetryCount, 0);
       }},
      {"first occurrence counts", "<Id>1</Id><Id>2</Id><RetryCount>1</RetryCount>",
       [](const TEnvelope& e) { EXPECT_EQ(e.Id, "1"); }},
      {"missing message type gives GSMSMS", "<RetryCount>1</RetryCount>",
       [](const TEnvelope& e) { EXPECT_EQ(e.MessageType, "GSMSMS"); }},
      {"Message does not stop at <MessageType>",
       "<MessageType>SMS:TEXT</MessageType><Message>body</Message><RetryCount>1</RetryCount>",
       [](const TEnvelope& e) { EXPECT_EQ(e.Message, "body"); }},
      {"missing closing tag reads as empty", "<Owner>alice<RetryCount>1</RetryCount>",
       [](const TEnvelope& e) { EXPECT_EQ(e.Owner, ""); }},
      {"missing opening tag reads as empty", "xxxxxxxbob</Owner><RetryCount>1</RetryCount>",
       [](const TEnvelope& e) { EXPECT_EQ(e.Owner, ""); }},
      {"unknown entities stay as they are",
       "<Message>&nbsp;&amp</Message><RetryCount>1</RetryCount>",
       [](const TEnvelope& e) { EXPECT_EQ(e.Message, "&nbsp;&amp"); }},
      {"CreationDate is not read", "<CreationDate>99</CreationDate><RetryCount>1</RetryCount>",
       [](const TEnvelope& e) { EXPECT_EQ(e.CreationDate, 0); }},
      {"case-sensitive tags", "<message>x</message><RetryCount>1</RetryCount>",
       [](const TEnvelope& e) { EXPECT_EQ(e.Message, ""); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    // Owner starts as "admin", so the rows that expect "" show that a broken element clears the
    // field and does not leave the old value.
    TEnvelope e("admin");
    e.LoadFromXml(row.text);
    row.check(e);
  }
}

// Decimal takes a sign; hex takes one of the prefixes $, x, X, 0x or 0X and no sign. Spaces may
// lead, but a tab or a trailing space is refused. Hex may fill all 32 bits and is read as two's
// complement, so $FFFFFFFF is -1 and $80000000 is INT32_MIN, while $100000000 needs a 33rd bit.
// The value counts and not the number of digits: $00000000000A is 10.
TEST(EnvelopeText, RetryCountFormsAcceptedAndRefused) {
  struct Row {
    const char* text;
    std::int32_t value;  // when accepted
    bool accepted;
  };
  const Row rows[] = {
      {"7", 7, true},
      {"   7", 7, true},
      {"+7", 7, true},
      {"-7", -7, true},
      {"$1F", 31, true},
      {"x1f", 31, true},
      {"X1F", 31, true},
      {"0x1F", 31, true},
      {"0XfF", 255, true},
      {"$FFFFFFFF", -1, true},
      {"$80000000", INT32_MIN, true},
      {"$00000000000A", 10, true},
      {"2147483647", INT32_MAX, true},
      {"-2147483648", INT32_MIN, true},
      {"007", 7, true},
      {"", 0, false},
      {"7 ", 0, false},
      {"\t7", 0, false},
      {"-$10", 0, false},
      {"+0x10", 0, false},
      {"$", 0, false},
      {"0x", 0, false},
      {"$100000000", 0, false},
      {"2147483648", 0, false},
      {"-2147483649", 0, false},
      {"+", 0, false},
      {"1.5", 0, false},
      {"1e3", 0, false},
      {"$G", 0, false},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE("RetryCount '" + std::string(row.text) + "'");
    TEnvelope e("admin");
    const std::string text = "<RetryCount>" + std::string(row.text) + "</RetryCount>";
    if (row.accepted) {
      e.LoadFromXml(text);
      EXPECT_EQ(e.RetryCount, row.value);
    } else {
      // EXPECT_THROW cannot look at the message, so the exception is caught by hand. ADD_FAILURE
      // covers the case where nothing is thrown, which would otherwise pass unnoticed.
      try {
        e.LoadFromXml(text);
        ADD_FAILURE() << "accepted";
      } catch (const EConvertError& error) {
        EXPECT_EQ(std::string(error.what()),
                  "'" + std::string(row.text) + "' is not a valid integer value");
      }
    }
  }
}

// Loading writes into the envelope as it goes and undoes nothing on failure. A caller that catches
// the error holds a mix: the fields before RetryCount are new, here empty or GSMSMS, and those
// after it are old.
TEST(EnvelopeText, FailedRetryCountLeavesTheFieldsReadBeforeIt) {
  TEnvelope e("admin");
  e.History = "h";
  e.Status = "s";
  e.Operator = "o";
  e.Message = "old";
  // In an empty text each element reads as empty. That is harmless for the string fields, but an
  // empty RetryCount is not an integer, so this is where the load stops.
  EXPECT_THROW(e.LoadFromXml(""), EConvertError);
  EXPECT_EQ(e.MessageType, "GSMSMS");
  EXPECT_EQ(e.Owner, "");
  EXPECT_EQ(e.Id, "");
  EXPECT_EQ(e.CallbackId, "");
  EXPECT_EQ(e.Message, "");
  EXPECT_EQ(e.History, "h") << "read after RetryCount";
  EXPECT_EQ(e.Status, "s");
  EXPECT_EQ(e.Operator, "o");
}

// The cutting helpers accept positions and counts past the end and return an empty string, where
// std::string::substr would throw for position 6 of "abcde". Unescaping must not scan its own
// output again: "&amp;lt;" gives "&lt;" and not "<".
TEST(EnvelopeHelpers, ExtractTagCopyAfterDropRight) {
  EXPECT_EQ(talvo::ExtractTag("Message", "<MessageType>x</MessageType><Message>y</Message>"), "y");
  EXPECT_EQ(talvo::ExtractTag("A", "<A></A>"), "");
  EXPECT_EQ(talvo::ExtractTag("A", "<A>x"), "");
  EXPECT_EQ(talvo::ExtractTag("A", "zz</A><A>q</A>"), "q") << "closing tag after the opening";
  EXPECT_EQ(talvo::CopyAfter("abcde", 5), "");
  EXPECT_EQ(talvo::CopyAfter("abcde", 6), "");
  EXPECT_EQ(talvo::CopyAfter("abcde", 2), "cde");
  EXPECT_EQ(talvo::CopyAfter("abcde", 0), "abcde");
  EXPECT_EQ(talvo::DropRight("abc", 1), "ab");
  EXPECT_EQ(talvo::DropRight("abc", 3), "");
  EXPECT_EQ(talvo::DropRight("abc", 4), "");
  EXPECT_EQ(talvo::DropRight("abc", 0), "abc");
  EXPECT_EQ(talvo::XmlEscape("&<>'\"x"), "&amp;&lt;&gt;&apos;&quot;x");
  EXPECT_EQ(talvo::XmlUnescape("&amp;lt;"), "&lt;") << "one level only";
}

TEST(EnvelopeText, FromXmlReadsLikeLoadFromXml) {
  TEnvelope written = freshEnvelope("o&wner", "77");
  written.Message = "body <b>";
  written.RetryCount = 3;
  const std::string text = written.ToXml();
  TEnvelope loaded("someone");
  loaded.LoadFromXml(text);
  const TEnvelope read = TEnvelope::FromXml(text);
  // Comparing the written texts covers the written fields at once. The envelope loaded by hand
  // began with another owner, so nothing of its start may remain.
  EXPECT_EQ(read.ToXml(), loaded.ToXml());
  EXPECT_EQ(read.Id, "77");
  EXPECT_THROW(TEnvelope::FromXml("<Message>x</Message>"), EConvertError);
}

// The scan saves the unescaping: its text fields hold the characters as written, and a caller that
// needs the real value unescapes it. RetryCount is already a number, so a scan fails on a missing
// count just as a load does.
TEST(EnvelopeText, ScanFindsWhatLoadingReadsStillEscaped) {
  TEnvelope written = freshEnvelope("o&wner", "77");
  written.Message = "body <b> & 'q'";
  written.Recepient = "+49\"1\"";
  written.RetryCount = -4;
  const std::string text = written.ToXml();
  const talvo::TEnvelopeView scan = talvo::ScanEnvelope(text);
  EXPECT_EQ(scan.Message, "body &lt;b&gt; &amp; &apos;q&apos;") << "as written, escaped";
  EXPECT_EQ(talvo::XmlUnescape(scan.Message), written.Message);
  EXPECT_EQ(talvo::XmlUnescape(scan.Owner), "o&wner");
  EXPECT_EQ(talvo::XmlUnescape(scan.Recepient), written.Recepient);
  EXPECT_EQ(scan.Id, "77");
  EXPECT_EQ(scan.RetryCount, -4);
  EXPECT_EQ(talvo::ScanEnvelope("<RetryCount>1</RetryCount>").MessageType, "")
      << "no GSMSMS put in: the reader decides";
  EXPECT_THROW(talvo::ScanEnvelope("<Message>x</Message>"), EConvertError);
}

TEST(EnvelopeIds, DistinctEnvelopesGetDistinctIds) {
  std::set<std::string> ids;
  // A set drops duplicates, so a single repeated id makes its size fall short of 20000.
  for (int i = 0; i < 20000; ++i) ids.insert(TEnvelope("a").Id);
  EXPECT_EQ(ids.size(), 20000u);
}

TEST(EnvelopeIds, SequenceHandsOutTheWholeRangeBeforeRepeating) {
  talvo::EnvelopeIdSequence sequence;
  // One bit for each possible id, kept on the heap so that the size of the range does not weigh on
  // the stack.
  auto seen = std::make_unique<std::bitset<talvo::kEnvelopeIdRange>>();
  for (unsigned i = 0; i < talvo::kEnvelopeIdRange; ++i) {
    const std::uint32_t id = sequence.Next();
    ASSERT_LT(id, talvo::kEnvelopeIdRange);
    // Stops at the first repeat. As many draws as there are ids, all in range and none repeated,
    // means that each id came up exactly once.
    ASSERT_FALSE(seen->test(id)) << "id " << id << " repeated after " << i << " draws";
    seen->set(id);
  }
  EXPECT_LT(sequence.Next(), talvo::kEnvelopeIdRange) << "then starts a new round";
}

TEST(EnvelopeIds, TwoSequencesDoNotFollowTheSameOrder) {
  talvo::EnvelopeIdSequence a, b;
  int same = 0;
  // Counts the positions where both sequences give the same id, adding the comparison as 0 or 1.
  // Two different orders may still agree now and then by chance, so the limit is a few matches and
  // not zero.
  for (int i = 0; i < 100; ++i) same += a.Next() == b.Next();
  EXPECT_LT(same, 5) << "each sequence draws its own key";
}

}  // namespace
