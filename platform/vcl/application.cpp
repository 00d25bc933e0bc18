#include "platform/vcl/application.h"

#include <QApplication>
#include <QObject>
#include <stdexcept>

#include "platform/winapi/winapi.h"

namespace vcl {

TApplication* Application = nullptr;

TApplication::TApplication(int& argc, char** argv)
    : m_qt(std::make_unique<QApplication>(argc, argv)), m_waker(std::make_unique<QObject>()) {
  if (Application) throw std::logic_error("a program has one application object");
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
