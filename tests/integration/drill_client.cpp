// A program for crash drills: logs in to the engine on 127.0.0.1:PORT and
// prints a line for each notification (for PeerProcess, which first waits
// for a "listening" line). With "hang" it never returns from the callback
// of the first incoming message or receipt: a program stuck, or killed,
// before it has handled what came.
//
// usage: drill_client PORT hang|handle [TRANSPORT-OPTIONS]

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>

#include "component/talvoclient.h"
#include "component/talvoclient_vocabulary.h"
#include "platform/winapi/winapi.h"

namespace {

bool hang = false;

std::string hex(const char* data) {
  std::string out;
  char byte[3];
  for (const char* p = data; *p; ++p) {
    std::snprintf(byte, sizeof byte, "%02X", static_cast<unsigned char>(*p));
    out += byte;
  }
  return out;
}

int32_t TALVO_STDCALL notified(int32_t, const char* type, const char* data) {
  std::printf("%s data=%s\n", type, hex(data ? data : "").c_str());
  std::fflush(stdout);
  if (hang && std::strcmp(type, talvo::kInfoEnvelope) == 0) {
    for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  hang = std::strcmp(argv[2], "hang") == 0;
  std::printf("listening port=0\n");
  std::fflush(stdout);
  const uint32_t driver = createTransportDriver(argc > 3 ? argv[3] : "", "", 0, notified, nullptr);
  setLogin(driver, "127.0.0.1", std::atoi(argv[1]), "admin", "tkw586");
  infoReceivedStart(driver, talvo::kRequestConnect, nullptr);
  for (;;) {  // until killed
    winapi::ProcessMessages();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}
