#include "demo/Unit1.h"

#include "demo/Unit1_dfm.h"
#include "platform/winapi/winapi.h"

TForm1* Form1 = nullptr;

namespace {

std::u16string widen(const std::string& narrow) { return winapi::WidenAnsi(narrow); }

}  // namespace

TForm1::TForm1(vcl::TComponent* Owner) : TForm(Owner) { ReadDescription(kUnit1Dfm); }

TForm1::~TForm1() { DestroyComponents(); }

const vcl::TClassInfo& TForm1::StaticClassInfo() {
  using T = TForm1;
  static const vcl::TClassInfo info =
      vcl::TClassBuilder<T>("TForm1", &vcl::TForm::StaticClassInfo())
          .Field("Panel1", &T::Panel1)
          .Field("Label1", &T::Label1)
          .Field("bConnect", &T::bConnect)
          .Field("GroupBox1", &T::GroupBox1)
          .Field("Label2", &T::Label2)
          .Field("Label3", &T::Label3)
          .Field("eSMSPhone", &T::eSMSPhone)
          .Field("mSMSText", &T::mSMSText)
          .Field("bSend", &T::bSend)
          .Field("memo1", &T::memo1)
          .Field("StatusBar1", &T::StatusBar1)
          .Field("TalvoSMSServer1", &T::TalvoSMSServer1)
          .Method("FormCreate", &T::FormCreate)
          .Method("bConnectClick", &T::bConnectClick)
          .Method("bSendClick", &T::bSendClick)
          .Method("TalvoSMSServer1ServerConnecting", &T::TalvoSMSServer1ServerConnecting)
          .Method("TalvoSMSServer1ServerConnected", &T::TalvoSMSServer1ServerConnected)
          .Method("TalvoSMSServer1ServerCouldNotConnect", &T::TalvoSMSServer1ServerCouldNotConnect)
          .Method("TalvoSMSServer1ServerDisconnected", &T::TalvoSMSServer1ServerDisconnected)
          .Method("TalvoSMSServer1Error", &T::TalvoSMSServer1Error)
          .Method("TalvoSMSServer1SMSAccepted", &T::TalvoSMSServer1SMSAccepted)
          .Method("TalvoSMSServer1SMSTransmitted", &T::TalvoSMSServer1SMSTransmitted)
          .Method("TalvoSMSServer1SMSDelivered", &T::TalvoSMSServer1SMSDelivered)
          .Method("TalvoSMSServer1SMSUndeliverable", &T::TalvoSMSServer1SMSUndeliverable)
          .Method("TalvoSMSServer1SMSRejected", &T::TalvoSMSServer1SMSRejected)
          .Method("TalvoSMSServer1SMSReceived", &T::TalvoSMSServer1SMSReceived)
          .Build();
  return info;
}

const vcl::TClassInfo& TForm1::ClassInfo() const { return StaticClassInfo(); }

std::u16string TForm1::Address() const {
  return widen(TalvoSMSServer1->ServerIP() + ":" + std::to_string(TalvoSMSServer1->ServerPort()));
}

void TForm1::AddLogLine(const std::u16string& Line) { memo1->AddLine(Line); }

void TForm1::FormCreate(vcl::TObject*) { memo1->Clear(); }

void TForm1::bConnectClick(vcl::TObject*) {
  // The caption changes first, so that a report made during the call (the
  // library may say "offline" before it returns) has the last word.
  if (bConnect->Caption() == u"Connect") {
    bConnect->SetCaption(u"Disconnect");
    TalvoSMSServer1->SetActive(true);
  } else {
    bConnect->SetCaption(u"Connect");
    TalvoSMSServer1->SetActive(false);
  }
}

void TForm1::bSendClick(vcl::TObject*) {
  const std::string id = TalvoSMSServer1->SendSMS(eSMSPhone->Text(), mSMSText->Text());
  AddLogLine(u"SMS was created with SMS ID: " + widen(id));
}

void TForm1::TalvoSMSServer1ServerConnecting() {
  AddLogLine(u"Connecting to " + Address());
  StatusBar1->SetPanelText(1, u"connecting...");
}

void TForm1::TalvoSMSServer1ServerConnected() {
  AddLogLine(u"Connected to " + Address());
  StatusBar1->SetPanelText(1, u"connected");
}

void TForm1::TalvoSMSServer1ServerCouldNotConnect() {
  AddLogLine(u"Could not connect to " + Address());
  bConnect->SetCaption(u"Connect");
  StatusBar1->SetPanelText(1, u"not connected");
}

void TForm1::TalvoSMSServer1ServerDisconnected() {
  AddLogLine(u"Disconnected from " + Address());
  StatusBar1->SetPanelText(1, u"not connected");
  bConnect->SetCaption(u"Connect");
}

void TForm1::TalvoSMSServer1Error(std::int32_t statuscode, const std::string& statusmessage) {
  AddLogLine(u"Error " + widen(std::to_string(statuscode)) + u" (" + widen(statusmessage) + u")");
}

void TForm1::TalvoSMSServer1SMSAccepted(const std::string& smsid) {
  AddLogLine(u"SMS was accepted by the message engine for delivery. SMS ID: " + widen(smsid));
}

void TForm1::TalvoSMSServer1SMSTransmitted(const std::string& smsid) {
  AddLogLine(u"SMS was accepted by the GSM service provider for delivery. SMS ID: " + widen(smsid));
}

void TForm1::TalvoSMSServer1SMSDelivered(const std::string& smsid) {
  AddLogLine(u"SMS arrived to the recepient phone. SMS ID: " + widen(smsid));
}

void TForm1::TalvoSMSServer1SMSUndeliverable(const std::string& smsid) {
  AddLogLine(u"SMS could not be delivered by the message engine. SMS ID: " + widen(smsid));
}

void TForm1::TalvoSMSServer1SMSRejected(const std::string& smsid) {
  AddLogLine(u"SMS was rejected. SMS ID: " + widen(smsid));
}

void TForm1::TalvoSMSServer1SMSReceived(const std::u16string& originator, const std::u16string&,
                                        const std::u16string& messagedata, const std::u16string&,
                                        const std::u16string&) {
  AddLogLine(u"SMS received from " + originator + u" " + messagedata);
}
