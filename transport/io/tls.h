#pragma once

// SMPP over TLS for the driver: the client context made from the transport
// options (TLS 1.2 or newer, the peer verified unless told otherwise), the
// per-connection checks of the engine's name, and failures in words.

#include <asio.hpp>
#include <asio/ssl.hpp>

#include <memory>
#include <string>

#include "transport/io/library_settings.h"

namespace smpp {

using TlsStream = asio::ssl::stream<asio::ip::tcp::socket>;

// Throws std::runtime_error saying which file could not be used and why.
std::unique_ptr<asio::ssl::context> MakeTlsClientContext(const TlsSettings& tls);

// Asks for (and, when verifying, checks) the certificate of name: an IP
// address is matched against the certificate's addresses, a host name
// against its DNS names and sent as SNI. Names are read from the
// subjectAltName alone, as browsers and current clients read them: a
// certificate that names its host only as its common name is refused.
void ExpectPeer(TlsStream& stream, const std::string& name, bool verify);

// Why a handshake failed: "TLS: certificate verify failed: self-signed
// certificate" and the like.
std::string TlsFailure(const asio::error_code& ec, TlsStream& stream);

// What a TLS error on an established link means, in words ("TLS: a record
// from the message engine failed its integrity check ..."), rather than
// OpenSSL's ("cipher operation failed (Provider routines)"); for other
// errors, their own message.
std::string TlsErrorText(const asio::error_code& ec);

}  // namespace smpp
