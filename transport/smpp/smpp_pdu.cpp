#include "transport/smpp/smpp_pdu.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "transport/smpp/smpp_status.h"

namespace smpp {
namespace {

enum class FieldKind { U8, CString, ShortMessage };

// Describes one mandatory field through a pointer to member, so that one loop can serve every
// command. Kind decides which pointer is set: U8 for a single octet, Text for the two string
// kinds. The other stays null and must not be followed.
struct Field {
  const char* Name;
  FieldKind Kind;
  std::uint8_t Pdu::*U8 = nullptr;
  std::string Pdu::*Text = nullptr;
  // For ShortMessage this is the highest sm_length accepted, not counting the length octet itself.
  std::size_t Max = 0;  // CString: octets including the terminating zero
};

// The most of an odd field in an OK answer that is kept.
constexpr std::size_t kLenientFieldMax = 254;

constexpr Field u8(const char* name, std::uint8_t Pdu::*member) {
  return {name, FieldKind::U8, member, nullptr, 1};
}
constexpr Field cstr(const char* name, std::string Pdu::*member, std::size_t max) {
  return {name, FieldKind::CString, nullptr, member, max};
}

// SMPP 3.4, section 4: the mandatory fields of each PDU, in wire order.
constexpr Field kBindFields[] = {
    cstr("system_id", &Pdu::SystemId, 16),
    cstr("password", &Pdu::Password, 9),
    cstr("system_type", &Pdu::SystemType, 13),
    u8("interface_version", &Pdu::InterfaceVersion),
    u8("addr_ton", &Pdu::AddrTon),
    u8("addr_npi", &Pdu::AddrNpi),
    cstr("address_range", &Pdu::AddressRange, 41),
};
constexpr Field kBindRespFields[] = {cstr("system_id", &Pdu::SystemId, 16)};
constexpr Field kMessageFields[] = {
    cstr("service_type", &Pdu::ServiceType, 6),
    u8("source_addr_ton", &Pdu::SourceAddrTon),
    u8("source_addr_npi", &Pdu::SourceAddrNpi),
    cstr("source_addr", &Pdu::SourceAddr, 21),
    u8("dest_addr_ton", &Pdu::DestAddrTon),
    u8("dest_addr_npi", &Pdu::DestAddrNpi),
    cstr("destination_addr", &Pdu::DestinationAddr, 21),
    u8("esm_class", &Pdu::EsmClass),
    u8("protocol_id", &Pdu::ProtocolId),
    u8("priority_flag", &Pdu::PriorityFlag),
    cstr("schedule_delivery_time", &Pdu::ScheduleDeliveryTime, 17),
    cstr("validity_period", &Pdu::ValidityPeriod, 17),
    u8("registered_delivery", &Pdu::RegisteredDelivery),
    u8("replace_if_present_flag", &Pdu::ReplaceIfPresentFlag),
    u8("data_coding", &Pdu::DataCoding),
    u8("sm_default_msg_id", &Pdu::SmDefaultMsgId),
    {"short_message", FieldKind::ShortMessage, nullptr, &Pdu::ShortMessage, 254},
};
constexpr Field kMessageRespFields[] = {cstr("message_id", &Pdu::MessageId, 65)};
constexpr Field kQueryFields[] = {
    cstr("message_id", &Pdu::MessageId, 65),
    u8("source_addr_ton", &Pdu::SourceAddrTon),
    u8("source_addr_npi", &Pdu::SourceAddrNpi),
    cstr("source_addr", &Pdu::SourceAddr, 21),
};
constexpr Field kQueryRespFields[] = {
    cstr("message_id", &Pdu::MessageId, 65),
    cstr("final_date", &Pdu::FinalDate, 17),
    u8("message_state", &Pdu::MessageState),
    u8("error_code", &Pdu::ErrorCode),
};
// data_sm has no short_message (its text goes in message_payload), and
// addresses of up to 64 octets.
constexpr Field kDataSmFields[] = {
    cstr("service_type", &Pdu::ServiceType, 6),
    u8("source_addr_ton", &Pdu::SourceAddrTon),
    u8("source_addr_npi", &Pdu::SourceAddrNpi),
    cstr("source_addr", &Pdu::SourceAddr, 65),
    u8("dest_addr_ton", &Pdu::DestAddrTon),
    u8("dest_addr_npi", &Pdu::DestAddrNpi),
    cstr("destination_addr", &Pdu::DestinationAddr, 65),
    u8("esm_class", &Pdu::EsmClass),
    u8("registered_delivery", &Pdu::RegisteredDelivery),
    u8("data_coding", &Pdu::DataCoding),
};
// The phone now reachable, and the ESME address it is told for.
constexpr Field kAlertFields[] = {
    u8("source_addr_ton", &Pdu::SourceAddrTon), u8("source_addr_npi", &Pdu::SourceAddrNpi),
    cstr("source_addr", &Pdu::SourceAddr, 65),  u8("esme_addr_ton", &Pdu::DestAddrTon),
    u8("esme_addr_npi", &Pdu::DestAddrNpi),     cstr("esme_addr", &Pdu::DestinationAddr, 65),
};

struct CommandLayout {
  std::uint32_t Id;
  const char* Name;
  std::span<const Field> Fields;
  // When false, encoding leaves Pdu::Tlvs out and decoding counts octets after the last field as
  // an error.
  bool Tlvs;  // optional parameters may follow the mandatory fields
};

constexpr CommandLayout kCommands[] = {
    {kGenericNack, "generic_nack", {}, false},
    {kBindReceiver, "bind_receiver", kBindFields, false},
    {kBindReceiverResp, "bind_receiver_resp", kBindRespFields, true},
    {kBindTransmitter, "bind_transmitter", kBindFields, false},
    {kBindTransmitterResp, "bind_transmitter_resp", kBindRespFields, true},
    {kBindTransceiver, "bind_transceiver", kBindFields, false},
    {kBindTransceiverResp, "bind_transceiver_resp", kBindRespFields, true},
    {kSubmitSm, "submit_sm", kMessageFields, true},
    {kSubmitSmResp, "submit_sm_resp", kMessageRespFields, false},
    {kDeliverSm, "deliver_sm", kMessageFields, true},
    {kDeliverSmResp, "deliver_sm_resp", kMessageRespFields, false},
    {kQuerySm, "query_sm", kQueryFields, false},
    {kQuerySmResp, "query_sm_resp", kQueryRespFields, false},
    {kUnbind, "unbind", {}, false},
    {kUnbindResp, "unbind_resp", {}, false},
    {kEnquireLink, "enquire_link", {}, false},
    {kEnquireLinkResp, "enquire_link_resp", {}, false},
    {kAlertNotification, "alert_notification", kAlertFields, true},
    {kDataSm, "data_sm", kDataSmFields, true},
    {kDataSmResp, "data_sm_resp", kMessageRespFields, true},
};

// The result points into the constant table, so it stays valid for the whole run; null means the
// id is unknown.
const CommandLayout* findCommand(std::uint32_t id) {
  for (const auto& c : kCommands) {
    if (c.Id == id) return &c;
  }
  return nullptr;
}

// PDUs are written into octet vectors, or into strings where they are kept
// as a message's parts.
template <class Octets>
void put8(Octets& out, unsigned v) {
  // The cast goes to the container's own element type, since a string holds char and a vector
  // holds std::uint8_t.
  out.push_back(static_cast<typename Octets::value_type>(v & 0xFF));
}

template <class Octets>
void put32(Octets& out, std::uint32_t v) {
  put8(out, v >> 24);
  put8(out, v >> 16);
  put8(out, v >> 8);
  put8(out, v);
}

// Reads big-endian; the caller must have checked that four octets are there. Each octet is widened
// before its shift, because a plain octet would be promoted to int and 0x80 << 24 would reach the
// sign bit.
std::uint32_t get32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) |
         std::uint32_t{p[3]};
}

