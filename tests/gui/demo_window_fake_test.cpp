// The demo window on the recording fake transport: start state, the click
// handlers, and reports made from inside the library's calls.

#include <gmock/gmock.h>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QStatusBar>

#include <cstdlib>
#include <stdexcept>

#include "platform/vcl/application.h"

#include "demo_window_fixture.h"
#include "tests/fakes/fake_talvoclient.h"

namespace {

using demo_test::DemoWindow;
using ::testing::HasSubstr;
namespace fake = fake_talvoclient;

// Gives each test a window on the fake library and the handle that the window's component
// received, which the tests need to play notifications and to pick out this window's requests.
class DemoWindowOnFake : public DemoWindow {
 protected:
  void SetUp() override {
    // Must come before the window is created: it drops the calls of earlier tests, so that the
    // first call in the log is this window's. Drivers outlive a reset, so the handle need not be
    // 1.
    fake::Reset();
    DemoWindow::SetUp();
    driver = fake::Calls().front().Driver;
  }
  std::uint32_t driver = 0;
};

TEST_F(DemoWindowOnFake, StartsEmptyAndNotConnected) {
  EXPECT_EQ(window->windowTitle(), "Talvo SMS demo");
  EXPECT_EQ(log(), "") << "memo1 is cleared at creation";
  EXPECT_EQ(statusPanel(), "not connected");
  EXPECT_EQ(find<QLabel>("StatusBar1.Panel0")->text(), "Connection state:");
  EXPECT_EQ(connectButton()->text(), "Connect");
  EXPECT_EQ(find<QPlainTextEdit>("mSMSText")->toPlainText(), "mSMSText");
  EXPECT_EQ(find<QLineEdit>("eSMSPhone")->text().size(), 12) << "'+' and eleven digits";
  EXPECT_EQ(QApplication::focusWidget(), sendButton()) << "focus starts on Send";
  // ElementsAre matches the whole list, so a second request of any type during start-up fails here
  // too.
  EXPECT_THAT(fake::Requests(driver), ::testing::ElementsAre("disconnect"))
      << "the stored Active = False sends disconnect once";
}

TEST_F(DemoWindowOnFake, TabMovesThroughTheControlsInTheStoredOrder) {
  const char* order[] = {"bSend", "mSMSText", "eSMSPhone", "bConnect", "memo1"};
  ASSERT_EQ(QApplication::focusWidget(), sendButton());
  // Starts at 1 because order[0] already has the focus. The second Tab is pressed inside mSMSText,
  // so that memo must pass the focus on rather than take a tab character into its text.
  for (std::size_t i = 1; i < std::size(order); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), order[i]) << "Tab number " << i;
  }
}

TEST_F(DemoWindowOnFake, OfflineReportedInsideTheActivationCallLeavesConnect) {
  // The three reports are played while the connect request is still on the stack, so whatever the
  // click handler does after activation runs after "offline" has been handled. Setting the caption
  // there without regard to the reports would leave the wrong one.
  fake::SetRequestHook([](std::uint32_t d, const std::string& type) {
    if (type == "connect") {
      fake::Notify(d, "connectionState", "connecting");
      fake::Notify(d, "connectionNoresponse", "no route");
      fake::Notify(d, "connectionState", "offline");
    }
  });
  QTest::mouseClick(connectButton(), Qt::LeftButton);
  EXPECT_EQ(connectButton()->text(), "Connect") << "the report had the last word";
  EXPECT_EQ(statusPanel(), "not connected");
  // With no "online" before it, "offline" logs "Could not connect"; in the event table below,
  // where "online" came first, the same report logs "Disconnected from".
  EXPECT_EQ(logLines(), QStringList({"Connecting to 127.0.0.1:9334", "Error 203 (no route)",
                                     "Could not connect to 127.0.0.1:9334"}));
}

