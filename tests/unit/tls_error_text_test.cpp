// What a TLS failure on an established link is told as: what happened to
// the link, not the name of the OpenSSL routine that noticed.

#include <gtest/gtest.h>
#include <openssl/err.h>
#include <openssl/proverr.h>
#include <openssl/ssl.h>

#include "transport/io/tls.h"

namespace smpp {
namespace {

// Builds an error as OpenSSL packs one: library number and reason in a single integer, under
// asio's SSL category. The library has to be given as well, because a reason number means
// something only within its library: ERR_LIB_PROV and ERR_LIB_SSL number theirs separately.
asio::error_code ssl(int library, int reason) {
  return asio::error_code(static_cast<int>(ERR_PACK(library, 0, reason)),
                          asio::error::get_ssl_category());
}

TEST(TlsErrorText, WhatABadRecordOrAnAlertMeans) {
  // clang-format off
  const struct {
    const char* why;
    asio::error_code ec;
    // Empty where the expected text is the error code's own message.
    const char* text;
  } rows[] = {
      {"a record whose MAC fails", ssl(ERR_LIB_SSL, SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC),
       "TLS: a record from the message engine failed its integrity check (changed on the way, or not sent as TLS)"},
      {"what OpenSSL 3 says of a record it cannot decrypt", ssl(ERR_LIB_PROV, PROV_R_CIPHER_OPERATION_FAILED),
       "TLS: a record from the message engine could not be decrypted (changed on the way, or not sent as TLS)"},
      {"a record too long", ssl(ERR_LIB_SSL, SSL_R_ENCRYPTED_LENGTH_TOO_LONG),
       "TLS: a record from the message engine is too long"},
      {"the engine closing without close_notify", asio::ssl::error::stream_truncated,
       "TLS: the message engine closed the connection without ending TLS"},
      {"our record refused by the engine", ssl(ERR_LIB_SSL, SSL_R_SSLV3_ALERT_BAD_RECORD_MAC),
       "TLS: the message engine could not check a record we sent (alert bad_record_mac)"},
      {"not an SSL error", asio::error::connection_reset,
       ""},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string text = TlsErrorText(row.ec);
    if (*row.text) {
      EXPECT_EQ(text, row.text);
    } else {
      // Only the connection_reset row comes here: it is not of the SSL category, so its message
      // has to pass through unchanged.
      EXPECT_EQ(text, row.ec.message()) << "its own words";
    }
    // OpenSSL's names for its libraries read like "SSL routines", so this word in the text would
    // mean its raw wording got through.
    EXPECT_EQ(text.find("routines"), std::string::npos) << text;
  }
  // Any other alert the engine sent, named.
  const std::string alert = TlsErrorText(ssl(ERR_LIB_SSL, SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE));
  // rfind from position 0 can match only at index 0, which makes this a prefix check. The alert's
  // name after the parenthesis is left open.
  EXPECT_EQ(alert.rfind("TLS: the message engine ended the link with an alert (", 0), 0u) << alert;
}

}  // namespace
}  // namespace smpp
