// The demo window on the real transport library against smsc-sim: clicks,
// typed text, the log and the status bar; and a screenshot of the window.

#include <gmock/gmock.h>
#include <unistd.h>

#include <QDir>
#include <QPixmap>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "demo_window_fixture.h"
#include "tests/integration/peer_process.h"
#include "transport/smpp/message_coding.h"
#include "transport/smpp/smpp_pdu.h"
#include "transport/smpp/trace_line.h"

namespace {

using demo_test::DemoWindow;

// Drives the demo form with mouse clicks and key presses while a simulator process, started afresh
// for each test, plays the message engine. SetUp opens the window first and then points the form's
// server component at the port the simulator got, so a click on the connect button reaches that
// process. Network answers come in through the event loop, so tests check what they caused by
// polling the log or the status panel instead of reading them once. A subclass changes the
// engine's behaviour by overriding engineHabits().
class DemoWindowOnSimulator : public DemoWindow {
 protected:
  void SetUp() override {
    DemoWindow::SetUp();
    std::vector<std::string> argv{TALVO_SIM_PATH, "--listen",      "127.0.0.1:0", "--deliver-ms",
                                  "30",           "--max-seconds", "300"};
    // The virtual call reaches a subclass's override because SetUp runs on the finished fixture;
    // from a constructor it would give the empty base list.
    for (const std::string& more : engineHabits()) argv.push_back(more);
    sim.emplace(argv);
    form->TalvoSMSServer1->SetServerPort(sim->Port());
    address = "127.0.0.1:" + QString::number(sim->Port());
  }
  // The simulator's flags beyond the plain engine's.
  virtual std::vector<std::string> engineHabits() const { return {}; }

  // The button's caption must change within the click itself, so it is checked without waiting;
  // the status panel changes once the engine has answered the bind, so it is polled.
  void connect() {
    QTest::mouseClick(connectButton(), Qt::LeftButton);
    EXPECT_EQ(connectButton()->text(), "Disconnect");
    EXPECT_TRUE(waitUntil([&] { return statusPanel() == "connected"; }));
  }

  // Waits until the log holds a line starting with prefix (and holding
  // part); returns it.
  QString waitForLine(const QString& prefix, const QString& part = {}) {
    QString found;
    // The whole log is read again on each poll, from the top, so a line written before the call
    // counts too and the earliest match is returned. An empty part is contained in every line,
    // which leaves the prefix to decide.
    const bool seen = waitUntil([&] {
      for (const QString& line : logLines()) {
        if (line.startsWith(prefix) && line.contains(part)) {
          found = line;
          return true;
        }
      }
      return false;
    });
    EXPECT_TRUE(seen) << "no log line starts with " << prefix.toStdString() << "; the log:\n"
                      << log().toStdString();
    return found;
  }

  // Optional, so that the process can start in SetUp with its flags known. It is destroyed with
  // the fixture, after TearDown has closed the form, so the engine outlives its client.
  std::optional<peer::PeerProcess> sim;
  QString address;
};

TEST_F(DemoWindowOnSimulator, ConnectSendToTheEchoNumberAndReadTheWholeStory) {
  connect();
  QTest::mouseClick(sendButton(), Qt::LeftButton);
  const QString created = waitForLine("SMS was created with SMS ID: ");
  const QString id = created.mid(QString("SMS was created with SMS ID: ").size());
  waitForLine("SMS arrived to the recepient phone. SMS ID: " + id);
  waitForLine("SMS received from +10000000000 mSMSText");
  EXPECT_EQ(logLines().mid(0, 2),
            QStringList({"Connecting to " + address, "Connected to " + address}));
  const QStringList story{
      created, "SMS was accepted by the message engine for delivery. SMS ID: " + id,
      "SMS was accepted by the GSM service provider for delivery. SMS ID: " + id,
      "SMS arrived to the recepient phone. SMS ID: " + id};
  QStringList seen;
  // Lines outside the story, such as the echo, may fall anywhere between and are passed over. A
  // story line logged twice would be collected twice and fail the comparison.
  for (const QString& line : logLines()) {
    if (story.contains(line)) seen << line;
  }
  EXPECT_EQ(seen, story) << "in this order";

  // The window as a person sees it after a send.
  const QString artifacts = QString(TALVO_ARTIFACTS_DIR);
  QDir().mkpath(artifacts);
  EXPECT_TRUE(window->grab().save(artifacts + "/demo-window.png"));
}

// An engine of a GSM core network, as met: binds answered with another
// kind, one id for every message, receipts with ids no answer gave. The
// window says so in its log, once each, without one line per message.
class DemoWindowOnAGsmCoreEngine : public DemoWindowOnSimulator {
  // The echo number is moved away from +10000000000, the number that echoes in the plain engine's
  // tests.
  std::vector<std::string> engineHabits() const override {
    return {"--personality", "gsm-core", "--echo-number", "+19999999999"};
  }
};

TEST_F(DemoWindowOnAGsmCoreEngine, EachHabitIsToldInTheLogOnce) {
  connect();
  waitForLine(
      "Error 500 (The message engine answered bind_transceiver with bind_transmitter_resp: "
      "taken as bound, as asked)");
  // More than one send is needed: an id can be seen as given to another message from the second
  // message on.
  for (int i = 0; i < 3; ++i) {
    QTest::mouseClick(sendButton(), Qt::LeftButton);
    waitForLine("SMS was accepted by the message engine for delivery. SMS ID: ");
  }
  waitForLine("Error 500 (", "answers a message id it had given another message (the latest: 0)");
  waitForLine("Error 500 (", "receipts matched no message awaiting one");
  int lines = 0;
  // Three sends, yet 1 line for the bind answer, 1 for the repeated id and 1 for the unmatched
  // receipts make 3.
  for (const QString& line : logLines()) lines += line.startsWith("Error 500") ? 1 : 0;
  EXPECT_EQ(lines, 3) << log().toStdString();
}

// An engine that holds its answers: disconnecting before one came leaves
// the message's fate unknown, and the log says so rather than "rejected".
class DemoWindowOnAHoldingEngine : public DemoWindowOnSimulator {
  std::vector<std::string> engineHabits() const override {
    return {"--response-delay", "30000..30000", "--stats"};
  }
};

TEST_F(DemoWindowOnAHoldingEngine, ADisconnectBeforeTheAnswerLeavesTheOutcomeUnknown) {
  connect();
  QTest::mouseClick(sendButton(), Qt::LeftButton);
  const QString created = waitForLine("SMS was created with SMS ID: ");
  const QString id = created.mid(QString("SMS was created with SMS ID: ").size());
  // Once the engine has it (it counts once a second): before then the
  // message was never sent, and failing it would be the truth.
  ASSERT_TRUE(waitUntil([&] {
    const auto stats = sim->Events("stats");
    return !stats.empty() && stats.back()["submits"] == "1";
  }));
  QTest::mouseClick(connectButton(), Qt::LeftButton);
  waitForLine("Error 500 (The outcome of SMS ID " + id + " is unknown: ",
              "it was not sent again, and may have been delivered");
  waitForLine("Disconnected from " + address);
  for (const QString& line : logLines()) {
    EXPECT_FALSE(line.contains("rejected")) << line.toStdString();
    EXPECT_FALSE(line.startsWith("Error 101")) << line.toStdString();
  }
}

// An engine that records every PDU, so that a test sees what went on the
// wire.
class DemoWindowOnARecordingEngine : public DemoWindowOnSimulator {
 protected:
  std::vector<std::string> engineHabits() const override { return {"--record", record}; }
  void TearDown() override {
    DemoWindowOnSimulator::TearDown();
    std::filesystem::remove(record);
  }
  // The submit_sm that reached the engine, in order.
  std::vector<smpp::Pdu> submissions() const {
    std::vector<smpp::Pdu> found;
    std::ifstream file(record);
    for (std::string line; std::getline(file, line);) {
      const auto traced = smpp::ReadTraceLine(line);
      if (!traced || !traced->Incoming) continue;
      smpp::Pdu pdu = smpp::DecodeOne(traced->Octets).Pdu;
      if (pdu.CommandId == smpp::kSubmitSm) found.push_back(std::move(pdu));
    }
    return found;
  }

