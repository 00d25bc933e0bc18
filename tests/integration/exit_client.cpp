// Logs in to the engine on 127.0.0.1:PORT through the four functions and
// returns from main once online, without "disconnect": the library's own
// shutdown must unbind the session.

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>

#include "component/talvoclient.h"
#include "component/talvoclient_vocabulary.h"
#include "platform/winapi/winapi.h"

namespace {
bool online = false;

int32_t TALVO_STDCALL notified(int32_t, const char* type, const char* data) {
  if (std::strcmp(type, talvo::kInfoConnectionState) == 0) {
    online = std::strcmp(data, talvo::kStateOnline) == 0;
  }
  return 0;
}
}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  const uint32_t driver = createTransportDriver("", "", 0, notified, nullptr);
  setLogin(driver, "127.0.0.1", std::atoi(argv[1]), "admin", "tkw586");
  infoReceivedStart(driver, talvo::kRequestConnect, nullptr);
  return winapi::ProcessMessagesUntil([] { return online; }, std::chrono::seconds(10)) ? 0 : 1;
}
