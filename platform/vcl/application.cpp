#include "platform/vcl/application.h"

#include <QApplication>
#include <QObject>
#include <stdexcept>

#include "platform/winapi/winapi.h"

namespace vcl {

TApplication* Application = nullptr;

namespace {

// Refuses a second application object before its QApplication exists: Qt
// allows one per process, and a second would take over the first's place.
int& firstApplication(int& argc) {
  if (Application) throw std::logic_error("a program has one application object");
  return argc;
}

}  // namespace

TApplication::TApplication(int& argc, char** argv)
    : m_qt(std::make_unique<QApplication>(firstApplication(argc), argv)),
      m_waker(std::make_unique<QObject>()) {
  Application = this;
}

TApplication::~TApplication() {
  winapi::SetWakeHook({});
  m_forms.clear();
  winapi::ProcessMessages();  // what the forms left behind is released here
  Application = nullptr;
}

void TApplication::Initialize() {
  RegisterControls();
  // Messages posted to this thread wake Qt's loop, which then dispatches
  // them; the hook runs on the posting thread, so it only queues a call.
  QObject* waker = m_waker.get();
  winapi::SetWakeHook([waker] {
    QMetaObject::invokeMethod(
        waker, [] { winapi::ProcessMessages(); }, Qt::QueuedConnection);
  });
}

int TApplication::Run() {
  if (m_mainForm) {
    QObject::connect(m_qt.get(), &QApplication::lastWindowClosed, m_qt.get(), &QApplication::quit);
    m_mainForm->Show();
  }
  return QApplication::exec();
}

}  // namespace vcl