  const std::string record = (std::filesystem::temp_directory_path() /
                              ("talvo-demo-" + std::to_string(::getpid()) + ".trace"))
                                 .string();
};

// Every character of both texts has a GSM code ('ü', 'ß', 'ö' in the basic
// table, '€' in the extension): both go in GSM 7-bit, the euro sign as its
// escape; the two lines of the first arrive joined, as 7-bit texts carry no
// line break.
TEST_F(DemoWindowOnARecordingEngine, TextsWhoseCharactersHaveGsmCodesGoInGsm7AndArriveWhole) {
  connect();
  typeMessage(QString::fromUtf8("Gr\u00FC\u00DFe"));
  QTest::keyClick(find<QPlainTextEdit>("mSMSText"), Qt::Key_Return);
  typeText(find<QPlainTextEdit>("mSMSText"), QString::fromUtf8("aus K\u00F6ln"));
  QTest::mouseClick(sendButton(), Qt::LeftButton);
  waitForLine(QString::fromUtf8("SMS received from +10000000000 Gr\u00FC\u00DFeaus K\u00F6ln"));

  typeMessage(QString::fromUtf8("5 \u20AC"));
  QTest::mouseClick(sendButton(), Qt::LeftButton);
  waitForLine(QString::fromUtf8("SMS received from +10000000000 5 \u20AC"));

  const auto sent = submissions();
  ASSERT_EQ(sent.size(), 2u);
  for (const smpp::Pdu& pdu : sent) {
    EXPECT_EQ(pdu.DataCoding, smpp::kCodingGsm7) << smpp::Describe(pdu);
  }
  EXPECT_EQ(sent[1].ShortMessage, "5 \x1B\x65") << "the euro sign as its GSM escape";
}

TEST_F(DemoWindowOnSimulator, DisconnectResetsTheButtonAndStatus) {
  connect();
  QTest::mouseClick(connectButton(), Qt::LeftButton);
  waitForLine("Disconnected from " + address);
  EXPECT_EQ(connectButton()->text(), "Connect");
  EXPECT_EQ(statusPanel(), "not connected");
}

TEST_F(DemoWindowOnSimulator, UnreachableEngineIsLoggedAndResetsTheButton) {
  int port;
  {
    // This simulator lives just for the block, so its port was free a moment ago and has no
    // listener when the form tries it.
    peer::PeerProcess gone{{TALVO_SIM_PATH, "--listen", "127.0.0.1:0", "--max-seconds", "300"}};
    port = gone.Port();
  }
  form->TalvoSMSServer1->SetServerPort(port);
  const QString there = "127.0.0.1:" + QString::number(port);
  QTest::mouseClick(connectButton(), Qt::LeftButton);
  // The error line holds the same words but starts with "Error 203", so the prefix match waits for
  // the line after it.
  waitForLine("Could not connect to " + there);
  EXPECT_EQ(logLines().first(), "Connecting to " + there);
  EXPECT_TRUE(logLines()[1].startsWith("Error 203 (Could not connect to " + there));
  EXPECT_EQ(connectButton()->text(), "Connect");
  EXPECT_EQ(statusPanel(), "not connected");
}

}  // namespace
