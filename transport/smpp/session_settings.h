#pragma once

// The transport's settings. They come from the [transport] section of the
// settings file (key = value lines), the environment variable
// TALVO_SMPP_OPTIONS and the driver's text A (both "key=value;key=value"),
// each later one winning, and are validated here, in one place.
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
//   latin1                   on or off: off sends what needs data_coding 3 as UCS-2
//   long_messages            udh8, udh16, sar or payload: how a long text goes
//   receipt_store            memory, file:PATH (SQLite; a relative PATH is in the user's state
//                            folder, $XDG_STATE_HOME or ~/.local/state, under talvo/) or
//                            redis://HOST:PORT[/DB] (shared by the account's programs)
//   trace                    path, or - for standard error: a line a PDU; none by default
//   trace_max_bytes          bytes    104857600 4096..1e12     (the trace moves to PATH.1 past it)
//   metrics_listen           IP:PORT  none: serve /metrics (Prometheus text) there; loopback only
//   metrics_listen_any       0 or 1   0         0..1           (1 allows another address)
//   bind                     trx (send and receive), tx (send only) or rx (receive only); trx
//   tls                      0 or 1   0         0..1           plain TCP
//   tls_verify               0 or 1   1         0..1           the certificate is not checked
//   tls_ca_file              path     the system's trust store
//   tls_server_name          name     the engine's address (checked in the certificate, SNI)
//   tls_cert_file, tls_key_file  path  none (a client certificate and its key, PEM)

#include <chrono>
#include <cstddef>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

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

// SMPP over TLS (1.2 or newer), verified unless told otherwise.
struct TlsSettings {
  bool Enabled = false;
  bool Verify = true;
  std::string CaFile;      // empty: the system's trust store
  std::string ServerName;  // empty: the address connected to
  std::string CertFile;    // a client certificate, when the SMSC asks for one
  std::string KeyFile;
};

// Where a shared receipt store listens.
struct RedisLocation {
  std::string Host;
  int Port = 6379;
  int Database = 0;
};

struct SessionSettings {
  std::size_t Window = 10;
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
  // Octets waiting to be written beyond which the engine is no longer read.
  std::size_t OutputLimit = 4 * 1024 * 1024;
  std::string SystemType;  // sent with the bind
  // A line for every PDU, to this file ("-": standard error), moved to
  // PATH.1 when it outgrows TraceMaxBytes. The password is masked.
  std::string TracePath;
  // Where the messages awaiting receipts are kept across runs (an SQLite
  // file); empty: in memory only.
  std::string ReceiptStorePath;
  // Why the file store named could not be placed (its messages then await
  // receipts in memory only), to be told once.
  std::string ReceiptStoreUnplaced;
  // Or in Redis (receipt_store=redis://HOST:PORT[/DB]), shared by every
  // program of the account; the password only from TALVO_REDIS_PASSWORD.
  std::optional<RedisLocation> ReceiptStoreRedis;
  std::uint64_t TraceMaxBytes = 100 * 1024 * 1024;
  // Where the metrics are served over HTTP ("127.0.0.1:9100"; port 0 picks
  // one); empty: nowhere. Loopback only unless MetricsListenAny.
  std::string MetricsListen;
  bool MetricsListenAny = false;
  SubmitSettings Submit;
  TrackerLimits Receipts;
  IncomingPartsLimits IncomingParts;
  TlsSettings Tls;
  BindMode Bind = BindMode::Transceiver;
};

class ESettingsError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Applies one option over settings; throws ESettingsError naming where it
// came from (a file and line, a variable; may be empty), the key and its
// range.
SessionSettings ApplyOption(SessionSettings settings, const std::string& key,
                            const std::string& value, const std::string& where);
// A value as an error may quote it: in quotes, with the credentials of a URL
// ("redis://:secret@host") masked.
std::string QuotedSafely(const std::string& value);
// "127.0.0.1:9100", "[::1]:9100": the IP address and the port, or nothing
// when the text is not such an address.
std::optional<std::pair<std::string, std::uint16_t>> SplitListenAddress(const std::string& text);
bool IsLoopback(const std::string& host);

// Throws when options contradict each other (a maximum below its minimum).
void CheckOptions(const SessionSettings& settings);
// Applies "key=value;..." over settings, then checks them.
SessionSettings ApplyOptions(SessionSettings settings, std::string_view options,
                             const std::string& where = {});

// settings (the defaults, or what the settings file set), then
// TALVO_SMPP_OPTIONS, then textA.
SessionSettings LoadSettings(std::string_view textA, SessionSettings settings = {});

}  // namespace smpp