TEST_F(DemoWindowOnFake, SendWhileNotConnectedLogsTheIdThenTheRefusal) {
  // Any text other than "accepted" stands for a refusal here, and the text itself must turn up in
  // the Error 100 line.
  fake::SetEnvelopeAnswer(std::string("Not connected to the message engine"));
  QTest::mouseClick(sendButton(), Qt::LeftButton);
  const auto sent = fake::Envelopes(driver);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0], ::testing::HasSubstr("<Message>mSMSText</Message>"))
      << "the memo's initial text";
  // Polled, because the lines need not all be in the log when the click returns.
  ASSERT_TRUE(waitUntil([&] { return logLines().size() == 3; }));
  // The id is not known in advance, so it is cut out of the first line by the length of the
  // prefix. The comparison below still checks that prefix, and requires the last line to name the
  // same id.
  const QString id = logLines()[0].mid(QString("SMS was created with SMS ID: ").size());
  EXPECT_EQ(logLines(), QStringList({"SMS was created with SMS ID: " + id,
                                     "Error 100 (Not connected to the message engine)",
                                     "SMS was rejected. SMS ID: " + id}));
}

// The rows run in order on one window, so state carries over from row to row: "offline" comes
// last, after "online", and therefore reads as a disconnection. In the delivery reports the
// Message field selects the line: 1 is accepted by the provider, 0 arrived, 2 failed. The envelope
// without a MessageType is logged as a received SMS, its hex read four digits at a time: 0048 is
// H, 0069 is i, 0020 a space, 20AC the euro sign.
TEST_F(DemoWindowOnFake, EveryEventHasItsLogLine) {
  const struct {
    const char* type;
    const char* data;
    const char* line;
    // Null where the panel is not checked for that row.
    const char* panel;
  } rows[] = {
      {"connectionState", "connecting", "Connecting to 127.0.0.1:9334", "connecting..."},
      {"connectionState", "online", "Connected to 127.0.0.1:9334", "connected"},
      {"sendSuccess", "42;A1", "SMS was accepted by the message engine for delivery. SMS ID: 42",
       nullptr},
      {"envelope",
       "<MessageType>DELIVERYREPORT</MessageType><CallbackId>42</CallbackId>"
       "<RetryCount>0</RetryCount><Message>1</Message>",
       "SMS was accepted by the GSM service provider for delivery. SMS ID: 42", nullptr},
      {"envelope",
       "<MessageType>DELIVERYREPORT</MessageType><CallbackId>42</CallbackId>"
       "<RetryCount>0</RetryCount><Message>0</Message>",
       "SMS arrived to the recepient phone. SMS ID: 42", nullptr},
      {"envelope",
       "<MessageType>DELIVERYREPORT</MessageType><CallbackId>43</CallbackId>"
       "<RetryCount>0</RetryCount><Message>2</Message>",
       "SMS could not be delivered by the message engine. SMS ID: 43", nullptr},
      {"envelope",
       "<Originator>+123</Originator><RetryCount>0</RetryCount>"
       "<Message>_UCS2_00480069002020AC</Message>",
       "SMS received from +123 Hi \u20AC", nullptr},
      {"connectionState", "offline", "Disconnected from 127.0.0.1:9334", "not connected"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.line);
    fake::Notify(driver, row.type, row.data);
    // Read with no wait, so the line must be in the log by the time Notify returns. Only the last
    // line is compared. fromUtf8 is needed for the euro sign in the narrow literal.
    EXPECT_EQ(logLines().last(), QString::fromUtf8(row.line));
    if (row.panel) {
      EXPECT_EQ(statusPanel(), row.panel);
    }
  }
}

TEST_F(DemoWindowOnFake, StatusBarIsTheBottomBandAndTheLogEndsAboveItAfterAResize) {
  auto* bar = find<QStatusBar>("StatusBar1");
  auto* log = find<QPlainTextEdit>("memo1");
  // The first size is the window's own, so the layout it opened with is checked before any real
  // resize.
  for (const QSize size : {window->size(), QSize(760, 540), QSize(420, 300)}) {
    SCOPED_TRACE(size.width());
    window->resize(size);
    QApplication::processEvents();
    EXPECT_EQ(bar->geometry().bottom(), window->rect().bottom()) << "on the bottom edge";
    EXPECT_EQ(bar->width(), window->width()) << "across the whole width";
    // QRect::bottom() is the last row inside the rectangle, top + height - 1: a log at top 0 with
    // height 300 has bottom 299, and the bar must start at 300.
    EXPECT_EQ(log->geometry().bottom() + 1, bar->geometry().top()) << "the log ends at the bar";
    EXPECT_EQ(log->width(), window->width());
  }
}

