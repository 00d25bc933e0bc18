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
// against its names and sent as SNI.
void ExpectPeer(TlsStream& stream, const std::string& name, bool verify);

// "TLS: certificate verify failed: self-signed certificate" and the like.
std::string TlsFailure(const asio::error_code& ec, TlsStream& stream);

}  // namespace smpp
