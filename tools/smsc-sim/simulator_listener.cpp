// The simulator's listener: connections accepted, each handed to a session
// of its own, and the TLS context they are served with.

#include "tools/smsc-sim/simulator.h"

#include <openssl/ssl.h>

#include <chrono>

namespace smsc_sim {

void Simulator::accept() {
  // Accepted into the socket beneath the session's stream, so that over TLS
  // the handshake runs on the very connection.
  m_accepting = std::make_unique<smpp::LinkStream>(m_io, m_tls.get());
  m_acceptor.async_accept(m_accepting->Socket(),
                          [this](const asio::error_code& ec) { onAccepted(ec); });
}

void Simulator::onAccepted(const asio::error_code& ec) {
  if (ec == asio::error::operation_aborted) return;
  if (ec) {
    // Out of descriptors, most likely: the pending connection stays
    // queued, so accepting again at once would fail at once, forever.
    // Wait a little for descriptors to come free.
    ++m_counters.AcceptErrors;
    m_acceptRetry.expires_after(std::chrono::milliseconds(100));
    m_acceptRetry.async_wait([this](const asio::error_code& waited) {
      if (!waited) accept();
    });
    return;
  }
  asio::error_code ignored;
  m_accepting->Socket().set_option(asio::ip::tcp::no_delay(true), ignored);
  auto session = std::make_shared<SimSession>(*this, std::move(m_accepting));
  m_sessions.insert(session);
  // Closed, so that the next connect is refused rather than left waiting.
  if (m_options.OneConnection) m_acceptor.close(ignored);
  session->Start();
  if (!m_options.OneConnection) accept();
}

void Simulator::connectionEnded() {
  if (!m_options.OneConnection || m_acceptor.is_open() || !m_sessions.empty()) return;
  listen();
}

void Simulator::listen() {
  asio::error_code ec;
  m_acceptor.open(m_endpoint.protocol(), ec);
  if (!ec) m_acceptor.set_option(asio::ip::tcp::acceptor::reuse_address(true), ec);
  if (!ec) m_acceptor.bind(m_endpoint, ec);
  if (!ec) m_acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (!ec) {
    accept();
    return;
  }
  asio::error_code ignored;
  m_acceptor.close(ignored);
  m_acceptRetry.expires_after(std::chrono::milliseconds(100));
  m_acceptRetry.async_wait([this](const asio::error_code& waited) {
    if (!waited) listen();
  });
}

std::unique_ptr<asio::ssl::context> Simulator::tlsContext(const Options& options) {
  if (options.TlsCert.empty()) return nullptr;
  auto context = std::make_unique<asio::ssl::context>(asio::ssl::context::tls_server);
  SSL_CTX_set_min_proto_version(context->native_handle(), TLS1_2_VERSION);
  context->use_certificate_chain_file(options.TlsCert);
  context->use_private_key_file(options.TlsKey, asio::ssl::context::pem);
  if (!options.TlsClientCa.empty()) {
    context->load_verify_file(options.TlsClientCa);
    context->set_verify_mode(asio::ssl::verify_peer | asio::ssl::verify_fail_if_no_peer_cert);
  }
  return context;
}

}  // namespace smsc_sim
