#pragma once

// The session's settings, and the options that set them. The library
// (transport/io/library_settings.h) reads them from their sources, beside
// its own options (TLS, the PDU trace, the metrics endpoint, the receipt
// store); both tables are read by the rules of option_table.h.
//
//   key                      unit     default   range          zero means
//   window                   requests 10        1..1000        -
//   connect_timeout_ms       ms       10000     100..600000    -
//   enquire_link_ms          ms       30000     0..3600000     no keep-alive
//   enquire_link_timeout_ms  ms       10000     100..600000    -
//   response_timeout_ms      ms       60000     100..3600000   -
//   unbind_timeout_ms        ms       2000      0..60000       close at once
//   reconnect_min_ms         ms       1000      10..3600000    -
//   reconnect_max_ms         ms       60000     10..3600000    -
//   max_rate                 PDUs/s   0         0..1000000     no cap
//   throttle_pause_ms        ms       100       1..60000       -
//   throttle_pause_max_ms    ms       10000     1..600000      -
//   receipt_capacity         messages 2000000   1..100000000   -
//   receipt_max_age_s        s        259200    1..2592000     -
//   early_receipt_hold_ms    ms       10000     0..600000      no holding
//   incomplete_parts_ms      ms       300000    1000..86400000 -
//   incomplete_parts_max     messages 10000     1..1000000     -
//   incomplete_parts_bytes   bytes    16777216  65536..1073741824 -
//   early_receipt_capacity   receipts 100000    1..10000000    -
//   receipt_ids              learn, as_given or other_base (how receipts write message ids)
//   split_receipts           per_part, or one (the SMSC sends one receipt for a split message)
//   ack                      after_handling (deliver_sm answered once the program handled it)
//                            or immediate
//   output_limit_bytes       bytes    4194304   65536..1073741824 -
//   pdu_timeout_ms           ms       10000     100..600000    -
//   reconnect_stable_ms      ms       60000     0..3600000     any login resets the backoff
//   intermediate_receipts    0 or 1   (registered_delivery final+intermediate or final)
//   registered_delivery      final, final+intermediate, failure or none (no receipt awaited)
//   source_addr              text     the message's originator (at most 20 characters)
//   source_ton, source_npi,
//   dest_ton, dest_npi       auto, or TON 0..6 / NPI 0..18; auto reads them from the address
//   system_type              text     none (at most 12 characters, sent with the bind)
//   service_type             text     none (at most 5 characters)
//   validity_period          30s, 10m, 1h, 2d: relative, 1 s to 30 days; none: the SMSC's default
//   default_alphabet         gsm7, latin1 or ascii: what data_coding 0 means at the SMSC
//   data_coding_1            ascii (IA5, as SMPP has it) or gsm7 (GSM codes one per octet): what
//                            data_coding 1 means in what the SMSC sends; ascii
//   latin1                   on or off: off sends what needs data_coding 3 as UCS-2
//   long_messages            udh8, udh16, sar or payload: how a long text goes
//   bind                     trx (send and receive), tx (send only) or rx (receive only); trx
//   servers                  HOST:PORT,HOST:PORT,... engines tried in order, in place of the
//                            login's address; none: the login's address
//   servers_return_s         s        300       0..86400       stay on a later engine until it
//   fails

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "transport/smpp/engine_choice.h"
#include "transport/smpp/incoming_parts.h"
#include "transport/smpp/message_coding.h"
#include "transport/smpp/receipt_tracker.h"

namespace smpp {

// How the session binds: both ways at once, or one way only.
enum class BindMode {
  Transceiver,  // trx: send and receive on one session
  Transmitter,  // tx: send only; receipts come elsewhere, so none is awaited
  Receiver,     // rx: receive only; nothing can be sent
  // tx+rx: a transmitter and a receiver session with the same login, up and
  // down together; receipts come on the receiver
  TransmitterAndReceiver,
};

// Which receipts a submission asks for (registered_delivery).
enum class ReceiptRequest {
  Final,                 // 0x01: success or failure
  FinalAndIntermediate,  // 0x11: and en-route notifications
  Failure,               // 0x02: failure only
  None,                  // 0x00: none, so nothing waits for one
};

// How submissions are addressed and what they ask for.
struct SubmitSettings {
  std::string SourceAddr;  // empty: the message's originator
  // Explicit type of number and numbering plan; unset: read from the address.
  std::optional<std::uint8_t> SourceTon, SourceNpi, DestTon, DestNpi;
  std::string ServiceType;
  ReceiptRequest Receipts = ReceiptRequest::Final;
  std::string ValidityPeriod;  // SMPP's relative form; empty: the SMSC's default
  CodingSettings Coding;
};

struct SessionSettings {
  std::size_t Window = 10;  // each session's
  // Binds of the account a driver keeps, each with its own window; the
  // engine's refusal of one for want of room lowers it.
  std::size_t Sessions = 1;
  // submit_sm PDUs a second the account allows; 0: no cap.
  std::uint32_t MaxRate = 0;
  std::chrono::milliseconds ConnectTimeout{10'000};
  std::chrono::milliseconds EnquireLinkInterval{30'000};
  std::chrono::milliseconds EnquireLinkTimeout{10'000};
  std::chrono::milliseconds ResponseTimeout{60'000};
  // deliver_sm is answered once the owner has handled what it brought
  // (ack=after_handling), or as soon as it is read (ack=immediate).
  bool AckAfterHandling = true;
  std::chrono::milliseconds UnbindTimeout{2'000};
  std::chrono::milliseconds ReconnectMin{1'000};
  std::chrono::milliseconds ReconnectMax{60'000};
  std::chrono::milliseconds ThrottlePause{100};
  std::chrono::milliseconds ThrottlePauseMax{10'000};
  // How long a PDU may take to arrive once its first octets have.
  std::chrono::milliseconds PduTimeout{10'000};
  // A link that stayed up this long starts the reconnect backoff afresh.
  std::chrono::milliseconds ReconnectStable{60'000};
  // A part whose final receipt is this late is asked after with query_sm,
  // and again each interval while on its way; 0: never asked.
  std::chrono::milliseconds ReceiptQueryAfter{0};
  // Octets waiting to be written beyond which the engine is no longer read.
  std::size_t OutputLimit = 4 * 1024 * 1024;
  std::string SystemType;  // sent with the bind
  // Every PDU read or written is handed to the host (OnPdu); the library
  // sets it when it writes a trace.
  bool TracePdus = false;
  SubmitSettings Submit;
  TrackerLimits Receipts;
  IncomingPartsLimits IncomingParts;
  BindMode Bind = BindMode::Transceiver;
  // Engines tried in order (engine_choice.h); empty: the login's address.
  std::vector<Engine> Servers;
  // Online on a later engine, how long before the first is tried again.
  std::chrono::milliseconds ServersReturn{300'000};
};

class ESettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Applies one of the session's options over settings; throws ESettingsError
// naming where it came from (a file and line, a variable; may be empty), the
// key and its range, or that the key is unknown.
SessionSettings ApplyOption(SessionSettings settings, const std::string& key,
                            const std::string& value, const std::string& where);
// A value as an error may quote it: in quotes, with the credentials of a URL
// ("redis://:secret@host") masked.
std::string QuotedSafely(const std::string& value);

// Throws when options contradict each other (a maximum below its minimum).
void CheckOptions(const SessionSettings& settings);

}  // namespace smpp
