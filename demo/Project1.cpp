// The demo program: one window, connected to the engine its description
// names.

#include "component/TalvoSMSServer.h"
#include "demo/Unit1.h"
#include "platform/vcl/application.h"

int main(int argc, char** argv) {
  vcl::TApplication application(argc, argv);
  talvo::RegisterTalvoComponents();
  vcl::Application->Initialize();
  vcl::Application->CreateForm(Form1);
  return vcl::Application->Run();
}
