#include "tools/smsc-sim/sim_session.h"

#include <sys/socket.h>

#include "tools/smsc-sim/simulator.h"
#include "transport/io/tls.h"
#include "transport/smpp/receipt.h"

namespace smsc_sim {

SimSession::SimSession(Simulator& simulator, std::unique_ptr<smpp::LinkStream> stream)
    : m_sim(simulator),
      m_number(std::to_string(++simulator.m_connections)),
      m_stream(std::move(stream)),
      m_timer(simulator.m_io),
      m_readBuffer(64 * 1024),
      m_stallTimer(simulator.m_io),
      m_bindTimer(simulator.m_io),
      m_peerCheck(simulator.m_io) {}

void SimSession::Start() {
  armBindTimer();
  smpp::TlsStream* tls = m_stream->Tls();
  if (!tls) {
    startRead();
    return;
  }
  // Over TLS the handshake comes first; the bind timer counts it too.
  tls->async_handshake(
      asio::ssl::stream_base::server,
      [self = shared_from_this()](const asio::error_code& ec) { self->onHandshake(ec); });
}

void SimSession::onHandshake(const asio::error_code& ec) {
  if (m_closed) return;
  if (ec) {
    Drop();
    return;
  }
  startRead();
}

// A connection that never binds would hold its descriptor for ever.
void SimSession::armBindTimer() {
  if (m_sim.m_options.BindTimeoutMs == 0) return;
  m_bindTimer.expires_after(std::chrono::milliseconds(m_sim.m_options.BindTimeoutMs));
  m_bindTimer.async_wait(
      [self = shared_from_this()](const asio::error_code& ec) { self->onBindTimeout(ec); });
}

void SimSession::onBindTimeout(const asio::error_code& ec) {
  if (m_closed) return;
  if (ec || !m_account.empty()) return;
  Drop();
}

void SimSession::Drop() {
  if (m_closed) return;
  m_closed = true;
  asio::error_code ignored;
  m_stream->Socket().shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  m_stream->Socket().close(ignored);
  m_timer.cancel();
  m_stallTimer.cancel();
  m_bindTimer.cancel();
  m_peerCheck.cancel();
  if (m_bound && !m_account.empty() && m_sim.m_options.RebindRefusedForS) {
    // Dropped while bound: like an SMSC that holds the session a while.
    m_sim.m_held[m_account] =
        Clock::now() + std::chrono::seconds(m_sim.m_options.RebindRefusedForS);
  }
  if (!m_account.empty()) keepForAccount();
  m_unanswered.clear();
  m_enroute.clear();
  m_final.clear();
  m_responses.clear();
  m_sim.m_sessions.erase(shared_from_this());
}

bool SimSession::Receives(const std::string& account) const {
  return m_bound && m_receives && !m_closed && m_account == account;
}

void SimSession::startRead() {
  m_stream->AsyncReadSome(asio::buffer(m_readBuffer),
                          [self = shared_from_this()](const asio::error_code& ec, std::size_t n) {
                            self->onRead(ec, n);
                          });
}

void SimSession::onRead(const asio::error_code& ec, std::size_t n) {
  if (m_closed) return;
  if (ec) {
    Drop();
    return;
  }
  m_decoder.Feed(std::span(m_readBuffer.data(), n));
  if (!handleRead()) return;
  flush();
  if (m_halfOpen) return;  // the connection stays; nothing more is read
  if (outputFull()) {
    pauseReading();
    return;
  }
  startRead();
}

bool SimSession::handleRead() {
  for (;;) {
    smpp::DecodeResult r = m_decoder.Next();
    if (r.Status == smpp::DecodeStatus::NeedMore) return true;
    if (r.Status == smpp::DecodeStatus::Fatal) {
      Drop();
      return false;
    }
    if (m_sim.m_record) m_sim.record(true, m_number, m_decoder.LastBytes());
    if (m_halfOpen) return true;
    if (r.Status == smpp::DecodeStatus::Recoverable) {
      if (!r.Pdu.IsResponse()) {
        send(smpp::HeaderOnly(smpp::kGenericNack, r.Pdu.Sequence, r.ErrorStatus));
      }
      continue;
    }
    handle(r.Pdu);
    if (m_closed) return false;
  }
}

bool SimSession::outputFull() const {
  return m_output.size() + m_writing.size() > m_sim.m_options.OutputLimit;
}

// A client that does not read what it asks for is not read either, and is
// dropped when it reads nothing for a while.
void SimSession::pauseReading() {
  m_readPaused = true;
  armStallTimer();
}

void SimSession::armStallTimer() {
  m_stallTimer.expires_at(m_lastWriteProgress +
                          std::chrono::milliseconds(m_sim.m_options.WriteTimeoutMs));
  m_stallTimer.async_wait(
      [self = shared_from_this()](const asio::error_code& ec) { self->onStallCheck(ec); });
}

void SimSession::onStallCheck(const asio::error_code& ec) {
  if (m_closed) return;
  if (ec || !m_readPaused) return;
  if (Clock::now() - m_lastWriteProgress <
      std::chrono::milliseconds(m_sim.m_options.WriteTimeoutMs)) {
    armStallTimer();
    return;
  }
  Drop();
}

void SimSession::resumeReading() {
  if (!m_readPaused || m_closed) return;
  if (outputFull()) return;
  m_readPaused = false;
  m_stallTimer.cancel();
  startRead();
}

namespace {

// A deliver_sm as data_sm: the fields data_sm has, the text in
// message_payload.
smpp::Pdu asDataSm(const smpp::Pdu& deliver) {
  smpp::Pdu data;
  data.CommandId = smpp::kDataSm;
  data.Sequence = deliver.Sequence;
  data.ServiceType = deliver.ServiceType;
  data.SourceAddrTon = deliver.SourceAddrTon;
  data.SourceAddrNpi = deliver.SourceAddrNpi;
  data.SourceAddr = deliver.SourceAddr;
  data.DestAddrTon = deliver.DestAddrTon;
  data.DestAddrNpi = deliver.DestAddrNpi;
  data.DestinationAddr = deliver.DestinationAddr;
  data.EsmClass = deliver.EsmClass;
  data.RegisteredDelivery = deliver.RegisteredDelivery;
  data.DataCoding = deliver.DataCoding;
  data.Tlvs = deliver.Tlvs;
  if (!deliver.ShortMessage.empty()) {
    data.Tlvs.push_back({smpp::kTagMessagePayload, deliver.ShortMessage});
  }
  return data;
}

}  // namespace

void SimSession::send(const smpp::Pdu& pdu) {
  const Options& o = m_sim.m_options;
  if (pdu.CommandId == smpp::kDeliverSm &&
      (smpp::IsReceipt(pdu) ? o.DataSmReceipts : o.DataSmIncoming)) {
    send(asDataSm(pdu));
    return;
  }
  const std::size_t start = m_output.size();
  smpp::Encode(pdu, m_output);
  if (m_sim.m_record) m_sim.record(false, m_number, std::span(m_output).subspan(start));
}

void SimSession::flush() {
  if (m_writeInFlight || m_output.empty() || m_closed) return;
  m_writing.clear();
  m_writing.swap(m_output);
  m_writeInFlight = true;
  if (!m_readPaused) m_lastWriteProgress = Clock::now();
  m_stream->AsyncWrite(asio::buffer(m_writing),
                       [self = shared_from_this()](const asio::error_code& ec, std::size_t) {
                         self->onWritten(ec);
                       });
}

void SimSession::onWritten(const asio::error_code& ec) {
  if (m_closed) return;
  m_writeInFlight = false;
  if (ec) {
    Drop();
    return;
  }
  m_lastWriteProgress = Clock::now();
  flush();
  resumeReading();
  if (m_halfOpen && !m_unanswered.empty()) checkPeerGone();
}

// A half-open session reads nothing, so it never sees its peer leave; a
// write to a peer that has gone succeeds and only its answer (a reset)
// tells. Without this look, receipts written in one last write to a killed
// client would wait on the dead session for ever instead of going to the
// account's next session.
void SimSession::checkPeerGone() {
  m_peerCheck.expires_after(std::chrono::milliseconds(200));
  m_peerCheck.async_wait(
      [self = shared_from_this()](const asio::error_code& ec) { self->onPeerCheck(ec); });
}

void SimSession::onPeerCheck(const asio::error_code& ec) {
  if (m_closed) return;
  if (ec) return;
  int error = 0;
  socklen_t size = sizeof error;
  if (::getsockopt(m_stream->Socket().native_handle(), SOL_SOCKET, SO_ERROR, &error, &size) == 0 &&
      error != 0) {
    Drop();
  }
}

}  // namespace smsc_sim
