#pragma once

// TTalvoSMSServer: the non-visual client component of an SMS message engine.
// It keeps the connection settings, owns one driver of the transport library
// (talvoclient.h), turns the library's text notifications into typed events,
// and sends messages as envelopes.
//
// A component lives on one thread (the GUI thread): it is created, used and
// destroyed there, and the library delivers its notifications there. Events
// fire on that thread without locking.

#include <array>
#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "component/message_text_codec.h"
#include "component/talvoclient.h"
#include "platform/vcl/component.h"
#include "platform/winapi/winapi.h"

namespace talvo {

using TNotificationEvent = std::function<void()>;
using TNotificationEventWithStatus =
    std::function<void(std::int32_t statuscode, const std::string& statusmessage)>;
using TSMSReceivedEvent =
    std::function<void(const std::u16string& originator, const std::u16string& recepient,
                       const std::u16string& messagedata, const std::u16string& messagetype,
                       const std::u16string& operator_)>;
using TSMSSendEvent = std::function<void(const std::string& smsid)>;
using TTextEvent = std::function<void(const std::string& text)>;
using TSMSReasonEvent = std::function<void(const std::string& smsid, const std::string& reason)>;

// Deferred notices posted to the component's hidden window; LParam is a
// zero-terminated text block that the handler releases.
inline constexpr winapi::UINT WM_SMSREJECTED = 0x9E78;  // WParam 0, block: the SMS id
inline constexpr winapi::UINT WM_SMSERROR = 0x9E79;     // WParam the code, block: the text

// Error codes of OnError.
inline constexpr std::int32_t kErrorNotAccepted = 100;  // the engine's answer
inline constexpr std::int32_t kErrorSendFailed = 101;   // "sendFailed"
inline constexpr std::int32_t kErrorUnreadableEnvelope = 102;
inline constexpr std::int32_t kErrorLinkDown = 202;
inline constexpr std::int32_t kErrorNoResponse = 203;
inline constexpr std::int32_t kErrorInvalidUser = 204;
inline constexpr std::int32_t kErrorUnknown = 500;

// The originator SendSMS puts into every envelope.
inline constexpr const char16_t* kSendSMSOriginator = u"+10000000001";

class TTalvoSMSServer : public vcl::TComponent {
 public:
  // Creates the transport driver, takes the next registry slot and makes the
  // hidden window. Throws std::length_error when every slot has been used.
  explicit TTalvoSMSServer(vcl::TComponent* Owner);
  // Releases the hidden window (and the notices still queued for it) and
  // leaves the registry; sends nothing to the library.
  ~TTalvoSMSServer() override;

  static const vcl::TClassInfo& StaticClassInfo();
  const vcl::TClassInfo& ClassInfo() const override;

  bool Active() const { return FActive; }
  // True starts a login when the state is "offline", first reporting what
  // the connection defaults held that could not be used (OnError 500 each);
  // False sends "disconnect". While a description is being read it only records the
  // value, which Loaded() then applies with the stored settings.
  void SetActive(bool Value);

  const std::string& ServerIP() const { return FServerIP; }
  void SetServerIP(const std::string& Value) { FServerIP = Value; }
  std::int32_t ServerPort() const { return FServerPort; }
  void SetServerPort(std::int32_t Value) { FServerPort = Value; }
  const std::string& UserName() const { return FUserName; }
  void SetUserName(const std::string& Value) { FUserName = Value; }
  const std::string& UserPassword() const { return FUserPassword; }
  void SetUserPassword(const std::string& Value) { FUserPassword = Value; }
  bool AutoReconnectIfLinkDown() const { return FAutoReconnectIfLinkDown; }
  void SetAutoReconnectIfLinkDown(bool Value) { FAutoReconnectIfLinkDown = Value; }

  // Records the error as the last one, then fires OnError.
  void ReportError(std::int32_t Code, const std::string& Message);
  // The connection ended: fires the matching event, goes "offline", and
  // deactivates unless AutoReconnectIfLinkDown.
  void HandleLinkDown();

