// One application object for the whole run, in Qt's offscreen mode.

#include <gtest/gtest.h>

#include <cstdlib>

#include "component/TalvoSMSServer.h"
#include "platform/vcl/application.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  ::testing::InitGoogleTest(&argc, argv);
  vcl::TApplication application(argc, argv);
  talvo::RegisterTalvoComponents();
  vcl::Application->Initialize();
  return RUN_ALL_TESTS();
}