template <class Octets>
void putBytes(Octets& out, std::string_view s) {
  out.insert(out.end(), s.begin(), s.end());
}

// Reads the body fields of one PDU; every read is bounded by what is left.
class BodyReader {
 public:
  // Keeps a view and no copy, so the octets must outlive the reader.
  explicit BodyReader(std::span<const std::uint8_t> body) : m_body(body) {}

  std::size_t left() const { return m_body.size() - m_pos; }

  // An empty string is the error-free result; otherwise what was wrong.
  std::string read(Pdu& pdu, const Field& field) {
    switch (field.Kind) {
      case FieldKind::U8:
        if (left() < 1) return std::string(field.Name) + " is missing";
        pdu.*field.U8 = m_body[m_pos++];
        return {};
      case FieldKind::CString: {
        // The search ends at the field's bound or the end of the body, whichever comes first. With
        // 5 octets left, system_id (bound 16) is searched in those 5; a zero at index 3 gives 3
        // characters and moves m_pos on by 4, past the zero.
        const std::size_t limit = std::min(field.Max, left());
        const auto* begin = m_body.data() + m_pos;
        const auto* zero = static_cast<const std::uint8_t*>(std::memchr(begin, 0, limit));
        if (!zero) {
          return std::string(field.Name) + " is not terminated within " +
                 std::to_string(field.Max) + " octets";
        }
        const auto length = static_cast<std::size_t>(zero - begin);
        (pdu.*field.Text).assign(reinterpret_cast<const char*>(begin), length);
        m_pos += length + 1;
        return {};
      }
      case FieldKind::ShortMessage: {
        if (left() < 1) return "sm_length is missing";
        const std::size_t length = m_body[m_pos++];
        // The length is one octet, so with a bound of 254 the value refused here is 255.
        if (length > field.Max) return "sm_length " + std::to_string(length) + " is above 254";
        if (left() < length) return "short_message is shorter than sm_length";
        (pdu.*field.Text).assign(reinterpret_cast<const char*>(m_body.data() + m_pos), length);
        m_pos += length;
        return {};
      }
    }
    return "unknown field kind";
  }

