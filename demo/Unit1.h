/*
 * Declares a form whose public pointers and handlers are reached by name through its class
 * information, while the component's events lead back into it.
 */
#pragma once

// The demo window: connect to the engine, send a message, and follow in the
// log everything the component reports.

#include <cstdint>
#include <string>

#include "component/TalvoSMSServer.h"
#include "platform/vcl/controls.h"

// Handlers use the component pointers without a null check, so the window description has to
// supply each component they touch.
class TForm1 : public vcl::TForm {
 public:
  explicit TForm1(vcl::TComponent* Owner);
  ~TForm1() override;

  // The static form serves callers without an object, the virtual one gives the same table through
  // a base pointer.
  static const vcl::TClassInfo& StaticClassInfo();
  const vcl::TClassInfo& ClassInfo() const override;

  // Components, filled from the window description by name.
  vcl::TPanel* Panel1 = nullptr;
  vcl::TLabel* Label1 = nullptr;
  // Its caption, "Connect" or "Disconnect", also records which action the next click takes.
  vcl::TButton* bConnect = nullptr;
  vcl::TGroupBox* GroupBox1 = nullptr;
  vcl::TLabel* Label2 = nullptr;
  vcl::TLabel* Label3 = nullptr;
  vcl::TTntEdit* eSMSPhone = nullptr;
  vcl::TTntMemo* mSMSText = nullptr;
  vcl::TButton* bSend = nullptr;
  // The log: cleared in FormCreate, then extended by AddLogLine.
  vcl::TTntMemo* memo1 = nullptr;
  vcl::TStatusBar* StatusBar1 = nullptr;
  // Source of the connection and message reports, and the target of both button handlers.
  talvo::TTalvoSMSServer* TalvoSMSServer1 = nullptr;

  void AddLogLine(const std::u16string& Line);

  // Handlers, bound by name in the window description.
  void FormCreate(vcl::TObject* Sender);
  void bConnectClick(vcl::TObject* Sender);
  void bSendClick(vcl::TObject* Sender);
  void TalvoSMSServer1ServerConnecting();
  void TalvoSMSServer1ServerConnected();
  void TalvoSMSServer1ServerCouldNotConnect();
  void TalvoSMSServer1ServerDisconnected();
  void TalvoSMSServer1Error(std::int32_t statuscode, const std::string& statusmessage);
  void TalvoSMSServer1SMSAccepted(const std::string& smsid);
  void TalvoSMSServer1SMSTransmitted(const std::string& smsid);
  void TalvoSMSServer1SMSDelivered(const std::string& smsid);
  void TalvoSMSServer1SMSUndeliverable(const std::string& smsid);
  void TalvoSMSServer1SMSRejected(const std::string& smsid);
  void TalvoSMSServer1SMSReceived(const std::u16string& originator, const std::u16string& recepient,
                                  const std::u16string& messagedata,
                                  const std::u16string& messagetype,
                                  const std::u16string& operator_);

 private:
  std::u16string Address() const;
};

// CreateForm assigns this after the constructor has returned, so it is still null while the form
// is being built. The application owns the form; this pointer does not.
extern TForm1* Form1;
