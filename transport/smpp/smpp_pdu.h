#pragma once

// SMPP 3.4 PDUs: one struct that holds the fields of every PDU this library
// sends or accepts, a field table per command that encoding, decoding and
// tracing all use, and a decoder that is fed bytes and does no I/O.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace smpp {

enum CommandId : std::uint32_t {
  kGenericNack = 0x80000000,
  kBindReceiver = 0x00000001,
  kBindReceiverResp = 0x80000001,
  kBindTransmitter = 0x00000002,
  kBindTransmitterResp = 0x80000002,
  kSubmitSm = 0x00000004,
  kSubmitSmResp = 0x80000004,
  kDeliverSm = 0x00000005,
  kDeliverSmResp = 0x80000005,
  kUnbind = 0x00000006,
  kUnbindResp = 0x80000006,
  kBindTransceiver = 0x00000009,
  kBindTransceiverResp = 0x80000009,
  kQuerySm = 0x00000003,
  kQuerySmResp = 0x80000003,
  kEnquireLink = 0x00000015,
  kEnquireLinkResp = 0x80000015,
  kAlertNotification = 0x00000102,  // takes no response
  kDataSm = 0x00000103,
  kDataSmResp = 0x80000103,
};

inline constexpr std::uint32_t kResponseBit = 0x80000000;
inline constexpr std::size_t kHeaderLength = 16;

inline constexpr bool IsBindResponse(std::uint32_t commandId) {
  return commandId == kBindTransceiverResp || commandId == kBindTransmitterResp ||
         commandId == kBindReceiverResp;
}
// Large enough for a submit_sm carrying a 64 KiB message_payload.
inline constexpr std::size_t kMaxPduLength = 70000;

// Optional parameter tags we read or write.
enum TlvTag : std::uint16_t {
  kTagReceiptedMessageId = 0x001E,
  kTagSarMsgRefNum = 0x020C,
  kTagSarTotalSegments = 0x020E,
  kTagSarSegmentSeqnum = 0x020F,
  kTagMsAvailabilityStatus = 0x0422,
  kTagMessagePayload = 0x0424,
  kTagMessageState = 0x0427,
};

// esm_class bits.
inline constexpr std::uint8_t kEsmUdhi = 0x40;
inline constexpr std::uint8_t kEsmTypeMask = 0x3C;
inline constexpr std::uint8_t kEsmDeliveryReceipt = 0x04;
inline constexpr std::uint8_t kEsmIntermediateNotification = 0x20;

// registered_delivery bits (SMPP 3.4, 5.2.17).
inline constexpr std::uint8_t kReceiptRequestMask = 0x03;
inline constexpr std::uint8_t kReceiptOnFinal = 0x01;    // success or failure
inline constexpr std::uint8_t kReceiptOnFailure = 0x02;  // failure only
inline constexpr std::uint8_t kIntermediateNotificationAsked = 0x10;

struct Tlv {
  std::uint16_t Tag = 0;
  std::string Value;  // raw octets
};

struct Pdu {
  std::uint32_t CommandId = 0;
  std::uint32_t CommandStatus = 0;
  std::uint32_t Sequence = 0;

  // bind_* and bind_*_resp
  std::string SystemId;
  std::string Password;
  std::string SystemType;
  std::uint8_t InterfaceVersion = 0x34;
  std::uint8_t AddrTon = 0;
  std::uint8_t AddrNpi = 0;
  std::string AddressRange;

  // submit_sm, deliver_sm and data_sm; alert_notification's esme_addr goes
  // in the destination's fields
  std::string ServiceType;
  std::uint8_t SourceAddrTon = 0;
  std::uint8_t SourceAddrNpi = 0;
  std::string SourceAddr;
  std::uint8_t DestAddrTon = 0;
  std::uint8_t DestAddrNpi = 0;
  std::string DestinationAddr;
  std::uint8_t EsmClass = 0;
  std::uint8_t ProtocolId = 0;
  std::uint8_t PriorityFlag = 0;
  std::string ScheduleDeliveryTime;
  std::string ValidityPeriod;
  std::uint8_t RegisteredDelivery = 0;
  std::uint8_t ReplaceIfPresentFlag = 0;
  std::uint8_t DataCoding = 0;
  std::uint8_t SmDefaultMsgId = 0;
  std::string ShortMessage;  // raw octets, at most 254

  // submit_sm_resp, deliver_sm_resp and data_sm_resp; query_sm and its answer
  std::string MessageId;
  // query_sm_resp: when the message reached its final state, the state
  // (SMPP 3.4, 5.2.28: 1 enroute ... 8 rejected) and the network's error.
  std::string FinalDate;
  std::uint8_t MessageState = 0;
  std::uint8_t ErrorCode = 0;

  std::vector<Tlv> Tlvs;

  bool IsResponse() const { return (CommandId & kResponseBit) != 0; }
  const Tlv* FindTlv(std::uint16_t tag) const;
};

// The command's name, "bind_transceiver"; "command 0x..." when unknown.
std::string CommandName(std::uint32_t commandId);
// False for command ids without a field table.
bool KnownCommand(std::uint32_t commandId);

// Appends the PDU's bytes to out. Throws std::length_error when a field is
// longer than the protocol allows.
void Encode(const Pdu& pdu, std::vector<std::uint8_t>& out);
void Encode(const Pdu& pdu, std::string& out);
std::vector<std::uint8_t> Encode(const Pdu& pdu);

// One line naming every field, for traces and test failures.
std::string Describe(const Pdu& pdu);

// A PDU with just a header: requests without a body and their responses.
Pdu HeaderOnly(std::uint32_t commandId, std::uint32_t sequence, std::uint32_t status = 0);

enum class DecodeStatus {
  NeedMore,     // not a whole PDU yet
  Complete,     // Pdu holds the next PDU
  Recoverable,  // a whole PDU that could not be read: answer generic_nack, go on
  Fatal,        // the stream cannot be trusted any more: close the session
};

struct DecodeResult {
  DecodeStatus Status = DecodeStatus::NeedMore;
  smpp::Pdu Pdu;                  // Complete; for Recoverable, the header
  std::uint32_t ErrorStatus = 0;  // Recoverable: the status to answer with
  std::string Error;              // Recoverable and Fatal: what was wrong
  // Complete: what was odd about a PDU read leniently (an answer that says
  // OK but whose one field is malformed), for the log.
  std::string Oddity;
};

// Fed bytes as they arrive; hands out whole PDUs. Every length is checked
// against its bound before anything is allocated.
class Decoder {
 public:
  void Feed(std::span<const std::uint8_t> bytes);
  DecodeResult Next();
  // The same into result, whose strings keep their room: a reader of many
  // PDUs allocates for the first few only.
  void Next(DecodeResult& result);
  std::size_t Buffered() const { return m_buffer.size() - m_offset; }
  // The octets of the PDU Next() handed out last; valid until the next call
  // to Feed or Next.
  std::span<const std::uint8_t> LastBytes() const;

 private:
  std::vector<std::uint8_t> m_buffer;
  std::size_t m_offset = 0;
  std::size_t m_lastOffset = 0, m_lastLength = 0;
  bool m_failed = false;
};

// Decodes exactly one PDU's bytes (header included).
DecodeResult DecodeOne(std::span<const std::uint8_t> bytes);
void DecodeOne(std::span<const std::uint8_t> bytes, DecodeResult& result);

}  // namespace smpp
