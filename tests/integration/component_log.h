/*
 * Turns the component's events into text lines kept in firing order. The constructor installs the
 * handlers, which append to one shared vector, and the wait searches that vector while messages
 * are processed. Tests compare its contents to check sequence as well as occurrence.
 */
#pragma once

// A component whose every event becomes a line in a log, and a wait for a
// line that runs this thread's message loop.

#include <algorithm>
#include <chrono>
#include <string>
#include <vector>

#include "component/TalvoSMSServer.h"

namespace peer {

class ComponentLog {
 public:
  // The handlers capture this, so the log must stay at its address and exist whenever an event
  // fires.
  explicit ComponentLog(talvo::TTalvoSMSServer& server) {
    server.OnServerConnecting = [this] { Lines.push_back("connecting"); };
    server.OnServerConnected = [this] { Lines.push_back("connected"); };
    server.OnServerCouldNotConnect = [this] { Lines.push_back("could not connect"); };
    server.OnServerDisconnected = [this] { Lines.push_back("disconnected"); };
    server.OnError = [this](std::int32_t code, const std::string& text) {
      Lines.push_back("error " + std::to_string(code) + " " + text);
    };
    auto idEvent = [this](const char* what) {
      // The parentheses build a std::string first; adding the space to what directly would add two
      // pointers and not compile.
      return [this, what](const std::string& id) { Lines.push_back(what + (" " + id)); };
    };
    server.OnSMSAccepted = idEvent("accepted");
    server.OnSMSRejected = idEvent("rejected");
    server.OnSMSTransmitted = idEvent("transmitted");
    server.OnSMSDelivered = idEvent("delivered");
    server.OnSMSUndeliverable = idEvent("undeliverable");
    server.OnSMSReceived = [this](const std::u16string& from, const std::u16string&,
                                  const std::u16string& text, const std::u16string&,
                                  const std::u16string&) {
      Lines.push_back("received " + winapi::NarrowAnsi(from) + " " + winapi::NarrowAnsi(text));
    };
  }

  bool WaitFor(const std::string& line,
               std::chrono::milliseconds timeout = std::chrono::seconds(20)) {
    // The whole log is searched, so a line logged before the call also ends the wait.
    return winapi::ProcessMessagesUntil(
        [&] { return std::find(Lines.begin(), Lines.end(), line) != Lines.end(); }, timeout);
  }

  std::vector<std::string> Lines;
};

}  // namespace peer
