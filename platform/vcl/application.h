#pragma once

// The application object: initializes the GUI, creates forms, and runs the
// event loop with this thread's message queue dispatched inside it, so that
// deferred notices and transport notifications arrive on the GUI thread.

#include <memory>
#include <vector>

#include "platform/vcl/controls.h"

class QApplication;
class QObject;

namespace vcl {

class TApplication {
 public:
  TApplication(int& argc, char** argv);
  ~TApplication();
  TApplication(const TApplication&) = delete;
  TApplication& operator=(const TApplication&) = delete;

  // Registers the controls and routes the message queue into the event loop.
  void Initialize();

  // Creates a form owned by the application; the first is the main form.
  template <class T>
  void CreateForm(T*& reference) {
    auto form = std::make_unique<T>(nullptr);
    reference = form.get();
    if (!m_mainForm) m_mainForm = reference;
    m_forms.push_back(std::move(form));
  }

  TForm* MainForm() const { return m_mainForm; }
  // Shows the main form and runs until it closes; returns the exit code.
  int Run();

 private:
  std::unique_ptr<QApplication> m_qt;
  std::unique_ptr<QObject> m_waker;
  std::vector<std::unique_ptr<TForm>> m_forms;
  TForm* m_mainForm = nullptr;
};

// The program's application object, while one exists.
extern TApplication* Application;

}  // namespace vcl
