// The demo window shows the control characters of an incoming text as
// visible marks, never as layout.

#include <gtest/gtest.h>
#include <QPlainTextEdit>

#include "demo_window_fixture.h"
#include "tests/fakes/fake_talvoclient.h"

namespace {

namespace fake = fake_talvoclient;

// Injects envelopes through the fake client's driver handle and reads the outcome back from the
// window's log memo, with no engine involved.
class DemoWindowControls : public demo_test::DemoWindow {
 protected:
  void SetUp() override {
    // The reset comes before the base SetUp builds the form, so the first call recorded afterwards
    // belongs to this form and front() yields its driver.
    fake::Reset();
    DemoWindow::SetUp();
    driver = fake::Calls().front().Driver;
  }
  std::uint32_t driver = 0;
};

TEST_F(DemoWindowControls, AnIncomingTextsControlsShowAsMarks) {
  // clang-format off
  const struct { const char* why; const char* hex; const char* shown; } rows[] = {
      {"ESC starts no colour",          "001B005B00330031006D0072", "\u241B[31mr"},
      {"a line break stays on the line", "0061000A0062",             "a\u240Ab"},
      {"NUL, CR, tab, DEL",             "0000000D00090061007F",     "\u2400\u240D\u2409a\u2421"},
      {"C1 and the line separator",     "00850061202800620078",     "\\u0085a\\u2028bx"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    const std::string envelope = std::string(
                                     "<Originator>+123</Originator><RetryCount>0</RetryCount>"
                                     "<Message>_UCS2_") +
                                 row.hex + "</Message>";
    // One window serves all rows, so its log keeps growing; a raw line feed would add two lines
    // here, since logLines() splits on it.
    const int before = logLines().size();
    fake::Notify(driver, "envelope", envelope.c_str());
    ASSERT_EQ(logLines().size(), before + 1) << "one line, whatever the text holds";
    EXPECT_EQ(logLines().last(),
              QString::fromUtf8("SMS received from +123 ") + QString::fromUtf8(row.shown));
  }
}

}  // namespace