TEST_F(DemoWindowOnFake, ALabelIsAsWideAsItsCaption) {
  Form1->Label1->SetCaption(u"Connection to the message engine:");
  // The width is read only after this call, which lays the form out again with the new caption.
  Form1->Relayout();
  auto* label = find<QLabel>("Label1");
  EXPECT_GE(label->width(), label->sizeHint().width()) << "not cut at its stored width";
}

// Types each text key by key and checks the body of the one envelope that results. With a euro
// sign the body is UCS-2 in hex, so euro, Enter, x becomes 20AC 000D 000A 0078; without one it
// stays 8-bit, and there the line break leaves nothing between a and b.
TEST_F(DemoWindowOnFake, TheMessageGoesOutExactlyAsTyped) {
  // clang-format off
  const struct {
    const char16_t* typed;  // '\n' is a press of Enter, '\r' of Shift+Enter
    // The no-break space row splits its literal after \xA0 because a hex escape takes in all hex
    // digits that follow, and b is one.
    const char* body;
    const char* why;
  } rows[] = {
      {u"\u20AC\nx",      "<Message>_UCS2_20AC000D000A0078</Message>", "a line break goes as CR LF"},
      {u"\u20AC\rx",      "<Message>_UCS2_20AC000D000A0078</Message>", "Shift+Enter breaks the line as Enter does"},
      {u"a\rb",           "<Message>ab</Message>",                     "and in an 8-bit text goes as Enter's does"},
      {u"a\u00A0b",       "<Message>a\xA0" "b</Message>",              "a no-break space stays one"},
      {u"a\u2028b\u20AC", "<Message>_UCS2_00612028006220AC</Message>", "a line separator is a character"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // Leaves just this row's envelope to count below; the driver survives, so the handle from
    // SetUp stays good.
    fake::Reset();
    auto* memo = find<QPlainTextEdit>("mSMSText");
    memo->clear();
    for (const QChar c : QString::fromUtf16(row.typed)) {
      if (c == u'\n') {
        QTest::keyClick(memo, Qt::Key_Return);
      } else if (c == u'\r') {
        // Qt's text edit inserts U+2028 for Shift+Enter, the same character the last row types as
        // text. The two must still go out differently: 000D000A for the key press, 2028 for the
        // typed character.
        QTest::keyClick(memo, Qt::Key_Return, Qt::ShiftModifier);
      } else {
        typeText(memo, QString(c));
      }
    }
    QTest::mouseClick(sendButton(), Qt::LeftButton);
    const auto sent = fake::Envelopes(driver);
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_THAT(sent[0], HasSubstr(row.body));
  }
}

// A settings variable that cannot be used: the window still opens, and the
// log says what to fix when the user connects.
class DemoWindowWithABadSetting : public DemoWindowOnFake {
 protected:
  void SetUp() override {
    // Set before the window is created, so that the bad value is there when the settings are read,
    // and removed straight afterwards so that later tests in this process do not inherit it.
    setenv("TALVO_SERVER_PORT", "abc", 1);
    DemoWindowOnFake::SetUp();
    unsetenv("TALVO_SERVER_PORT");
  }
};

TEST_F(DemoWindowWithABadSetting, OpensAndLogsTheProblemOnConnect) {
  // The problem is held back at start-up and must not appear until the click.
  EXPECT_EQ(log(), "");
  QTest::mouseClick(connectButton(), Qt::LeftButton);
  ASSERT_FALSE(logLines().isEmpty());
  EXPECT_EQ(logLines()[0],
            "Error 500 (TALVO_SERVER_PORT: ServerPort must be a number from 1 to 65535; the "
            "variable is ignored)");
  EXPECT_EQ(fake::Requests(driver).back(), "connect") << "and connects all the same";
}

// Uses no fixture: it relies on the application object the test program already has. The instance
// pointer is taken beforehand because constructing a second Qt application would replace it, so an
// unchanged pointer shows that the refusal came first.
TEST(DemoApplication, ASecondApplicationObjectIsRefusedBeforeQtSeesIt) {
  QCoreApplication* const qt = QCoreApplication::instance();
  int argc = 1;
  char name[] = "second";
  char* argv[] = {name, nullptr};
  EXPECT_THROW(vcl::TApplication second(argc, argv), std::logic_error);
  EXPECT_EQ(QCoreApplication::instance(), qt) << "the program's own application is untouched";
  EXPECT_EQ(vcl::Application != nullptr, true);
}

}  // namespace
