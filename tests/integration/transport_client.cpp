/*
 * Sends requests to the transport library and keeps a log of what it reports back. Request returns
 * the library's immediate answer as text, while later results reach the static callback, which
 * finds the client by index in a shared registry and appends to Received. WaitFor, Count, OfType
 * and UnknownOutcomes read that log, and WaitUntil runs the message loop meanwhile. Login comes
 * before Connect, since it supplies the address and credentials.
 */
#include "tests/integration/transport_client.h"

#include <map>

#include "common/unknown_outcome.h"
#include "component/talvoclient_vocabulary.h"
#include "component/unEnvelope.h"
#include "platform/winapi/winapi.h"

namespace peer {
namespace {

std::map<std::int32_t, TransportClient*>& clients() {
  static std::map<std::int32_t, TransportClient*> registry;
  return registry;
}

}  // namespace

std::int32_t TALVO_STDCALL TransportClient::callback(std::int32_t index, const char* type,
                                                     const char* data) {
  const auto it = clients().find(index);
  // An index no longer registered is ignored. Null data is stored as an empty string, so the log
  // cannot tell the two apart.
  if (it != clients().end()) it->second->Received.push_back({type, data ? data : ""});
  return 0;
}

TransportClient::TransportClient(const std::string& options) {
  static std::int32_t nextIndex = 5000;
  m_index = nextIndex++;
  // Registered before the driver exists, so that a notification sent during creation already finds
  // its client.
  clients()[m_index] = this;
  Driver = createTransportDriver(options.c_str(), "", m_index, &callback, nullptr);
}

TransportClient::~TransportClient() {
  Disconnect();
  // The condition is never true, so this runs the loop for the full 50 ms. The entry is erased
  // only afterwards, letting notifications caused by Disconnect still find this object.
  WaitUntil([] { return false; }, std::chrono::milliseconds(50));
  clients().erase(m_index);
}

void TransportClient::Login(int port, const std::string& user, const std::string& password) {
  setLogin(Driver, "127.0.0.1", port, user.c_str(), password.c_str());
}

void TransportClient::Connect() { infoReceivedStart(Driver, talvo::kRequestConnect, nullptr); }
void TransportClient::Disconnect() {
  infoReceivedStart(Driver, talvo::kRequestDisconnect, nullptr);
}

std::string TransportClient::Request(const std::string& type, const char* data) {
  char* answer = infoReceivedStart(Driver, type.c_str(), data);
  std::string text = answer ? answer : "<null>";
  // The text was copied above, because the answer must not be read once it is handed back.
  infoReceivedEnd(answer);
  return text;
}

std::string TransportClient::SendEnvelope(const std::string& envelopeText) {
  return Request(talvo::kRequestEnvelope, envelopeText.c_str());
}

std::string TransportClient::Send(const std::string& smsId, const std::string& recipient,
                                  const std::string& type, const std::string& body) {
  talvo::TEnvelope e("admin");
  e.Id = e.CallbackId = smsId;
  e.Originator = "+10000000001";
  e.Recepient = recipient;
  e.SetMessageType(type);
  e.Message = e.Subject = body;
  return SendEnvelope(e.ToXml());
}

bool TransportClient::WaitUntil(const std::function<bool()>& done,
                                std::chrono::milliseconds timeout) {
  return winapi::ProcessMessagesUntil(done, timeout);
}

bool TransportClient::WaitFor(const std::string& type, const std::string& data,
                              std::chrono::milliseconds timeout) {
  return WaitUntil(
      [&] {
        // Searches the whole log, so an earlier match counts: after a reconnect, waiting for
        // "online" again returns at once.
        for (const auto& n : Received) {
          if (n.Type == type && n.Data == data) return true;
        }
        return false;
      },
      timeout);
}

std::size_t TransportClient::Count(const std::string& type) const { return OfType(type).size(); }

std::vector<Notification> TransportClient::OfType(const std::string& type) const {
  std::vector<Notification> found;
  for (const auto& n : Received) {
    if (n.Type == type) found.push_back(n);
  }
  return found;
}

std::vector<std::string> TransportClient::UnknownOutcomes() const {
  std::vector<std::string> ids;
  for (const auto& n : OfType("unknownError")) {
    // An "unknownError" that names no SMS id, such as one about a bad setting, is skipped.
    if (const auto id = talvo::UnknownOutcomeSmsId(n.Data); !id.empty()) ids.emplace_back(id);
  }
  return ids;
}

}  // namespace peer
