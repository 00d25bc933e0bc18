#include "transport/driver.h"

#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include "component/message_text_codec.h"
#include "component/unEnvelope.h"
#include "transport/message_coding.h"

namespace smpp {
namespace {

char* heapText(std::string_view text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) return nullptr;
  std::memcpy(copy, text.data(), text.size());
  copy[text.size()] = '\0';
  return copy;
}

bool validUcs2Hex(std::string_view hex) {
  if (hex.size() % 4 != 0) return false;
  for (const char c : hex) {
    if (talvo::HexDigitValue(c) < 0) return false;
  }
  return true;
}

std::string reasonOf(const asio::error_code& ec) {
  if (ec == asio::error::eof) return "the message engine closed the connection";
  return ec.message();
}

}  // namespace

void NotificationPump::Push(std::string_view type, std::string data) {
  bool schedule = false;
  {
    std::lock_guard lock(m_mutex);
    m_pending.push_back({std::string(type), std::move(data)});
    schedule = !m_scheduled;
    m_scheduled = true;
  }
  if (schedule) {
    // When the owner thread has ended there is nobody left to tell.
    winapi::PostToThread(m_owner, [self = shared_from_this()] { self->drain(); });
  }
}

void NotificationPump::drain() {
  std::vector<Notification> batch;
  {
    std::lock_guard lock(m_mutex);
    batch.swap(m_pending);
    m_scheduled = false;
  }
  for (const auto& n : batch) m_callback(m_clientIndex, n.Type.c_str(), n.Data.c_str());
}

Driver::Driver(std::int32_t clientIndex, TInfoReceivedCallback callback, SessionSettings settings,
               std::optional<std::string> settingsError)
    : m_settings(settings),
      m_settingsError(std::move(settingsError)),
      m_pump(
          std::make_shared<NotificationPump>(clientIndex, callback, winapi::CurrentThreadQueue())),
      m_work(m_io.get_executor()),
      m_resolver(m_io),
      m_socket(m_io),
      m_timer(m_io),
      m_readBuffer(64 * 1024),
      m_session(settings, *this, std::random_device{}()),
      m_thread([this] { m_io.run(); }) {}

Driver::~Driver() {
  asio::post(m_io, [this] {
    Close();
    m_timer.cancel();
    m_io.stop();
  });
  m_work.reset();
  m_thread.join();
}

void Driver::SetLogin(Login login) {
  asio::post(m_io,
             [this, login = std::move(login)]() mutable { m_session.SetLogin(std::move(login)); });
}

char* Driver::Request(std::string_view type, const char* data) {
  if (type == "connect") {
    asio::post(m_io, [this] {
      if (m_settingsError) {
        Notify("connectionState", "connecting");
        Notify("unknownError", *m_settingsError);
        Notify("connectionState", "offline");
        return;
      }
      m_session.Connect(Clock::now());
      afterEvent();
    });
    return nullptr;
  }
  if (type == "disconnect") {
    asio::post(m_io, [this] {
      m_session.Disconnect(Clock::now());
      afterEvent();
    });
    return nullptr;
  }
  if (type == "envelope") return heapText(submit(data));
  return heapText("Unsupported request: " + std::string(type));
}

// Reads and checks the envelope on the caller's thread, so that its answer
// can say what is wrong; the session gets only messages it can send.
std::string Driver::submit(const char* envelopeText) {
  if (!m_online.load(std::memory_order_acquire)) return "Not connected to the message engine";
  std::optional<talvo::TEnvelope> read;
  try {
    read = talvo::TEnvelope::FromXml(envelopeText ? envelopeText : "");
  } catch (const talvo::EConvertError& e) {
    return std::string("Malformed envelope: ") + e.what();
  }
  const talvo::TEnvelope& envelope = *read;
  if (envelope.Recepient.empty()) return "No recipient";
  const Address destination = ParseAddress(envelope.Recepient);
  const Address source =
      envelope.Originator.empty() ? Address{} : ParseAddress(envelope.Originator);
  if (destination.Value.size() > 20) return "Recipient longer than 20 characters";
  if (source.Value.size() > 20) return "Originator longer than 20 characters";

  const std::uint8_t reference = static_cast<std::uint8_t>(m_reference.fetch_add(1));
  std::optional<EncodedText> encoded;
  if (envelope.MessageType == "SMS:TEXT" || envelope.MessageType == "GSMSMS") {
    encoded = EncodePlainText(winapi::WidenAnsi(envelope.Message), reference);
  } else if (envelope.MessageType == "SMS:TEXT:UCS2") {
    const std::string_view body(envelope.Message);
    const bool marked =
        body.starts_with(talvo::kUCS2Marker) || body.starts_with(talvo::kUCS2AltMarker);
    if (!marked || !validUcs2Hex(body.substr(talvo::kUCS2Marker.size()))) {
      return "Message body is not UCS-2 hexadecimal after the _UCS2_ marker";
    }
    encoded = EncodeUcs2Text(talvo::DecodeMessageText(envelope.Message), reference);
  } else {
    return "Unsupported message type: " + envelope.MessageType;
  }
  if (!encoded) return "Message text too long: more than 255 parts";

  OutgoingMessage message;
  message.SmsId = envelope.CallbackId.empty() ? envelope.Id : envelope.CallbackId;
  message.Parts.reserve(encoded->Parts.size());
  Pdu pdu;
  pdu.CommandId = kSubmitSm;
  pdu.SourceAddrTon = source.Ton;
  pdu.SourceAddrNpi = source.Npi;
  pdu.SourceAddr = source.Value;
  pdu.DestAddrTon = destination.Ton;
  pdu.DestAddrNpi = destination.Npi;
  pdu.DestinationAddr = destination.Value;
  pdu.EsmClass = encoded->Udh ? kEsmUdhi : 0;
  pdu.RegisteredDelivery = m_settings.IntermediateReceipts ? 0x11 : 0x01;
  pdu.DataCoding = encoded->DataCoding;
  for (auto& octets : encoded->Parts) {
    pdu.ShortMessage = std::move(octets);
    std::vector<std::uint8_t> bytes;
    try {
      Encode(pdu, bytes);
    } catch (const std::length_error& e) {
      return std::string("Message cannot be sent: ") + e.what();
    }
    message.Parts.emplace_back(bytes.begin(), bytes.end());
  }

  bool schedule;
  {
    std::lock_guard lock(m_inboxMutex);
    m_inbox.push_back(std::move(message));
    schedule = !m_inboxScheduled;
    m_inboxScheduled = true;
  }
  if (schedule) asio::post(m_io, [this] { drainInbox(); });
  return "accepted";
}

