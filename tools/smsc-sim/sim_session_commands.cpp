// What a session answers to each PDU its client sends: binds checked
// against the accounts, keep-alives, submissions accepted or refused as
// the options say (with their receipts and the echo), and the rest.

#include "tools/smsc-sim/sim_session.h"

#include <algorithm>
#include <charconv>
#include <ctime>

#include "tools/smsc-sim/receipt_builder.h"
#include "tools/smsc-sim/simulator.h"
#include "transport/smpp/message_coding.h"
#include "transport/smpp/smpp_status.h"
#include "transport/smpp/submission.h"

namespace smsc_sim {
namespace {

// The receipt text's date form, YYMMDDhhmm.
std::string receiptDate() {
  const std::time_t now = std::time(nullptr);
  std::tm utc{};
  gmtime_r(&now, &utc);
  char text[16];
  std::strftime(text, sizeof text, "%y%m%d%H%M", &utc);
  return text;
}

}  // namespace

void SimSession::handle(const smpp::Pdu& pdu) {
  using namespace smpp;
  switch (pdu.CommandId) {
    case kBindTransceiver:
    case kBindTransmitter:
    case kBindReceiver:
      answerBind(pdu);
      return;
    case kEnquireLink:
      answerKeepAlive(pdu);
      return;
    case kUnbind:
      send(HeaderOnly(kUnbindResp, pdu.Sequence));
      flush();
      m_bound = false;
      return;
    case kSubmitSm:
      if (!m_bound || !m_sends) {
        send(HeaderOnly(kSubmitSmResp, pdu.Sequence, ESME_RINVBNDSTS));
        return;
      }
      submit(pdu);
      return;
    case kQuerySm:
      if (m_sim.m_options.NoQuerySm) {
        send(HeaderOnly(kGenericNack, pdu.Sequence, ESME_RINVCMDID));
      } else {
        answerQuery(pdu);
      }
      return;
    case kDeliverSmResp:
    case kDataSmResp:
      m_unanswered.erase(pdu.Sequence);
      return;
    case kEnquireLinkResp:
    case kUnbindResp:
    case kGenericNack:
      return;
    default:
      if (!pdu.IsResponse()) send(HeaderOnly(kGenericNack, pdu.Sequence, ESME_RINVCMDID));
      return;
  }
}

void SimSession::Alert(smpp::Pdu alert) {
  if (!m_bound || !m_receives || m_closed) return;
  // For the ESME's address: the one it bound with, which may be empty.
  alert.DestAddrTon = m_bind.AddrTon;
  alert.DestAddrNpi = m_bind.AddrNpi;
  alert.DestinationAddr = m_bind.AddressRange;
  alert.Sequence = m_sequence.Next();
  send(alert);
  flush();
}

void SimSession::SendOctets(std::vector<std::uint8_t> octets) {
  if (!m_bound || !m_receives || m_closed) return;
  const std::uint32_t sequence = m_sequence.Next();
  for (int i = 0; i < 4; ++i) octets[15 - i] = static_cast<std::uint8_t>(sequence >> (8 * i));
  m_output.insert(m_output.end(), octets.begin(), octets.end());
  if (m_sim.m_record) m_sim.record(false, m_number, octets);
  flush();
}

void SimSession::answerBind(const smpp::Pdu& bind) {
  using namespace smpp;
  // Some engines answer every bind with one kind of response.
  const std::uint32_t answered = m_sim.m_options.BindAnswer.value_or(bind.CommandId);
  Pdu resp = HeaderOnly(answered | kResponseBit, bind.Sequence);
  const auto account = m_sim.m_options.Accounts.find(bind.SystemId);
  if (m_bound) {
    resp.CommandStatus = ESME_RALYBND;
  } else if (account == m_sim.m_options.Accounts.end() || account->second != bind.Password) {
    resp.CommandStatus = ESME_RINVPASWD;
  } else if (const auto refusal = m_sim.bindRefusal(bind.SystemId, bind.CommandId)) {
    resp.CommandStatus = refusal;
  } else {
    m_bound = true;
    m_sends = bind.CommandId != kBindReceiver;
    m_receives = bind.CommandId != kBindTransmitter;
    m_bind = bind;
    resp.SystemId = "smsc-sim";
    ++m_sim.m_counters.Binds;
  }
  send(resp);
  if (m_bound && m_account.empty()) bound(bind.SystemId);
  if (m_bound) m_sim.firstBind();
}

void SimSession::answerKeepAlive(const smpp::Pdu& enquire) {
  using namespace smpp;
  if (m_sim.m_options.SilentKeepAlive) return;
  if (const auto until = m_sim.silentUntil(); until > Clock::now()) {
    m_responses.emplace(until, HeaderOnly(kEnquireLinkResp, enquire.Sequence));
    armTimer();
    return;
  }
  send(HeaderOnly(kEnquireLinkResp, enquire.Sequence));
}

// Each bind's own cap, a bucket that holds a second's worth, as providers
// that cap a bind's rate and allow several binds.
bool SimSession::takeBindToken(Clock::time_point now) {
  const double cap = m_sim.m_options.MaxRatePerBind;
  if (cap == 0) return true;
  if (m_bindTokens < 0) {
    m_bindTokens = cap;
  } else {
    const double elapsed = std::chrono::duration<double>(now - m_bindRefilled).count();
    m_bindTokens = std::min(cap, m_bindTokens + elapsed * cap);
  }
  m_bindRefilled = now;
  if (m_bindTokens < 1) return false;
  m_bindTokens -= 1;
  return true;
}

void SimSession::submit(const smpp::Pdu& pdu) {
  using namespace smpp;
  const Options& o = m_sim.m_options;
  if (o.HalfOpenAfter && ++m_submits >= o.HalfOpenAfter) {
    m_halfOpen = true;  // this one, and all after it, go unanswered
    return;
  }
  const auto now = Clock::now();
  if (m_sim.throttling(now) || !takeBindToken(now) || !m_sim.takeToken()) {
    ++m_sim.m_counters.Throttled;
    send(HeaderOnly(kSubmitSmResp, pdu.Sequence, o.ThrottleStatus));
    return;
  }
  if (o.RefuseLatin1 && pdu.DataCoding == kCodingLatin1) {
    send(HeaderOnly(kSubmitSmResp, pdu.Sequence, ESME_RINVDCS));
    return;
  }
  if (o.RefuseUdh && (pdu.EsmClass & kEsmUdhi)) {
    constexpr std::uint32_t kInvalidEsmClass = 0x00000043;  // ESME_RINVESMCLASS
    send(HeaderOnly(kSubmitSmResp, pdu.Sequence, kInvalidEsmClass));
    return;
  }
  ++m_sim.m_counters.Submits;
  Pdu resp = HeaderOnly(kSubmitSmResp, pdu.Sequence);
  const std::uint64_t id = m_sim.nextMessageId();
  resp.MessageId = o.OneId.empty() ? FormatId(id, o.Ids) : o.OneId;
  auto respondAt = std::max(now + m_sim.responseDelay(), m_sim.silentUntil());
  const std::string recipient = smpp::FormatAddress(pdu.DestAddrTon, pdu.DestinationAddr);
  const bool fail = o.Undeliverable.count(recipient) > 0 ||
                    o.Undeliverable.count(pdu.DestinationAddr) > 0 || m_sim.failNext();
  const std::uint8_t asked = pdu.RegisteredDelivery & kReceiptRequestMask;
  const bool receipt = (asked == kReceiptOnFinal || (asked == kReceiptOnFailure && fail)) &&
                       !(fail && o.ReceiptsOnSuccessOnly);
  const auto finalDue = now + m_sim.deliverDelay();
  m_sim.m_records.Note(id, finalDue, !fail);
  if (receipt && m_sim.receiptFor(pdu)) {
    const ReceiptBuilder receipts(pdu, receiptId(id), o.Receipts, receiptDate(), o.ReceiptsUcs2);
    if (pdu.RegisteredDelivery & kIntermediateNotificationAsked) {
      routeReceipt({now + std::chrono::milliseconds(o.EnrouteMs), receipts.EnRoute()}, m_enroute);
    }
    // A receipt lost, as engines lose them: the record still knows.
    if (!m_sim.loseNext()) routeReceipt({finalDue, receipts.Final(!fail)}, m_final);
    if (m_receives && !o.ReceiptToOtherSession && o.ReceiptBeforeResponse) {
      respondAt = std::max(respondAt, finalDue + std::chrono::milliseconds(1));
    }
  }
  answerAt(respondAt, now, std::move(resp));
  if (recipient == o.EchoNumber) echo(pdu, now);

  m_sim.accepted();
  if (o.DropAfter && m_sim.m_counters.Submits % o.DropAfter == 0) {
    flush();
    // Let this answer go out first; then every link drops.
    asio::post(m_sim.m_io, [&sim = m_sim] { sim.DropAll(); });
  }
}

// query_sm, answered from the record of what was taken: en route until
// its final state is due, then delivered or undeliverable; a message not in
// the record (never taken, or too long ago) is ESME_RQUERYFAIL.
void SimSession::answerQuery(const smpp::Pdu& pdu) {
  using namespace smpp;
  const Options& o = m_sim.m_options;
  const bool hex = o.Ids == IdFormat::Hex || o.Ids == IdFormat::HexPadded;
  std::string_view digits = pdu.MessageId;
  if (o.Ids == IdFormat::Uuid && digits.size() > 12) digits = digits.substr(digits.size() - 12);
  std::uint64_t id = 0;
  const auto [end, error] =
      std::from_chars(digits.data(), digits.data() + digits.size(), id, hex ? 16 : 10);
  const auto record =
      error == std::errc{} && end == digits.data() + digits.size() && o.OneId.empty()
          ? m_sim.m_records.Find(id)
          : std::nullopt;
  if (!record) {
    send(HeaderOnly(kQuerySmResp, pdu.Sequence, ESME_RQUERYFAIL));
    return;
  }
  Pdu resp = HeaderOnly(kQuerySmResp, pdu.Sequence);
  resp.MessageId = pdu.MessageId;
  if (Clock::now() < record->Final) {
    resp.MessageState = 1;  // ENROUTE
  } else {
    resp.MessageState = record->Delivered ? 2 : 5;  // DELIVERED, UNDELIVERABLE
    resp.ErrorCode = record->Delivered ? 0 : 1;
    resp.FinalDate = receiptDate() + "00000+";
  }
  send(resp);
}

// The id a message's receipts name: as answered, in another format, or
// (as some engines do) an id of their own that no answer gave.
std::string SimSession::receiptId(std::uint64_t id) const {
  const Options& o = m_sim.m_options;
  constexpr std::uint64_t kForeign = std::uint64_t{1} << 40;
  if (o.ForeignReceiptIds) return FormatId(id + kForeign, o.ReceiptIds.value_or(o.Ids));
  return o.OneId.empty() ? FormatId(id, o.ReceiptIds.value_or(o.Ids)) : o.OneId;
}

void SimSession::answerAt(Clock::time_point at, Clock::time_point now, smpp::Pdu resp) {
  if (at <= now) {
    send(resp);
  } else {
    m_responses.emplace(at, std::move(resp));
    armTimer();
  }
}

// The same message back from the echo number, in the same coding and split
// the same way.
void SimSession::echo(const smpp::Pdu& submit, Clock::time_point now) {
  using namespace smpp;
  Pdu echo = ReplyTo(submit);
  echo.EsmClass = submit.EsmClass & kEsmUdhi;
  echo.DataCoding = submit.DataCoding;
  echo.ShortMessage = submit.ShortMessage;
  if (const Tlv* payload = submit.FindTlv(kTagMessagePayload)) echo.Tlvs.push_back(*payload);
  const Options& o = m_sim.m_options;
  if (o.EchoAsText && !(submit.EsmClass & kEsmUdhi) && echo.Tlvs.empty()) {
    // Read as this engine reads a submission, written as it writes an
    // incoming message: what a real engine's echo shows of its alphabet.
    TextMessage text;
    text.Recipient = "1";  // only the text is used
    text.Text = ReadIncoming(submit, o.DataCoding0).Text;
    const bool dataCoding1 = o.DataCoding1 == DefaultAlphabet::Gsm7;
    SubmitSettings written;
    written.Receipts = ReceiptRequest::None;
    written.Coding.Alphabet = dataCoding1 ? DefaultAlphabet::Gsm7 : o.DataCoding0;
    written.Coding.Latin1 = false;
    const auto prepared = PrepareSubmission(text, 1, written);
    if (const auto* ready = std::get_if<OutgoingMessage>(&prepared);
        ready && ready->Parts.size() == 1) {
      const std::string& octets = ready->Parts.front();
      const Pdu coded =
          DecodeOne(std::span(reinterpret_cast<const std::uint8_t*>(octets.data()), octets.size()))
              .Pdu;
      // GSM codes go with data_coding 1 where the engine writes them so.
      echo.DataCoding =
          dataCoding1 && coded.DataCoding == kCodingGsm7 ? kCodingIa5 : coded.DataCoding;
      echo.ShortMessage = coded.ShortMessage;
    }
  }
  ++m_sim.m_counters.Incoming;
  if (!m_receives) {
    m_sim.route(m_account, {now, std::move(echo)});
  } else {
    // Sent at once, and kept until answered: a session that ends first
    // gets it again after the account's next bind.
    echo.Sequence = m_sequence.Next();
    send(echo);
    m_unanswered.emplace(echo.Sequence, Scheduled{now, std::move(echo)});
  }
}

}  // namespace smsc_sim