  // Takes tag, length and value until the body is used up, keeping order, duplicates and
  // unfamiliar tags. The octets 04 24 00 02 68 69 give tag 0x0424 with the value "hi". On an error
  // the parameters read so far stay in pdu.
  std::string readTlvs(Pdu& pdu) {
    while (left() > 0) {
      if (left() < 4) return "a truncated optional parameter header";
      const std::uint16_t tag =
          static_cast<std::uint16_t>((m_body[m_pos] << 8) | m_body[m_pos + 1]);
      const std::size_t length =
          static_cast<std::size_t>((m_body[m_pos + 2] << 8) | m_body[m_pos + 3]);
      m_pos += 4;
      if (left() < length) return "optional parameter longer than the PDU";
      pdu.Tlvs.push_back(
          {tag, std::string(reinterpret_cast<const char*>(m_body.data() + m_pos), length)});
      m_pos += length;
    }
    return {};
  }

 private:
  std::span<const std::uint8_t> m_body;
  // Octets consumed so far. Each step forward is checked against left() first, so this never
  // passes the body's size and the subtraction in left() cannot wrap.
  std::size_t m_pos = 0;
};

std::string printable(std::string_view s) {
  std::string out;
  // The loop variable is unsigned so that octets from 0x80 up print as two hex digits instead of a
  // sign-extended number. A line feed becomes \x0A and a quote \x27; escaping the backslash too
  // keeps literal text distinct from an escape.
  for (const unsigned char c : s) {
    // The quote that encloses a value is escaped too, so that a value
    // always ends at the next one.
    if (c >= 0x20 && c < 0x7F && c != '\\' && c != '\'') {
      out += static_cast<char>(c);
    } else {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\x%02X", c);
      out += esc;
    }
  }
  return out;
}

}  // namespace

// Returns the first match when a tag occurs twice. The pointer leads into Tlvs and is no longer
// valid once that vector changes.
const Tlv* Pdu::FindTlv(std::uint16_t tag) const {
  for (const auto& t : Tlvs) {
    if (t.Tag == tag) return &t;
  }
  return nullptr;
}

std::string CommandName(std::uint32_t commandId) {
  if (const auto* c = findCommand(commandId)) return c->Name;
  char text[24];
  std::snprintf(text, sizeof text, "command 0x%08X", commandId);
  return text;
}

bool KnownCommand(std::uint32_t commandId) { return findCommand(commandId) != nullptr; }

Pdu HeaderOnly(std::uint32_t commandId, std::uint32_t sequence, std::uint32_t status) {
  Pdu pdu;
  pdu.CommandId = commandId;
  pdu.Sequence = sequence;
  pdu.CommandStatus = status;
  return pdu;
}

