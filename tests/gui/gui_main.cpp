// One application object for the whole run, in Qt's offscreen mode.

#include <gtest/gtest.h>

#include <cstdlib>

#include "component/TalvoSMSServer.h"
#include "platform/vcl/application.h"

#ifdef TALVO_TSAN_SUPPRESSIONS
// Read by ThreadSanitizer as it starts, before main.
extern "C" const char* __tsan_default_options() { return "suppressions=" TALVO_TSAN_SUPPRESSIONS; }
#endif

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // Tests running side by side keep receipts in memory unless they name a
  // store; the shipped settings keep them in the user's state folder.
  setenv("TALVO_SMPP_OPTIONS", "receipt_store=memory", 0);
  ::testing::InitGoogleTest(&argc, argv);
  vcl::TApplication application(argc, argv);
  talvo::RegisterTalvoComponents();
  vcl::Application->Initialize();
  return RUN_ALL_TESTS();
}