void Driver::drainInbox() {
  std::vector<OutgoingMessage> batch;
  {
    std::lock_guard lock(m_inboxMutex);
    batch.swap(m_inbox);
    m_inboxScheduled = false;
  }
  const auto now = Clock::now();
  for (auto& message : batch) m_session.Submit(std::move(message), now);
  afterEvent();
}

// SessionHost

void Driver::Open(const Login& login) {
  const std::uint64_t generation = ++m_generation;
  m_resolver.async_resolve(
      login.Host, std::to_string(login.Port),
      [this, generation](const asio::error_code& ec, asio::ip::tcp::resolver::results_type found) {
        if (generation != m_generation) return;
        if (ec) {
          m_session.OpenFailed(ec.message(), Clock::now());
          afterEvent();
          return;
        }
        asio::async_connect(m_socket, found,
                            [this, generation](const asio::error_code& connectError,
                                               const asio::ip::tcp::endpoint&) {
                              if (generation != m_generation) return;
                              if (connectError) {
                                m_session.OpenFailed(connectError.message(), Clock::now());
                              } else {
                                asio::error_code ignored;
                                m_socket.set_option(asio::ip::tcp::no_delay(true), ignored);
                                m_session.Opened(Clock::now());
                                startRead();
                              }
                              afterEvent();
                            });
      });
}

void Driver::Close() {
  ++m_generation;
  m_resolver.cancel();
  asio::error_code ignored;
  m_socket.shutdown(asio::ip::tcp::socket::shutdown_both, ignored);
  m_socket.close(ignored);
  m_writing.clear();
  m_writeInFlight = false;
}

void Driver::Notify(std::string_view type, std::string data) {
  // The answer to "envelope" follows the state the owner is told about, and
  // is set before the owner can hear of it.
  if (type == "connectionState") {
    m_online.store(data == "online", std::memory_order_release);
  } else if (type == "connectionLinkDown") {
    m_online.store(false, std::memory_order_release);
  }
  m_pump->Push(type, std::move(data));
}

// I/O

void Driver::afterEvent() {
  if (!m_socket.is_open()) {
    m_session.Output().clear();
  } else if (!m_writeInFlight && !m_session.Output().empty()) {
    startWrite();
  }
  armTimer();
}

void Driver::armTimer() {
  const auto next = m_session.NextDeadline();
  if (!next) return;
  // An armed timer that fires before the next deadline is left alone: the
  // tick it brings re-arms for what is due then.
  if (m_timerArmedFor && *m_timerArmedFor <= *next) return;
  m_timerArmedFor = *next;
  m_timer.expires_at(*next);
  m_timer.async_wait([this](const asio::error_code& ec) {
    if (ec == asio::error::operation_aborted) return;
    m_timerArmedFor.reset();
    m_session.Tick(Clock::now());
    afterEvent();
  });
}

void Driver::startRead() {
  const std::uint64_t generation = m_generation;
  m_socket.async_read_some(asio::buffer(m_readBuffer),
                           [this, generation](const asio::error_code& ec, std::size_t n) {
                             if (generation != m_generation) return;
                             if (ec) {
                               m_session.Lost(reasonOf(ec), Clock::now());
                             } else {
                               m_session.Received(std::span(m_readBuffer.data(), n), Clock::now());
                               if (generation == m_generation) startRead();
                             }
                             afterEvent();
                           });
}

void Driver::startWrite() {
  m_writing.clear();
  m_writing.swap(m_session.Output());
  m_writeInFlight = true;
  const std::uint64_t generation = m_generation;
  asio::async_write(m_socket, asio::buffer(m_writing),
                    [this, generation](const asio::error_code& ec, std::size_t) {
                      if (generation != m_generation) return;
                      m_writeInFlight = false;
                      if (ec) {
                        m_session.Lost(reasonOf(ec), Clock::now());
                      }
                      afterEvent();
                    });
}

}  // namespace smpp