// The octets pdu takes encoded (as far as its fields fit): room taken at
// once, rather than doubled a push at a time from a few octets.
std::size_t encodedLength(const CommandLayout& layout, const Pdu& pdu) {
  std::size_t length = kHeaderLength;
  for (const Field& field : layout.Fields) {
    switch (field.Kind) {
      case FieldKind::U8:
        length += 1;
        break;
      case FieldKind::CString:
        length += (pdu.*field.Text).size() + 1;
        break;
      case FieldKind::ShortMessage:
        // The extra octet is sm_length here, where for a CString it is the closing zero.
        length += (pdu.*field.Text).size() + 1;
        break;
    }
  }
  if (layout.Tlvs) {
    for (const Tlv& tlv : pdu.Tlvs) length += 4 + tlv.Value.size();
  }
  return length;
}

namespace {

// Appends one PDU after whatever out already holds. Each length check that fails cuts out back to
// its old size before throwing, so PDUs appended earlier remain whole.
template <class Octets>
void encodeInto(const Pdu& pdu, Octets& out) {
  const CommandLayout* layout = findCommand(pdu.CommandId);
  if (!layout) throw std::invalid_argument("cannot encode " + CommandName(pdu.CommandId));
  const std::size_t start = out.size();
  // Grown as push_back would, so that many PDUs appended in turn still
  // take amortized constant time.
  const std::size_t needed = start + encodedLength(*layout, pdu);
  // Reserving just what is needed would reallocate on nearly every append. With a capacity of 100
  // and 120 needed, this takes 200.
  if (out.capacity() < needed) out.reserve(std::max(needed, 2 * out.capacity()));
  put32(out, 0);  // command_length, filled in below
  put32(out, pdu.CommandId);
  put32(out, pdu.CommandStatus);
  put32(out, pdu.Sequence);
  for (const Field& field : layout->Fields) {
    switch (field.Kind) {
      case FieldKind::U8:
        put8(out, pdu.*field.U8);
        break;
      case FieldKind::CString: {
        const std::string& text = pdu.*field.Text;
        // Max counts the closing zero, so system_id with 16 takes at most 15 characters. A zero
        // inside the text would end the field early for the reader and shift every field after it.
        if (text.size() >= field.Max || text.find('\0') != std::string::npos) {
          out.resize(start);
          throw std::length_error(std::string(field.Name) + " must be at most " +
                                  std::to_string(field.Max - 1) + " octets without a zero");
        }
        putBytes(out, text);
        put8(out, 0);
        break;
      }
      case FieldKind::ShortMessage: {
        const std::string& octets = pdu.*field.Text;
        if (octets.size() > field.Max) {
          out.resize(start);
          throw std::length_error("short_message must be at most 254 octets");
        }
        // A short message is preceded by its length, not closed by a zero, so it may contain zero
        // octets.
        put8(out, static_cast<unsigned>(octets.size()));
        putBytes(out, octets);
        break;
      }
    }
  }
  if (layout->Tlvs) {
    for (const Tlv& tlv : pdu.Tlvs) {
      // The length on the wire has two octets; a longer value would be written with a truncated
      // length.
      if (tlv.Value.size() > 0xFFFF) {
        out.resize(start);
        throw std::length_error("an optional parameter must be at most 65535 octets");
      }
      put8(out, tlv.Tag >> 8u);
      put8(out, tlv.Tag);
      put8(out, static_cast<unsigned>(tlv.Value.size() >> 8));
      put8(out, static_cast<unsigned>(tlv.Value.size()));
      putBytes(out, tlv.Value);
    }
  }
  const std::size_t length = out.size() - start;
  // Fields that pass their own checks can still add up to too much, as two optional parameters of
  // 40000 octets do.
  if (length > kMaxPduLength) {
    out.resize(start);
    throw std::length_error("PDU longer than " + std::to_string(kMaxPduLength) + " octets");
  }
  // command_length counts the whole PDU, its own four octets included, and is known only now. It
  // is written at start, not at 0, because out may hold earlier PDUs.
  const auto l = static_cast<std::uint32_t>(length);
  using Octet = typename Octets::value_type;
  out[start] = static_cast<Octet>(l >> 24);
  out[start + 1] = static_cast<Octet>((l >> 16) & 0xFF);
  out[start + 2] = static_cast<Octet>((l >> 8) & 0xFF);
  out[start + 3] = static_cast<Octet>(l & 0xFF);
}

}  // namespace

