#include "transport/io/tls.h"

#include <openssl/err.h>
#include <openssl/proverr.h>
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

// The peer's certificate names host only as its common name: it has no DNS
// name in a subjectAltName, and the name checked was its CN.
bool namedOnlyByCommonName(SSL* ssl) {
  const char* host = X509_VERIFY_PARAM_get0_host(SSL_get0_param(ssl), 0);
  // After a failed check the certificate is not the session's yet, but the
  // chain the engine sent is there, its own first.
  STACK_OF(X509)* chain = SSL_get_peer_cert_chain(ssl);
  X509* peer = chain && sk_X509_num(chain) > 0 ? sk_X509_value(chain, 0) : nullptr;
  if (!host || !peer) return false;
  auto* names =
      static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(peer, NID_subject_alt_name, nullptr, nullptr));
  bool dns = false;
  for (int i = 0; names && i < sk_GENERAL_NAME_num(names); ++i) {
    dns = dns || sk_GENERAL_NAME_value(names, i)->type == GEN_DNS;
  }
  GENERAL_NAMES_free(names);
  // Checked as it used to be, the common name allowed.
  return !dns && X509_check_host(peer, host, 0, 0, nullptr) == 1;
}

// A reason of OpenSSL's, with the library it came from.
struct Reason {
  int Library;
  int Code;
  const char* Words;
};

// What the reasons a peer's bytes can cause mean to the user.
constexpr Reason kReasons[] = {
    {ERR_LIB_SSL, SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC,
     "a record from the message engine failed its integrity check (changed on the way, or not "
     "sent as TLS)"},
    {ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED,
     "a record from the message engine could not be decrypted (changed on the way, or not sent "
     "as TLS)"},
    {ERR_LIB_SSL, SSL_R_BLOCK_CIPHER_PAD_IS_WRONG,
     "a record from the message engine could not be decrypted (its padding is wrong)"},
    {ERR_LIB_SSL, SSL_R_RECORD_LENGTH_MISMATCH, "a record from the message engine is malformed"},
    {ERR_LIB_SSL, SSL_R_ENCRYPTED_LENGTH_TOO_LONG, "a record from the message engine is too long"},
    {ERR_LIB_SSL, SSL_R_PACKET_LENGTH_TOO_LONG, "a record from the message engine is too long"},
    {ERR_LIB_SSL, SSL_R_DATA_LENGTH_TOO_LONG, "a record from the message engine is too long"},
    {ERR_LIB_SSL, SSL_R_RECORD_TOO_SMALL, "a record from the message engine is too short"},
    {ERR_LIB_SSL, SSL_R_BAD_RECORD_TYPE, "the message engine sent a record of an unknown type"},
    {ERR_LIB_SSL, SSL_R_UNEXPECTED_RECORD, "the message engine sent a record out of turn"},
    {ERR_LIB_SSL, SSL_R_WRONG_VERSION_NUMBER, "the message engine sent something that is not TLS"},
    {ERR_LIB_SSL, SSL_R_SSLV3_ALERT_BAD_RECORD_MAC,
     "the message engine could not check a record we sent (alert bad_record_mac)"},
    {ERR_LIB_SSL, SSL_R_TLSV1_ALERT_DECRYPT_ERROR,
     "the message engine could not decrypt what we sent (alert decrypt_error)"},
    {ERR_LIB_SSL, SSL_R_UNEXPECTED_EOF_WHILE_READING,
     "the message engine closed the connection without ending TLS"},
};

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
    if (verify) X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), name.c_str());
  } else {
    // SSL_set_tlsext_host_name, without the macro's C-style cast.
    SSL_ctrl(ssl, SSL_CTRL_SET_TLSEXT_HOSTNAME, TLSEXT_NAMETYPE_host_name,
             const_cast<char*>(name.c_str()));
    if (verify) {
      SSL_set1_host(ssl, name.c_str());
      // Without this OpenSSL falls back to the common name when no DNS name
      // is given.
      X509_VERIFY_PARAM_set_hostflags(SSL_get0_param(ssl), X509_CHECK_FLAG_NEVER_CHECK_SUBJECT);
    }
  }
}

std::string TlsFailure(const asio::error_code& ec, TlsStream& stream) {
  const long verified = SSL_get_verify_result(stream.native_handle());
  if (verified != X509_V_OK) {
    std::string text =
        std::string("TLS: certificate verify failed: ") + X509_verify_cert_error_string(verified);
    if (verified == X509_V_ERR_HOSTNAME_MISMATCH && namedOnlyByCommonName(stream.native_handle())) {
      text +=
          " (the certificate names it only as its common name; names are read from its "
          "subjectAltName alone)";
    }
    return text;
  }
  if (ec == asio::error::eof)
    return "TLS: the message engine closed the connection in the handshake";
  // What OpenSSL makes of an answer that is not TLS at all: a plain SMPP
  // port answers a ClientHello with nothing TLS can read, or closes.
  const bool ssl = ec.category() == asio::error::get_ssl_category();
  const auto reason = ssl ? ERR_GET_REASON(static_cast<unsigned long>(ec.value())) : 0;
  if (ec == asio::ssl::error::stream_truncated || reason == SSL_R_WRONG_VERSION_NUMBER ||
      reason == SSL_R_PACKET_LENGTH_TOO_LONG) {
    return "TLS: the message engine did not answer in TLS (a plain SMPP port? tls=1 is set)";
  }
  return TlsErrorText(ec);
}

std::string TlsErrorText(const asio::error_code& ec) {
  if (ec == asio::ssl::error::stream_truncated) {
    return "TLS: the message engine closed the connection without ending TLS";
  }
  if (ec.category() != asio::error::get_ssl_category()) return ec.message();
  const auto code = static_cast<unsigned long>(ec.value());
  for (const Reason& r : kReasons) {
    if (ERR_GET_LIB(code) == r.Library && ERR_GET_REASON(code) == r.Code) {
      return std::string("TLS: ") + r.Words;
    }
  }
  // An alert the engine sent: its description is OpenSSL's reason text.
  if (ERR_GET_LIB(code) == ERR_LIB_SSL && ERR_GET_REASON(code) >= SSL_AD_REASON_OFFSET) {
    return "TLS: the message engine ended the link with an alert (" + ec.message() + ")";
  }
  return "TLS: " + ec.message();
}

}  // namespace smpp
