#include "component/TalvoSMSServer.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string_view>

#include "component/connection_defaults.h"
#include "component/talvoclient_vocabulary.h"
#include "component/unEnvelope.h"

namespace talvo {

std::array<TTalvoSMSServer*, kServerInstanceSlots> ServerInstances{};
std::int32_t ServerInstanceCount = 0;

namespace {

struct FreeBlock {
  void operator()(char* block) const { std::free(block); }
};
using NoticeBlock = std::unique_ptr<char, FreeBlock>;

// A zero-terminated copy of text from the program's allocator, for a notice.
NoticeBlock newBlock(const std::string& text) {
  NoticeBlock block(static_cast<char*>(std::malloc(text.size() + 1)));
  if (!block) throw std::bad_alloc();
  std::memcpy(block.get(), text.c_str(), text.size() + 1);
  return block;
}

NoticeBlock adoptBlock(winapi::LPARAM lparam) {
  return NoticeBlock(reinterpret_cast<char*>(lparam));
}

bool isNotice(winapi::UINT msg) { return msg == WM_SMSREJECTED || msg == WM_SMSERROR; }

template <class Event, class... Args>
void fire(const Event& event, Args&&... args) {
  if (event) event(std::forward<Args>(args)...);
}

// The SMS id of a "sendSuccess"/"sendFailed" data text: what precedes the
// first ";", or empty text when there is none.
std::string idBeforeSemicolon(const std::string& d) {
  const auto semicolon = d.find(';');
  return semicolon == std::string::npos ? std::string() : d.substr(0, semicolon);
}

// text without its line breaks: most texts have none, and keep their
// characters where they are. Two searches of one character each: a search
// for a set (find_first_of) calls memchr on the set for every character.
std::string withoutLineBreaks(std::string text) {
  if (text.find('\n') == std::string::npos && text.find('\r') == std::string::npos) return text;
  std::erase_if(text, [](char c) { return c == '\r' || c == '\n'; });
  return text;
}

}  // namespace

TTalvoSMSServer::TTalvoSMSServer(vcl::TComponent* Owner) : TComponent(Owner) {
  if (ServerInstanceCount >= kServerInstanceSlots) {
    throw std::length_error("TTalvoSMSServer: all " + std::to_string(kServerInstanceSlots) +
                            " registry slots of this process are in use");
  }
  TConnectionDefaults defaults = LoadConnectionDefaults();
  FServerIP = defaults.ServerIP;
  FServerPort = defaults.ServerPort;
  FActive = false;
  FUserName = defaults.UserName;
  FUserPassword = defaults.UserPassword;
  FSettingsProblems = std::move(defaults.Problems);
  FSettingsOrigin = SettingsOrigin(defaults);
  FIndex = ServerInstanceCount;
  FConnectionState = kStateOffline;
  FAutoReconnectIfLinkDown = false;
  FDriver =
      createTransportDriver("", "", ServerInstanceCount, InfoReceivedCallback, FreeMemoryCallback);
  // Registered only once the driver exists, so no notification for this
  // index can be served earlier.
  ServerInstances[static_cast<std::size_t>(ServerInstanceCount)] = this;
  ++ServerInstanceCount;
  FWindowHandle = winapi::AllocateHWnd([this](winapi::TMessage& m) { WndProc(m); },
                                       [](const winapi::TMessage& m) {
                                         if (isNotice(m.Msg)) adoptBlock(m.LParam);
                                       });
}

TTalvoSMSServer::~TTalvoSMSServer() {
  winapi::DeallocateHWnd(FWindowHandle);
  // Late notifications for this index now find no component.
  ServerInstances[static_cast<std::size_t>(FIndex)] = nullptr;
}

const vcl::TClassInfo& TTalvoSMSServer::StaticClassInfo() {
  using T = TTalvoSMSServer;
  static const vcl::TClassInfo info =
      vcl::TClassBuilder<T>("TTalvoSMSServer", &vcl::TComponent::StaticClassInfo())
          .Factory()
          .Property("Active", &T::SetActive)
          .Property("ServerIP", &T::SetServerIP)
          .Property("ServerPort", &T::SetServerPort)
          .Property("UserName", &T::SetUserName)
          .Property("UserPassword", &T::SetUserPassword)
          .Property("AutoReconnectIfLinkDown", &T::SetAutoReconnectIfLinkDown)
          .Event("OnServerConnecting", &T::OnServerConnecting)
          .Event("OnServerConnected", &T::OnServerConnected)
          .Event("OnServerCouldNotConnect", &T::OnServerCouldNotConnect)
          .Event("OnServerDisconnected", &T::OnServerDisconnected)
          .Event("OnSMSReceived", &T::OnSMSReceived)
          .Event("OnSMSTransmitted", &T::OnSMSTransmitted)
          .Event("OnSMSDelivered", &T::OnSMSDelivered)
          .Event("OnSMSUndeliverable", &T::OnSMSUndeliverable)
          .Event("OnSMSAccepted", &T::OnSMSAccepted)
          .Event("OnSMSRejected", &T::OnSMSRejected)
          .Event("OnError", &T::OnError)
          .Build();
  return info;
}

const vcl::TClassInfo& TTalvoSMSServer::ClassInfo() const { return StaticClassInfo(); }

void RegisterTalvoComponents() { vcl::RegisterClass(TTalvoSMSServer::StaticClassInfo()); }

void TTalvoSMSServer::SetActive(bool Value) {
  if (Loading()) {
    // A description stores Active before the connection settings; acting now
    // would log in with the defaults instead of the stored settings.
    FActive = Value;
    FActiveStored = true;
    return;
  }
  FActive = Value;
  if (Value) {
    if (FConnectionState != kStateOffline) return;
    // Told with every login, when a handler is there to hear it: the login
    // would otherwise fail, or go elsewhere, unexplained.
    for (const std::string& problem : FSettingsProblems) ReportError(kErrorUnknown, problem);
    if (FUserPassword.empty()) {
      ReportError(kErrorUnknown,
                  "No password is set for the user " + FUserName + ": " + FSettingsOrigin);
    }
    setLogin(FDriver, FServerIP.c_str(), FServerPort, FUserName.c_str(), FUserPassword.c_str());
    infoReceivedStart(FDriver, kRequestConnect, nullptr);
  } else {
    infoReceivedStart(FDriver, kRequestDisconnect, nullptr);
  }
}

void TTalvoSMSServer::Loaded() {
  TComponent::Loaded();
  if (FActiveStored) {
    FActiveStored = false;
    SetActive(FActive);
  }
}

void TTalvoSMSServer::ReportError(std::int32_t Code, const std::string& Message) {
  FLastErrorCode = Code;
  FLastErrorMessage = Message;
  fire(OnError, Code, Message);
}

void TTalvoSMSServer::HandleLinkDown() {
  if (FConnectionState == kStateConnecting) {
    fire(OnServerCouldNotConnect);
  } else {
    fire(OnServerDisconnected);
  }
  FConnectionState = kStateOffline;
  if (!FAutoReconnectIfLinkDown) SetActive(false);
}

void TTalvoSMSServer::WndProc(winapi::TMessage& Message) {
  switch (Message.Msg) {
    case WM_SMSREJECTED:
      HandleRejectedNotice(Message.LParam);
      break;
    case WM_SMSERROR:
      HandleErrorNotice(Message.WParam, Message.LParam);
      break;
    default:
      Message.Result =
          winapi::DefWindowProc(FWindowHandle, Message.Msg, Message.WParam, Message.LParam);
  }
}

void TTalvoSMSServer::HandleRejectedNotice(winapi::LPARAM Block) {
  const NoticeBlock block = adoptBlock(Block);
  fire(OnSMSRejected, std::string(block.get()));
}

void TTalvoSMSServer::HandleErrorNotice(winapi::WPARAM Code, winapi::LPARAM Block) {
  const NoticeBlock block = adoptBlock(Block);
  ReportError(static_cast<std::int32_t>(Code), std::string(block.get()));
}

void TTalvoSMSServer::PostNotice(winapi::UINT Msg, winapi::WPARAM WParam, const std::string& Text) {
  NoticeBlock block = newBlock(Text);
  if (winapi::PostMessage(FWindowHandle, Msg, WParam,
                          reinterpret_cast<winapi::LPARAM>(block.get()))) {
    block.release();  // the notice handler (or the window's discard) frees it
  }
}

// Notification dispatch

void TTalvoSMSServer::Dispatch(const char* InfoType, const std::string& D) {
  const std::string_view type(InfoType);
  if (type == kInfoEnvelope) {
    HandleEnvelope(D);
  } else if (type == kInfoSendSuccess) {
    HandleSendSuccess(D);
  } else if (type == kInfoSendFailed) {
    HandleSendFailed(D);
  } else if (type == kInfoConnectionState) {
    HandleConnectionState(D);
  } else if (type == kInfoConnectionLinkDown) {
    ReportError(kErrorLinkDown, D);
    HandleLinkDown();
  } else if (type == kInfoConnectionInvalidUser) {
    ReportError(kErrorInvalidUser, D);
    // Which settings were used, for a user who edited another file; a note,
    // so that the refusal's events stay as they are.
    fire(OnDriverEvent, "The login as " + FUserName + " was refused; " + FSettingsOrigin);
  } else if (type == kInfoConnectionNoresponse) {
    ReportError(kErrorNoResponse, D);
  } else if (type == kInfoUnknownError) {
    ReportError(kErrorUnknown, D);
  } else if (type == kInfoDriverEventDetailed) {
    fire(OnDriverEvent, D);
  }
  // "getSystemInfo", "work", "operator", "driverCom", "messageState",
  // "driverEvent" and anything else: nothing to do.
}

void TTalvoSMSServer::HandleConnectionState(const std::string& State) {
  // Events fire before the state changes: a handler still sees the previous
  // state.
  if (State == kStateConnecting) {
    fire(OnServerConnecting);
  } else if (State == kStateOnline) {
    fire(OnServerConnected);
  } else if (State == kStateOffline) {
    HandleLinkDown();
  }
  if (State != FConnectionState) FConnectionState = State;
}

std::int32_t TALVO_STDCALL InfoReceivedCallback(std::int32_t ClientIndex, const char* InfoType,
                                                const char* Data) {
  // Nothing may unwind into the library, whatever a handler throws.
  try {
    const std::string D = withoutLineBreaks(Data ? Data : "");
    if (ClientIndex < 0 || ClientIndex >= ServerInstanceCount || !InfoType) return 0;
    TTalvoSMSServer* S = ServerInstances[static_cast<std::size_t>(ClientIndex)];
    if (!S) return 0;  // destroyed: a late notification
    S->Dispatch(InfoType, D);
  } catch (const std::exception& e) {
    std::fprintf(stderr, "TTalvoSMSServer: handling \"%s\" failed: %s\n", InfoType ? InfoType : "",
                 e.what());
  } catch (...) {
    std::fprintf(stderr, "TTalvoSMSServer: handling \"%s\" failed\n", InfoType ? InfoType : "");
  }
  return 0;
}

void TALVO_STDCALL FreeMemoryCallback(void* Block) {
  if (Block) std::free(Block);
}

std::string StripLineBreaks(const std::string& S) { return withoutLineBreaks(S); }

// Sending

std::string TTalvoSMSServer::SendSMS(const std::u16string& Recipient,
                                     const std::u16string& MessageText) {
  const std::u16string type = winapi::WidenAnsi(NeedsUCS2(MessageText) ? kTypeTextUCS2 : kTypeText);
  return SendEnvelopeMessage(kSendSMSOriginator, Recipient, type, MessageText, u"");
}

std::string TTalvoSMSServer::SendSMSAsUCS2(const std::u16string& Recipient,
                                           const std::u16string& MessageText) {
  return SendEnvelopeMessage(kSendSMSOriginator, Recipient, winapi::WidenAnsi(kTypeTextUCS2),
                             MessageText, u"");
}

std::string TTalvoSMSServer::SendEnvelopeMessage(const std::u16string& Originator,
                                                 const std::u16string& Recipient,
                                                 const std::u16string& MessageType,
                                                 const std::u16string& MessageData,
                                                 const std::u16string& Operator) {
  TEnvelope E(FUserName);
  E.Originator = withoutLineBreaks(winapi::NarrowAnsi(Originator));
  E.Recepient = withoutLineBreaks(winapi::NarrowAnsi(Recipient));
  E.SetMessageType(withoutLineBreaks(winapi::NarrowAnsi(MessageType)));
  if (E.MessageType == kTypeTextUCS2) {
    // Line breaks stay in, encoded like any other character.
    E.Message = std::string(kUCS2Marker) + EncodeUCS2Hex(MessageData);
  } else {
    E.Message = withoutLineBreaks(winapi::NarrowAnsi(MessageData));
  }
  E.Subject = E.Message;
  E.Operator = withoutLineBreaks(winapi::NarrowAnsi(Operator));

  const std::string T = E.ToXml();
  // The answer goes back to the library in every case, null included.
  struct EndAnswer {
    char* const A;
    ~EndAnswer() { infoReceivedEnd(A); }
  } const end{infoReceivedStart(FDriver, kRequestEnvelope, T.c_str())};
  const std::string answer = end.A ? end.A : "";
  if (answer != kAnswerAccepted) {
    PostNotice(WM_SMSERROR, kErrorNotAccepted, answer);
    PostNotice(WM_SMSREJECTED, 0, E.Id);
  }
  return E.Id;
}

// Message notifications

void TTalvoSMSServer::HandleEnvelope(const std::string& D) {
  // Scanned rather than loaded into a TEnvelope: a receipt, the most common
  // envelope by far, needs three of its fields.
  TEnvelopeView E;
  try {
    E = ScanEnvelope(D);
  } catch (const EConvertError& e) {
    ReportError(kErrorUnreadableEnvelope,
                std::string("Could not read a message from the message engine: ") + e.what());
    return;
  }
  const std::string type = ScannedMessageType(E);
  if (type == kTypeDeliveryReport) {
    const std::string report = XmlUnescape(E.Message);
    const std::string id = XmlUnescape(E.CallbackId);
    if (report == kReportTransmitted) {
      fire(OnSMSTransmitted, id);
    } else if (report == kReportUndeliverable) {
      // A report's processing status, when the engine's receipt said why.
      if (const std::string status = XmlUnescape(E.Status); !status.empty() && status != "idle") {
        fire(OnSMSUndeliverableReason, id, status);
      }
      fire(OnSMSUndeliverable, id);
    } else if (report == kReportDelivered) {
      fire(OnSMSDelivered, id);
    }
    return;
  }
  fire(OnSMSReceived, winapi::WidenAnsi(XmlUnescape(E.Originator)),
       winapi::WidenAnsi(XmlUnescape(E.Recepient)), DecodeMessageText(XmlUnescape(E.Message)),
       winapi::WidenAnsi(type), winapi::WidenAnsi(XmlUnescape(E.Operator)));
}

void TTalvoSMSServer::HandleSendSuccess(const std::string& D) {
  fire(OnSMSAccepted, idBeforeSemicolon(D));
}

void TTalvoSMSServer::HandleSendFailed(const std::string& D) {
  const std::string id = idBeforeSemicolon(D);
  // Not through ReportError: the last error keeps its value.
  fire(OnError, kErrorSendFailed, std::string("Could not send message to the message engine"));
  // What follows the id is the engine's reason, for those who want it.
  if (const auto semicolon = D.find(';');
      semicolon != std::string::npos && semicolon + 1 < D.size()) {
    fire(OnSMSRejectedReason, id, D.substr(semicolon + 1));
  }
  fire(OnSMSRejected, id);
}

}  // namespace talvo