void Encode(const Pdu& pdu, std::vector<std::uint8_t>& out) { encodeInto(pdu, out); }

void Encode(const Pdu& pdu, std::string& out) { encodeInto(pdu, out); }

std::vector<std::uint8_t> Encode(const Pdu& pdu) {
  std::vector<std::uint8_t> out;
  Encode(pdu, out);
  return out;
}

std::string Describe(const Pdu& pdu) {
  std::string text = CommandName(pdu.CommandId) + " seq=" + std::to_string(pdu.Sequence);
  // A request normally carries status 0, so it is shown there only when set; a response shows it
  // even when it is OK.
  if (pdu.CommandStatus != 0 || pdu.IsResponse())
    text += " status=" + StatusText(pdu.CommandStatus);
  if (const CommandLayout* layout = findCommand(pdu.CommandId)) {
    for (const Field& field : layout->Fields) {
      text += ' ';
      text += field.Name;
      text += '=';
      if (field.Kind == FieldKind::U8) {
        text += std::to_string(pdu.*field.U8);
      } else {
        // Appended step by step on purpose: GCC 12 at -O2 misreads
        // "'" + string + "'" as an overlapping memcpy (-Wrestrict, a false
        // warning) and the Release build treats it as an error.
        text += '\'';
        text += printable(pdu.*field.Text);
        text += '\'';
      }
    }
  }
  for (const Tlv& tlv : pdu.Tlvs) {
    char tag[16];
    std::snprintf(tag, sizeof tag, " tlv 0x%04X=", tlv.Tag);
    text += tag;
    text += '\'';  // step by step, as above
    text += printable(tlv.Value);
    text += '\'';
  }
  return text;
}

namespace {

// Empties result as a fresh one is, but keeps the room of what a busy link
// fills at every PDU: the short message of a receipt and its optional
// parameters.
void startAfresh(DecodeResult& result) {
  std::string shortMessage = std::move(result.Pdu.ShortMessage);
  std::vector<Tlv> tlvs = std::move(result.Pdu.Tlvs);
  shortMessage.clear();
  tlvs.clear();
  // This also sets Status back to NeedMore, which Next relies on when it returns early without
  // setting one.
  result = DecodeResult{};
  result.Pdu.ShortMessage = std::move(shortMessage);
  result.Pdu.Tlvs = std::move(tlvs);
}

// Decodes bytes into result, started afresh.
void decodeInto(std::span<const std::uint8_t> bytes, DecodeResult& result) {
  // The length must match exactly, so a cut-off PDU is Fatal here and not NeedMore. Next passes
  // exactly command_length octets, after checking the range.
  if (bytes.size() < kHeaderLength || get32(bytes.data()) != bytes.size()) {
    result.Status = DecodeStatus::Fatal;
    result.Error = "command_length does not match the PDU";
    return;
  }
  Pdu& pdu = result.Pdu;
  // The header is stored before anything can fail on the command or body, so a Recoverable result
  // still has the sequence number needed for an answer.
  pdu.CommandId = get32(bytes.data() + 4);
  pdu.CommandStatus = get32(bytes.data() + 8);
  pdu.Sequence = get32(bytes.data() + 12);
  const CommandLayout* layout = findCommand(pdu.CommandId);
  if (!layout) {
    result.Status = DecodeStatus::Recoverable;
    result.ErrorStatus = ESME_RINVCMDID;
    result.Error = "unknown " + CommandName(pdu.CommandId);
    return;
  }
  BodyReader reader(bytes.subspan(kHeaderLength));
  // A refusing response may come without its body.
  const bool bodyless = pdu.IsResponse() && pdu.CommandStatus != 0 && reader.left() == 0;
  std::string error;
  if (!bodyless) {
    for (const Field& field : layout->Fields) {
      error = reader.read(pdu, field);
      if (!error.empty()) break;
    }
    if (error.empty() && layout->Tlvs) error = reader.readTlvs(pdu);
    if (error.empty() && reader.left() > 0) {
      error = std::to_string(reader.left()) + " octets after the last field";
    }
  }
  // Only the bind and message responses have a single CString field. A submit_sm_resp with status
  // OK and an empty body ends up here too, and gives an empty message_id.
  if (!error.empty() && pdu.IsResponse() && pdu.CommandStatus == ESME_ROK &&
      layout->Fields.size() == 1 && layout->Fields[0].Kind == FieldKind::CString) {
    // An answer that says OK is OK even when its one field (message_id,
    // system_id) is overlong or unterminated: read it up to its zero or the
    // end of the body, bounded, and say what was odd. Refusing it would make
    // the sender try again and the message go twice.
    const auto body = bytes.subspan(kHeaderLength);
    // Without a zero, find returns the end and the whole body counts, up to the limit: 300 octets
    // without a zero keep 254. The body "abc", a zero and two more octets gives "abc".
    const std::size_t length =
        std::min({static_cast<std::size_t>(std::find(body.begin(), body.end(), 0) - body.begin()),
                  body.size(), kLenientFieldMax});
    (pdu.*layout->Fields[0].Text).assign(reinterpret_cast<const char*>(body.data()), length);
    // Optional parameters read before the error would otherwise remain as a partial list.
    pdu.Tlvs.clear();
    result.Status = DecodeStatus::Complete;
    result.Oddity = CommandName(pdu.CommandId) + ": " + error + "; taken as OK";
    return;
  }
  if (!error.empty()) {
    result.Status = DecodeStatus::Recoverable;
    result.ErrorStatus = ESME_RINVCMDLEN;
    result.Error = CommandName(pdu.CommandId) + ": " + error;
    return;
  }
  result.Status = DecodeStatus::Complete;
}

}  // namespace

