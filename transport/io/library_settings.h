#pragma once

// The transport library's settings: the session's (smpp::SessionSettings)
// and what only the library around it does: TLS, the PDU trace, the metrics
// endpoint, the receipt store and how its I/O thread waits. They come from the settings file's
// [transport] section (key = value lines), the environment variable
// TALVO_SMPP_OPTIONS and the driver's text A (both "key=value;key=value"),
// each later one winning option by option, and are read by
// LoadLibrarySettings alone: the library and talvo-sms read them the same
// way. The session's options and their ranges are in
// transport/smpp/session_settings.h; the library's own:
//
//   key                      unit     default   range          zero means
//   receipt_store            memory, file:PATH (SQLite; a relative PATH is in the user's state
//                            folder, $XDG_STATE_HOME or ~/.local/state, under talvo/) or
//                            redis://HOST:PORT[/DB] (shared by the account's programs)
//   trace                    path, or - for standard error: a line a PDU; none by default
//   trace_max_bytes          bytes    104857600 4096..1e12     (the trace moves to PATH.1 past it)
//   metrics_listen           IP:PORT  none: serve /metrics (Prometheus text) there; loopback only
//   metrics_listen_any       0 or 1   0         0..1           (1 allows another address)
//   idle_spin_us             us       200       0..10000       the I/O thread sleeps at once
//   tls                      0 or 1   0         0..1           plain TCP
//   tls_verify               0 or 1   1         0..1           the certificate is not checked
//   tls_ca_file              path     the system's trust store
//   tls_server_name          name     the engine's address (checked in the certificate, SNI)
//   tls_cert_file, tls_key_file  path  none (a client certificate and its key, PEM)

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "component/connection_defaults.h"
#include "transport/smpp/session_settings.h"
#include "transport/stores/receipt_store_settings.h"

namespace smpp {

// SMPP over TLS (1.2 or newer), verified unless told otherwise.
struct TlsSettings {
  bool Enabled = false;
  bool Verify = true;
  std::string CaFile;      // empty: the system's trust store
  std::string ServerName;  // empty: the address connected to
  std::string CertFile;    // a client certificate, when the SMSC asks for one
  std::string KeyFile;
};

struct LibrarySettings {
  SessionSettings Session;
  TlsSettings Tls;
  // A line for every PDU, to this file ("-": standard error), moved to
  // PATH.1 when it outgrows TraceMaxBytes. The password is masked. Setting
  // it sets Session.TracePdus.
  std::string TracePath;
  std::uint64_t TraceMaxBytes = 100 * 1024 * 1024;
  // Where the metrics are served over HTTP ("127.0.0.1:9100"; port 0 picks
  // one); empty: nowhere. Loopback only unless MetricsListenAny.
  std::string MetricsListen;
  bool MetricsListenAny = false;
  ReceiptStoreSettings ReceiptStore;
  // How long the I/O thread may look again for work before it sleeps
  // (transport/io/spin_before_sleep.h); zero: it sleeps at once.
  std::chrono::microseconds IdleSpin{200};
};

// Applies one option over settings, the library's own or the session's;
// throws ESettingsError naming where it came from (a file and line, a
// variable; may be empty), the key and its range.
LibrarySettings ApplyLibraryOption(LibrarySettings settings, const std::string& key,
                                   const std::string& value, const std::string& where);
// Throws when options contradict each other.
void CheckLibraryOptions(const LibrarySettings& settings);
// Applies "key=value;..." over settings, then checks them.
LibrarySettings ApplyLibraryOptions(LibrarySettings settings, std::string_view options,
                                    const std::string& where = {});

// "127.0.0.1:9100", "[::1]:9100": the IP address and the port, or nothing
// when the text is not such an address.
std::optional<std::pair<std::string, std::uint16_t>> SplitListenAddress(const std::string& text);
bool IsLoopback(const std::string& host);

// The settings the library connects with, and what stood in their way.
struct LoadedSettings {
  // Every option that could be used, over the defaults; when Error is set,
  // those of the settings file alone.
  LibrarySettings Settings;
  // The lines of the settings file's [transport] section that could not be
  // used, each naming its file and line: they are ignored, as a bad line of
  // the file's main section is.
  std::vector<std::string> IgnoredLines;
  // A bad option of TALVO_SMPP_OPTIONS or text A (asked for by name), or
  // options that contradict each other: the library connects with none.
  std::optional<std::string> Error;
  // "key=value" of each option applied, in the order applied: none is a
  // secret (a store's password never comes from an option).
  std::vector<std::string> Applied;
};

// The settings file's options, then variable (TALVO_SMPP_OPTIONS's value;
// nothing when it is not set), then textA. Each of secrets (the account's
// password, a store's) reads "***" wherever a text of it would hold it: a
// password pasted as a key or into a value is never repeated.
LoadedSettings LoadLibrarySettings(const std::vector<talvo::TTransportOption>& fileOptions,
                                   std::optional<std::string_view> variable, std::string_view textA,
                                   const std::vector<std::string>& secrets = {});
// The same, with TALVO_SMPP_OPTIONS as the environment has it now, and
// TALVO_REDIS_PASSWORD among the secrets.
LoadedSettings LoadLibrarySettings(const std::vector<talvo::TTransportOption>& fileOptions,
                                   std::string_view textA = {},
                                   std::vector<std::string> secrets = {});
// text with every occurrence of each secret (not empty) as "***".
std::string WithoutSecrets(std::string text, const std::vector<std::string>& secrets);

}  // namespace smpp
