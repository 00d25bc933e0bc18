/*
 * Drives the demo window: it turns clicks into calls on the TalvoSMSServer1 component and that
 * component's events into log lines and status text. The constructor reads the window description,
 * which ties controls and handlers to the form through the names registered in its class metadata.
 * From then on control arrives through those handlers. The connection handlers also keep the
 * button caption in step, because the caption is the only record of what the next click should do.
 * Log text takes one path, through a filter that keeps each entry on one line.
 */
#include "demo/Unit1.h"

#include "common/story_lines.h"
#include "demo/Unit1_dfm.h"
#include "platform/winapi/winapi.h"

// Still null while the TForm1 constructor runs: CreateForm stores the pointer only after
// construction has finished.
TForm1* Form1 = nullptr;

namespace {

std::u16string widen(const std::string& narrow) { return winapi::WidenAnsi(narrow); }

// What a phone or an engine wrote is shown, never obeyed: a C0 control as
// its picture (U+2400 on: "␛" for ESC, "␊" for a line break), DEL as "␡",
// and a C1 control or a line or paragraph separator, which would lay the
// log out too, as its code ("\u0085").
std::u16string visibleMarks(const std::u16string& line) {
  std::u16string out;
  out.reserve(line.size());
  for (const char16_t c : line) {
    if (c < 0x20) {
      // The pictures lie in the same order as the controls, so adding is enough: ESC, 0x1B,
      // becomes 0x241B. Tabs are replaced as well.
      out += static_cast<char16_t>(0x2400 + c);
    } else if (c == 0x7F) {
      out += u'\u2421';
    } else if ((c >= 0x80 && c <= 0x9F) || c == 0x2028 || c == 0x2029) {
      static constexpr char16_t kHex[] = u"0123456789abcdef";
      out += u"\\u";
      // Takes four hex digits from the top down: U+2028 gives 2, 0, 2, 8 at shifts 12, 8, 4 and 0.
      // One character becomes six here, so the result can outgrow the reserved size.
      for (int shift = 12; shift >= 0; shift -= 4) out += kHex[(c >> shift) & 0xF];
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace

// Reading has to wait for this body: during the base constructor a virtual ClassInfo call would
// not yet reach TForm1's override.
TForm1::TForm1(vcl::TComponent* Owner) : TForm(Owner) { ReadDescription(kUnit1Dfm); }

// Bound handlers hold a plain pointer to this form, so the components go first, while its members
// still exist.
TForm1::~TForm1() { DestroyComponents(); }

const vcl::TClassInfo& TForm1::StaticClassInfo() {
  using T = TForm1;
  // Built once, on the first call. A handler is stored under its exact parameter types and the
  // event casts to exactly its own, so taking std::string by value instead of by const reference
  // would break the binding.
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

void TForm1::AddLogLine(const std::u16string& Line) { memo1->AddLine(visibleMarks(Line)); }

void TForm1::FormCreate(vcl::TObject*) { memo1->Clear(); }

// Any caption other than "Connect" counts as a wish to disconnect, so a click during a connection
// attempt calls it off.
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
  AddLogLine(talvo::story::Created(widen(id)));
}

void TForm1::TalvoSMSServer1ServerConnecting() {
  AddLogLine(talvo::story::Connecting(Address()));
  StatusBar1->SetPanelText(1, u"connecting...");
}

void TForm1::TalvoSMSServer1ServerConnected() {
  AddLogLine(talvo::story::Connected(Address()));
  StatusBar1->SetPanelText(1, u"connected");
}

void TForm1::TalvoSMSServer1ServerCouldNotConnect() {
  AddLogLine(talvo::story::CouldNotConnect(Address()));
  // Without this the next click would deactivate the server instead of trying again.
  bConnect->SetCaption(u"Connect");
  StatusBar1->SetPanelText(1, u"not connected");
}

void TForm1::TalvoSMSServer1ServerDisconnected() {
  AddLogLine(talvo::story::Disconnected(Address()));
  StatusBar1->SetPanelText(1, u"not connected");
  // Changes nothing after a click on "Disconnect", but is needed when the connection ends without
  // one.
  bConnect->SetCaption(u"Connect");
}

void TForm1::TalvoSMSServer1Error(std::int32_t statuscode, const std::string& statusmessage) {
  AddLogLine(talvo::story::Error(widen(std::to_string(statuscode)), widen(statusmessage)));
}

void TForm1::TalvoSMSServer1SMSAccepted(const std::string& smsid) {
  AddLogLine(talvo::story::Accepted(widen(smsid)));
}

void TForm1::TalvoSMSServer1SMSTransmitted(const std::string& smsid) {
  AddLogLine(talvo::story::Transmitted(widen(smsid)));
}

void TForm1::TalvoSMSServer1SMSDelivered(const std::string& smsid) {
  AddLogLine(talvo::story::Delivered(widen(smsid)));
}

void TForm1::TalvoSMSServer1SMSUndeliverable(const std::string& smsid) {
  AddLogLine(talvo::story::Undeliverable(widen(smsid)));
}

void TForm1::TalvoSMSServer1SMSRejected(const std::string& smsid) {
  AddLogLine(talvo::story::Rejected(widen(smsid)));
}

// The unnamed parameters are unused, yet must stay for the signature to match the event.
void TForm1::TalvoSMSServer1SMSReceived(const std::u16string& originator, const std::u16string&,
                                        const std::u16string& messagedata, const std::u16string&,
                                        const std::u16string&) {
  AddLogLine(talvo::story::Received(originator, messagedata));
}
