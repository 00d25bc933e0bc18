// A program for crash drills: logs in to the engine on 127.0.0.1:PORT and
// prints a line for each notification (for PeerProcess, which first waits
// for a "listening" line). With "hang" it never returns from the callback
// of the first incoming message or receipt: a program stuck, or killed,
// before it has handled what came. With "cue" it handles, as with "handle",
// but once online says "ready" and sends only after a line on its standard
// input: programs that must all be bound before any sends. With "slow" it
// handles as with "handle", taking 150 us over each receipt or message
// before it says so (its line is the last thing it does): an application
// that keeps a queue of them waiting ("slowUS" takes US microseconds);
// "slowcue" is both.
//
// With SEND, once online it sends that many messages, SMS ids msg-001 on;
// with USER it logs in as USER (same password) and the ids are USER-00001 on
// (USER/PREFIX: logs in as USER, ids PREFIX-00001 on: programs of one
// account);
// with PAUSE (microseconds) it hands them over one at a time, so that they
// go out as they are handed over, as a steady stream does.
//
// usage: drill_client PORT hang|handle|cue|slow[US][cue] [TRANSPORT-OPTIONS [SEND [USER [PAUSE]]]]

#include <signal.h>
#include <unistd.h>

#include <cctype>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "component/talvoclient.h"
#include "component/talvoclient_vocabulary.h"
#include "component/unEnvelope.h"
#include "platform/winapi/winapi.h"

namespace {

bool hang = false;
bool slow = false;
long slowUs = 150;
bool online = false;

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
  if (slow && std::strcmp(type, talvo::kInfoEnvelope) == 0) {
    // Handled, then said: a kill meanwhile leaves it unhandled and unsaid.
    const auto until = std::chrono::steady_clock::now() + std::chrono::microseconds(slowUs);
    while (std::chrono::steady_clock::now() < until) {
    }
  }
  std::printf("%s data=%s\n", type, hex(data ? data : "").c_str());
  std::fflush(stdout);
  if (std::strcmp(type, talvo::kInfoConnectionState) == 0) {
    online = std::strcmp(data, talvo::kStateOnline) == 0;
  }
  if (hang && std::strcmp(type, talvo::kInfoEnvelope) == 0) {
    for (;;) ::pause();  // stuck: only a signal ends it
  }
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 3) return 2;
  // A file grown past the size a drill allows it (RLIMIT_FSIZE, set from
  // outside) fails to write, as on a full disk, rather than ending us.
  ::signal(SIGXFSZ, SIG_IGN);
  hang = std::strcmp(argv[2], "hang") == 0;
  slow = std::strncmp(argv[2], "slow", 4) == 0;
  if (slow && std::isdigit(static_cast<unsigned char>(argv[2][4]))) {
    slowUs = std::strtol(argv[2] + 4, nullptr, 10);
  }
  std::printf("listening port=0\n");
  std::fflush(stdout);
  const uint32_t driver = createTransportDriver(argc > 3 ? argv[3] : "", "", 0, notified, nullptr);
  const std::string userAndPrefix = argc > 5 ? argv[5] : "";
  const std::string user = userAndPrefix.substr(0, userAndPrefix.find('/'));
  const std::string prefix = userAndPrefix.find('/') == std::string::npos
                                 ? user
                                 : userAndPrefix.substr(userAndPrefix.find('/') + 1);
  setLogin(driver, "127.0.0.1", std::atoi(argv[1]), user.empty() ? "admin" : user.c_str(),
           "tkw586");
  infoReceivedStart(driver, talvo::kRequestConnect, nullptr);
  const int send = argc > 4 ? std::atoi(argv[4]) : 0;
  const auto pause = std::chrono::microseconds(argc > 6 ? std::atoi(argv[6]) : 0);
  if (send > 0 && !winapi::ProcessMessagesUntil([] { return online; }, std::chrono::minutes(2))) {
    std::printf("never online\n");
    return 1;
  }
  if (std::strstr(argv[2], "cue")) {
    std::printf("ready\n");
    std::fflush(stdout);
    char line[64];
    if (!std::fgets(line, sizeof line, stdin)) return 1;
  }
  for (int i = 1; i <= send; ++i) {
    char id[64];
    if (prefix.empty()) {
      std::snprintf(id, sizeof id, "msg-%03d", i);
    } else {
      std::snprintf(id, sizeof id, "%s-%05d", prefix.c_str(), i);
    }
    talvo::TEnvelope e("admin");
    e.Id = e.CallbackId = id;
    e.Originator = "+10000000001";
    e.Recepient = "+4917012345678";
    e.SetMessageType("SMS:TEXT");
    e.Message = e.Subject = "drill";
    char* answer = infoReceivedStart(driver, talvo::kRequestEnvelope, e.ToXml().c_str());
    std::printf("sent id=%s\n", id);
    infoReceivedEnd(answer);
    if (pause.count() > 0) {
      std::fflush(stdout);
      const auto until = std::chrono::steady_clock::now() + pause;
      while (std::chrono::steady_clock::now() < until) winapi::ProcessMessages();
    }
  }
  std::fflush(stdout);
  winapi::RunMessageLoop();  // until killed: nothing quits it
}
