/*
 * Prepares TLS for client connections and puts its failures into words. One context is built from
 * the settings and carries trust, the client certificate and the verify mode to the streams made
 * from it. The peer's name is then set on each stream, which has to happen before the handshake
 * because SNI travels in the ClientHello. When a handshake fails, the error code and the stream's
 * own verify result together give the text.
 */
#include "transport/io/tls.h"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

#include <stdexcept>

namespace smpp {
namespace {

bool isIpAddress(const std::string& name) {
  asio::error_code ec;
  asio::ip::make_address(name, ec);
  return !ec;
}

}  // namespace

std::unique_ptr<asio::ssl::context> MakeTlsClientContext(const TlsSettings& tls) {
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_client);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  asio::error_code ec;
  if (tls.CaFile.empty()) {
    context->set_default_verify_paths(ec);
    if (ec) throw std::runtime_error("TLS: cannot use the system's trust store: " + ec.message());
  } else {
    // Replaces the system's trust store rather than adding to it: with a CA file set, the default
    // paths are not loaded.
    context->load_verify_file(tls.CaFile, ec);
    if (ec)
      throw std::runtime_error("TLS: cannot read tls_ca_file " + tls.CaFile + ": " + ec.message());
  }
  if (!tls.CertFile.empty()) {
    context->use_certificate_chain_file(tls.CertFile, ec);
    if (ec) {
      throw std::runtime_error("TLS: cannot read tls_cert_file " + tls.CertFile + ": " +
                               ec.message());
    }
    // Loaded after the certificate, so OpenSSL can compare the two: a key that does not belong to
    // the certificate fails here, not in a later handshake.
    context->use_private_key_file(tls.KeyFile, asio::ssl::context::pem, ec);
    if (ec) {
      throw std::runtime_error("TLS: cannot read tls_key_file " + tls.KeyFile + ": " +
                               ec.message());
    }
  }
  context->set_verify_mode(tls.Verify ? asio::ssl::verify_peer : asio::ssl::verify_none);
  return context;
}

void ExpectPeer(TlsStream& stream, const std::string& name, bool verify) {
  SSL* ssl = stream.native_handle();
  if (isIpAddress(name)) {
    // No SNI on this branch: the extension carries host names only, not address literals.
    if (verify) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
  } else {
    // SSL_set_tlsext_host_name, without the macro's C-style cast.
    SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
             const_cast<char*>(name.c_str()));
    if (verify) SSL_set1_host(ssl, name.c_str());
  }
}

std::string TlsFailure(const asio::error_code& ec, TlsStream& stream) {
  // Asked before ec is looked at, because ec would only say that verification failed, not why. The
  // result stays X509_V_OK when no certificate arrived, so other failures fall through.
  const long verified = SSL_get_verify_result(stream.native_handle());
  if (verified != X509_V_OK) {
    return std::string("TLS: certificate verify failed: ") +
           X509_verify_cert_error_string(verified);
  }
  if (ec == asio::error::eof)
    return "TLS: the message engine closed the connection in the handshake";
  // What OpenSSL makes of an answer that is not TLS at all: a plain SMPP
  // port answers a ClientHello with nothing TLS can read, or closes.
  const bool ssl = ec.category() == asio::error::get_ssl_category();
  // ec packs library and reason into one OpenSSL code; outside the SSL category the number means
  // something else, so 0 stands in and matches neither reason below.
  const auto reason = ssl ? ERR_GET_REASON(static_cast<unsigned long>(ec.value())) : 0;
  if (ec == asio::ssl::error::stream_truncated || reason == SSL_R_WRONG_VERSION_NUMBER ||
      reason == SSL_R_PACKET_LENGTH_TOO_LONG) {
    return "TLS: the message engine did not answer in TLS (a plain SMPP port? tls=1 is set)";
  }
  return "TLS: " + ec.message();
}

}  // namespace smpp
