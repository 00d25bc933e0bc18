// The demo window on the recording fake transport: start state, the click
// handlers, and reports made from inside the library's calls.

#include <gmock/gmock.h>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>

#include "demo_window_fixture.h"
#include "tests/fakes/fake_talvoclient.h"

namespace {

using demo_test::DemoWindow;
namespace fake = fake_talvoclient;

class DemoWindowOnFake : public DemoWindow {
 protected:
  void SetUp() override {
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
  EXPECT_THAT(fake::Requests(driver), ::testing::ElementsAre("disconnect"))
      << "the stored Active = False sends disconnect once";
}

TEST_F(DemoWindowOnFake, TabMovesThroughTheControlsInTheStoredOrder) {
  const char* order[] = {"bSend", "mSMSText", "eSMSPhone", "bConnect", "memo1"};
  ASSERT_EQ(QApplication::focusWidget(), sendButton());
  for (std::size_t i = 1; i < std::size(order); ++i) {
    QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    ASSERT_NE(QApplication::focusWidget(), nullptr);
    EXPECT_EQ(QApplication::focusWidget()->objectName(), order[i]) << "Tab number " << i;
  }
}

TEST_F(DemoWindowOnFake, OfflineReportedInsideTheActivationCallLeavesConnect) {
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
  EXPECT_EQ(logLines(), QStringList({"Connecting to 127.0.0.1:9334", "Error 203 (no route)",
                                     "Could not connect to 127.0.0.1:9334"}));
}

TEST_F(DemoWindowOnFake, SendWhileNotConnectedLogsTheIdThenTheRefusal) {
  fake::SetEnvelopeAnswer(std::string("Not connected to the message engine"));
  QTest::mouseClick(sendButton(), Qt::LeftButton);
  const auto sent = fake::Envelopes(driver);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_THAT(sent[0], ::testing::HasSubstr("<Message>mSMSText</Message>"))
      << "the memo's initial text";
  ASSERT_TRUE(waitUntil([&] { return logLines().size() == 3; }));
  const QString id = logLines()[0].mid(QString("SMS was created with SMS ID: ").size());
  EXPECT_EQ(logLines(), QStringList({"SMS was created with SMS ID: " + id,
                                     "Error 100 (Not connected to the message engine)",
                                     "SMS was rejected. SMS ID: " + id}));
}

TEST_F(DemoWindowOnFake, EveryEventHasItsLogLine) {
  const struct {
    const char* type;
    const char* data;
    const char* line;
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
    EXPECT_EQ(logLines().last(), QString::fromUtf8(row.line));
    if (row.panel) {
      EXPECT_EQ(statusPanel(), row.panel);
    }
  }
}

}  // namespace
