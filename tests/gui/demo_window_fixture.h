#pragma once

// The demo window, shown offscreen, with its widgets found by object name.

#include <gtest/gtest.h>
#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTest>

#include <functional>
#include <memory>
#include <string>

#include "demo/Unit1.h"

namespace demo_test {

inline QString q(const std::u16string& s) {
  return QString::fromUtf16(s.data(), static_cast<qsizetype>(s.size()));
}

class DemoWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    form = std::make_unique<TForm1>(nullptr);
    Form1 = form.get();
    form->Show();
    window = form->Widget();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
  }
  void TearDown() override {
    Form1 = nullptr;
    form.reset();
    QApplication::processEvents();
  }

  template <class W>
  W* find(const char* name) {
    W* w = window->findChild<W*>(name);
    EXPECT_NE(w, nullptr) << name;
    return w;
  }
  QPushButton* connectButton() { return find<QPushButton>("bConnect"); }
  QPushButton* sendButton() { return find<QPushButton>("bSend"); }
  QString log() { return find<QPlainTextEdit>("memo1")->toPlainText(); }
  QStringList logLines() {
    const QString text = log();
    return text.isEmpty() ? QStringList() : text.split('\n');
  }
  QString statusPanel() { return find<QLabel>("StatusBar1.Panel1")->text(); }

  // Runs the event loop (and with it the message queue) until done() or the
  // timeout; returns done().
  static bool waitUntil(const std::function<bool()>& done, int timeoutMs = 20000) {
    QElapsedTimer timer;
    timer.start();
    while (!done()) {
      if (timer.elapsed() > timeoutMs) return false;
      QTest::qWait(10);
    }
    return true;
  }

  // Types text as key presses; characters without a key of their own come
  // as key events that carry the text, as an input method sends them.
  static void typeText(QWidget* widget, const QString& text) {
    for (const QChar c : text) {
      if (c.unicode() < 0x80) {
        QTest::keyClick(widget, c.toLatin1());
      } else {
        QTest::sendKeyEvent(QTest::Press, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
        QTest::sendKeyEvent(QTest::Release, widget, Qt::Key_unknown, QString(c), Qt::NoModifier);
      }
    }
  }

  // Replaces the message memo's text as typing would.
  void typeMessage(const QString& text) {
    auto* memo = find<QPlainTextEdit>("mSMSText");
    memo->clear();
    typeText(memo, text);
  }

  std::unique_ptr<TForm1> form;
  QWidget* window = nullptr;
};

}  // namespace demo_test