DecodeResult DecodeOne(std::span<const std::uint8_t> bytes) {
  DecodeResult result;
  DecodeOne(bytes, result);
  return result;
}

void DecodeOne(std::span<const std::uint8_t> bytes, DecodeResult& result) {
  startAfresh(result);
  decodeInto(bytes, result);
}

void Decoder::Feed(std::span<const std::uint8_t> bytes) {
  // Once everything has been read, the buffer is emptied with nothing to move. This overwrites the
  // last PDU's octets, one reason LastBytes ends with the next Feed.
  if (m_offset > 0 && m_offset == m_buffer.size()) {
    m_buffer.clear();
    m_offset = 0;
  }
  m_buffer.insert(m_buffer.end(), bytes.begin(), bytes.end());
}

DecodeResult Decoder::Next() {
  DecodeResult result;
  Next(result);
  return result;
}

void Decoder::Next(DecodeResult& result) {
  startAfresh(result);
  // Nothing resets m_failed: after a bad length the start of the next PDU cannot be found, so
  // every later call answers Fatal, whatever is fed.
  if (m_failed) {
    result.Status = DecodeStatus::Fatal;
    result.Error = "the stream failed earlier";
    return;
  }
  // Dropping what was read is left until now, so that the last PDU's
  // octets stay readable until the next one is asked for.
  if (m_offset > 65536 && m_offset * 2 > m_buffer.size()) {
    m_buffer.erase(m_buffer.begin(), m_buffer.begin() + static_cast<std::ptrdiff_t>(m_offset));
    m_offset = 0;
    m_lastLength = 0;
  }
  if (Buffered() < 4) return;
  const std::uint32_t length = get32(m_buffer.data() + m_offset);
  // Checked as soon as four octets are there, so an absurd length fails at once instead of leaving
  // the caller waiting for octets to fill it.
  if (length < kHeaderLength || length > kMaxPduLength) {
    m_failed = true;
    result.Status = DecodeStatus::Fatal;
    result.Error = "command_length " + std::to_string(length) + " is outside " +
                   std::to_string(kHeaderLength) + ".." + std::to_string(kMaxPduLength);
    return;
  }
  // Nothing has been consumed yet, so the next call reads the same length again.
  if (Buffered() < length) return;
  decodeInto(std::span(m_buffer.data() + m_offset, length), result);
  // The PDU counts as consumed even when its body was Recoverable. The next call then starts at
  // the following PDU, and LastBytes can show the octets that could not be read.
  m_lastOffset = m_offset;
  m_lastLength = length;
  m_offset += length;
}

std::span<const std::uint8_t> Decoder::LastBytes() const {
  return std::span(m_buffer.data() + m_lastOffset, m_lastLength);
}

}  // namespace smpp
