#pragma once

// Drives talvoclient through its four functions the way the component does,
// and records every notification it delivers to this thread.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "component/talvoclient.h"

namespace peer {

struct Notification {
  std::string Type;
  std::string Data;
  bool operator==(const Notification&) const = default;
};

class TransportClient {
 public:
  explicit TransportClient(const std::string& options = "");
  ~TransportClient();
  TransportClient(const TransportClient&) = delete;
  TransportClient& operator=(const TransportClient&) = delete;

  void Login(int port, const std::string& user = "admin", const std::string& password = "tkw586");
  void Connect();
  void Disconnect();
  // The library's answer to an "envelope" request (null as "<null>").
  std::string Request(const std::string& type, const char* data);
  std::string SendEnvelope(const std::string& envelopeText);
  // Builds an envelope with SMS id smsId and sends it.
  std::string Send(const std::string& smsId, const std::string& recipient, const std::string& type,
                   const std::string& body);

  // Runs this thread's message loop until done() or the timeout.
  bool WaitUntil(const std::function<bool()>& done,
                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
  bool WaitFor(const std::string& type, const std::string& data,
               std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::size_t Count(const std::string& type) const;
  std::vector<Notification> OfType(const std::string& type) const;
  // The SMS ids told as of unknown outcome ("unknownError" naming one), in
  // the order told.
  std::vector<std::string> UnknownOutcomes() const;

  std::vector<Notification> Received;
  std::uint32_t Driver = 0;

 private:
  static std::int32_t TALVO_STDCALL callback(std::int32_t index, const char* type,
                                             const char* data);
  std::int32_t m_index;
};

}  // namespace peer
