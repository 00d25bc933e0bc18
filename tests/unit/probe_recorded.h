#pragma once

// What the probe's step tests feed the steps: engines' PDUs as the
// simulator recorded them (--record writes their octets in hex), decoded by
// the core's own decoder; plain answers and receipts made by field; and
// messages as the probe sent them.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "cli/probe_transcript.h"
#include "transport/smpp/receipt.h"
#include "transport/smpp/smpp_pdu.h"
#include "transport/smpp/smpp_status.h"

namespace talvo::cli::testing {

inline smpp::Pdu Recorded(std::string_view hex) {
  std::vector<std::uint8_t> octets;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    octets.push_back(
        static_cast<std::uint8_t>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16)));
  }
  const smpp::DecodeResult r = smpp::DecodeOne(octets);
  EXPECT_EQ(r.Status, smpp::DecodeStatus::Complete) << hex;
  return r.Pdu;
}

inline smpp::Pdu SubmitAnswer(std::uint32_t sequence, std::uint32_t status, std::string id) {
  smpp::Pdu pdu = smpp::HeaderOnly(smpp::kSubmitSmResp, sequence, status);
  pdu.MessageId = std::move(id);
  return pdu;
}

// A receipt in the text engines commonly send, its TLVs too when asked.
inline smpp::Pdu ReceiptFor(const std::string& id, smpp::MessageState state, bool text = true,
                            bool tlvs = true) {
  smpp::Pdu pdu;
  pdu.CommandId = smpp::kDeliverSm;
  pdu.EsmClass = smpp::kEsmDeliveryReceipt;
  if (text) pdu.ShortMessage = smpp::FormatReceiptText(id, state, "2701021643");
  if (tlvs) {
    pdu.Tlvs.push_back({smpp::kTagReceiptedMessageId, id + '\0'});
    pdu.Tlvs.push_back({smpp::kTagMessageState, std::string(1, static_cast<char>(state))});
  }
  return pdu;
}

inline SentMessage Message(std::string name, int parts) {
  SentMessage s;
  s.Name = std::move(name);
  s.Parts = parts;
  return s;
}

}  // namespace talvo::cli::testing