  // Sends Recipient a text message; returns its SMS id at once.
  std::string SendSMS(const std::u16string& Recipient, const std::u16string& MessageText);
  // As SendSMS, but as UCS-2 whatever its characters: its line breaks stay,
  // where SendSMS removes them from a text it sends in 8 bits.
  std::string SendSMSAsUCS2(const std::u16string& Recipient, const std::u16string& MessageText);
  std::string SendEnvelopeMessage(const std::u16string& Originator, const std::u16string& Recipient,
                                  const std::u16string& MessageType,
                                  const std::u16string& MessageData,
                                  const std::u16string& Operator);

  const std::string& ConnectionState() const { return FConnectionState; }
  winapi::HWND WindowHandle() const { return FWindowHandle; }
  std::int32_t LastErrorCode() const { return FLastErrorCode; }
  const std::string& LastErrorMessage() const { return FLastErrorMessage; }

  void Loaded() override;

  TNotificationEvent OnServerConnecting;
  TNotificationEvent OnServerConnected;
  TNotificationEvent OnServerCouldNotConnect;
  TNotificationEvent OnServerDisconnected;
  TNotificationEventWithStatus OnError;
  TSMSSendEvent OnSMSTransmitted;
  TSMSReceivedEvent OnSMSReceived;
  TSMSSendEvent OnSMSUndeliverable;
  TSMSSendEvent OnSMSDelivered;
  TSMSSendEvent OnSMSAccepted;
  TSMSSendEvent OnSMSRejected;
  // Optional, beside OnSMSRejected (the window does without it): the
  // engine's reason for a refusal, as the transport tells it
  // ("ESME_RINVDSTADR (0x0000000B)"), fired just before OnSMSRejected.
  TSMSReasonEvent OnSMSRejectedReason;
  // Optional: what a receipt said of why a message was not delivered
  // ("UNDELIV err:001"), fired just before OnSMSUndeliverable.
  TSMSReasonEvent OnSMSUndeliverableReason;
  // Optional too: what the transport notes without asking anything of the
  // user ("driverEventDetailed": an engine's oddity, where metrics are
  // served), for a log that wants everything.
  TTextEvent OnDriverEvent;

 private:
  friend std::int32_t TALVO_STDCALL InfoReceivedCallback(std::int32_t ClientIndex,
                                                         const char* InfoType, const char* Data);

  void Dispatch(const char* InfoType, const std::string& D);
  void HandleConnectionState(const std::string& State);
  void HandleEnvelope(const std::string& D);
  void HandleSendSuccess(const std::string& D);
  void HandleSendFailed(const std::string& D);

  void WndProc(winapi::TMessage& Message);
  void HandleRejectedNotice(winapi::LPARAM Block);
  void HandleErrorNotice(winapi::WPARAM Code, winapi::LPARAM Block);
  void PostNotice(winapi::UINT Msg, winapi::WPARAM WParam, const std::string& Text);

  std::string FServerIP;
  std::int32_t FServerPort;
  std::string FUserName;
  std::string FUserPassword;
  bool FActive = false;
  bool FAutoReconnectIfLinkDown = false;
  std::int32_t FIndex;
  std::uint32_t FDriver = 0;
  winapi::HWND FWindowHandle = nullptr;
  std::string FConnectionState;
  std::int32_t FLastErrorCode = 0;
  std::string FLastErrorMessage;
  // Active as read from a description, applied by Loaded().
  bool FActiveStored = false;
  // What the defaults file or environment held that could not be used.
  std::vector<std::string> FSettingsProblems;
  std::string FSettingsOrigin;  // where the settings came from, in a sentence
};

// The registry through which notifications find their component: slot i
// holds the live component created i-th in this process, or null once it
// has been destroyed. Slots are never reused.
inline constexpr std::int32_t kServerInstanceSlots = 1001;
extern std::array<TTalvoSMSServer*, kServerInstanceSlots> ServerInstances;
extern std::int32_t ServerInstanceCount;

// The callbacks handed to every driver.
std::int32_t TALVO_STDCALL InfoReceivedCallback(std::int32_t ClientIndex, const char* InfoType,
                                                const char* Data);
void TALVO_STDCALL FreeMemoryCallback(void* Block);

// S without its CR and LF bytes.
std::string StripLineBreaks(const std::string& S);

// Registers TTalvoSMSServer with the component model so that window
// descriptions can create it by class name.
void RegisterTalvoComponents();

}  // namespace talvo
