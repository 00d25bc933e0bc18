// Turning a text message into submit_sm PDUs as the account's settings ask:
// sender, addresses, receipts, validity and how long texts go.

#include "transport/smpp/submission.h"

#include <gtest/gtest.h>

#include "transport/smpp/smpp_pdu.h"

namespace {

using namespace smpp;

// Runs PrepareSubmission with the fixed reference 0x1234 and decodes every resulting part back
// into a Pdu, so the tests check the encoded octets and not just the settings. A refusal comes
// back as a string in the variant. It gives an empty vector, and its reason is copied out only if
// the caller passed a pointer for it.
std::vector<Pdu> prepare(const TextMessage& message, const SubmitSettings& settings,
                         std::string* refusal = nullptr) {
  auto prepared = PrepareSubmission(message, 0x1234, settings);
  if (auto* reason = std::get_if<std::string>(&prepared)) {
    if (refusal) *refusal = *reason;
    return {};
  }
  std::vector<Pdu> pdus;
  for (const auto& part : std::get<OutgoingMessage>(prepared).Parts) {
    const auto r =
        DecodeOne(std::span(reinterpret_cast<const std::uint8_t*>(part.data()), part.size()));
    EXPECT_EQ(r.Status, DecodeStatus::Complete) << r.Error;
    pdus.push_back(r.Pdu);
  }
  return pdus;
}

// Settings with one change (designated initialisers would have to name
// every member to keep GCC quiet).
template <class Change>
SubmitSettings with(Change change) {
  // Starts from the defaults, so a test states only the members it depends on.
  SubmitSettings s;
  change(s);
  return s;
}

TextMessage text(std::string originator, std::string recipient, std::u16string body = u"Hi") {
  return {"1", std::move(originator), std::move(recipient), std::move(body), false};
}

// The type and plan follow the form of the address. A leading plus means international (1, 1) and
// is dropped from the address, bare digits give 0 and 1, and letters give 5 and 0. The last row
// shows that explicit values replace this choice: "12345" would get 0 and 1 but goes out as 3 and
// 9.
TEST(Addressing, AutomaticTypesFollowTheAddressAndExplicitOnesWin) {
  // clang-format off
  const struct {
    const char* reason;
    std::string originator;
    SubmitSettings settings;
    std::string source;
    int ton, npi;
  } rows[] = {
      {"international",        "+4917012345678", {}, "4917012345678", 1, 1},
      {"digits: unknown",      "12345",          {}, "12345",         0, 1},
      {"letters: alphanumeric","Shop",           {}, "Shop",          5, 0},
      {"source_addr replaces the originator", "+1", with([](auto& s) { s.SourceAddr = "Brand"; }), "Brand", 5, 0},
      {"explicit type and plan", "12345", with([](auto& s) { s.SourceTon = 3, s.SourceNpi = 9; }), "12345", 3, 9},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    const auto pdus = prepare(text(row.originator, "+4915112345678"), row.settings);
    ASSERT_EQ(pdus.size(), 1u);
    EXPECT_EQ(pdus[0].SourceAddr, row.source);
    EXPECT_EQ(pdus[0].SourceAddrTon, row.ton);
    EXPECT_EQ(pdus[0].SourceAddrNpi, row.npi);
    // The recipient is the same in each row, so changes to the sender's settings must leave its
    // type alone.
    EXPECT_EQ(pdus[0].DestAddrTon, 1);
  }
  // This recipient has no plus to mark it as international, so the type has to come from DestTon.
  const auto pdus =
      prepare(text("", "4915112345678"), with([](auto& s) { s.DestTon = 1, s.DestNpi = 1; }));
  EXPECT_EQ(pdus.at(0).DestAddrTon, 1) << "a national-looking number sent as international";

  std::string refusal;
  // The name has 13 characters, two over the limit of 11.
  EXPECT_TRUE(prepare(text("VeryLongBrand", "+1"), {}, &refusal).empty());
  EXPECT_EQ(refusal, "Alphanumeric originator longer than 11 characters");
  // Type 5 is also what the letters would have given automatically. The length limit therefore
  // hangs on who chose the type, not on the type itself.
  EXPECT_EQ(prepare(text("VeryLongBrand", "+1"), with([](auto& s) { s.SourceTon = 5; })).size(), 1u)
      << "an explicit type is the user's word";
}

TEST(Addressing, ReceiptsValidityAndServiceTypeAreAskedFor) {
  // clang-format off
  const struct { ReceiptRequest request; int registered; } rows[] = {
      {ReceiptRequest::Final, 0x01}, {ReceiptRequest::FinalAndIntermediate, 0x11},
      {ReceiptRequest::Failure, 0x02}, {ReceiptRequest::None, 0x00},
  };
  // clang-format on
  for (const auto& row : rows) {
    // Using at(0) turns a refused message, which gives an empty vector, into a test failure
    // instead of undefined behaviour.
    const auto pdus = prepare(text("", "+1"), with([&](auto& s) { s.Receipts = row.request; }));
    EXPECT_EQ(pdus.at(0).RegisteredDelivery, row.registered);
  }
  const auto pdus = prepare(text("", "+1"), with([](auto& s) {
                              s.ServiceType = "CMT";
                              // An SMPP relative time, as the closing R says: two digits each for
                              // years, months, days, hours, minutes and seconds, here one day. It
                              // must reach the PDU unchanged.
                              s.ValidityPeriod = "000001000000000R";
                            }));
  EXPECT_EQ(pdus.at(0).ServiceType, "CMT");
  EXPECT_EQ(pdus.at(0).ValidityPeriod, "000001000000000R");
}

TEST(LongTexts, SarPartsCarryTheirParametersAndAPayloadCarriesTheWholeText) {
  SubmitSettings sar;
  sar.Coding.Long = LongMessages::Sar;
  const auto parts = prepare(text("", "+1", std::u16string(200, u'a')), sar);
  ASSERT_EQ(parts.size(), 2u);
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // SAR describes the parts in TLVs, so no user data header may be announced in esm_class.
    EXPECT_EQ(parts[i].EsmClass & kEsmUdhi, 0);
    ASSERT_TRUE(parts[i].FindTlv(kTagSarMsgRefNum));
    // The reference given by prepare, as two octets with the high one first.
    EXPECT_EQ(parts[i].FindTlv(kTagSarMsgRefNum)->Value, "\x12\x34");
    EXPECT_EQ(parts[i].FindTlv(kTagSarTotalSegments)->Value, "\x02");
    // Segments are numbered from 1, hence i + 1.
    EXPECT_EQ(parts[i].FindTlv(kTagSarSegmentSeqnum)->Value, std::string(1, char(i + 1)));
  }
  // The parts add up to exactly the 200 characters, one octet each, so nothing was lost at the cut
  // and no header takes up room.
  EXPECT_EQ(parts[0].ShortMessage.size() + parts[1].ShortMessage.size(), 200u);

  SubmitSettings payload;
  payload.Coding.Long = LongMessages::Payload;
  const auto whole = prepare(text("", "+1", std::u16string(1000, u'b')), payload);
  ASSERT_EQ(whole.size(), 1u);
  // The text travels in message_payload alone, so short_message has to stay empty.
  EXPECT_TRUE(whole[0].ShortMessage.empty());
  ASSERT_TRUE(whole[0].FindTlv(kTagMessagePayload));
  EXPECT_EQ(whole[0].FindTlv(kTagMessagePayload)->Value, std::string(1000, 'b'));
}

}  // namespace
