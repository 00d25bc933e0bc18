// Sends one message with TTalvoSMSServer on a console message loop and
// prints its story: console-send TO TEXT (settings as talvo-sms reads them).
// Arguments are UTF-8, as a Linux terminal gives them.

#include <cstdio>
#include <string>

#include <talvo/common/utf8.h>
#include <talvo/component/TalvoSMSServer.h>
#include <talvo/platform/winapi/winapi.h>

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: console-send TO TEXT\n");
    return 2;
  }
  talvo::TTalvoSMSServer server(nullptr);
  bool online = false, ended = false, accepted = false, refused = false;
  auto say = [](const std::string& line) { std::printf("%s\n", line.c_str()); };
  server.OnServerConnected = [&] { online = true, say("connected"); };
  server.OnServerCouldNotConnect = [&] { ended = true, say("could not connect"); };
  server.OnError = [&](int code, const std::string& text) {
    say("error " + std::to_string(code) + ": " + text);
  };
  server.OnSMSAccepted = [&](const std::string& id) { accepted = true, say("accepted " + id); };
  server.OnSMSRejected = [&](const std::string& id) { refused = true, say("refused " + id); };

  const auto wait = [](const auto& done) {
    return winapi::ProcessMessagesUntil(done, std::chrono::seconds(30));
  };
  server.SetActive(true);
  if (!wait([&] { return online || ended; }) || !online) return 4;
  const std::string id = server.SendSMS(talvo::FromUtf8(argv[1]), talvo::FromUtf8(argv[2]));
  say("created " + id);
  wait([&] { return accepted || refused; });
  server.SetActive(false);
  wait([&] { return !server.Active(); });
  return accepted ? 0 : 5;
}
