/*
 * Gives each test a fresh component connected to a fake transport and records what it does.
 * Notifications go in through the fake driver, events come out in the journal, and requests to the
 * library stay in the fake's call list. Helpers bring the component into a given state and then
 * drop what that recorded, so a test sees just its own effects. The fake's record is shared by the
 * whole process, which is why it is reset before and after the component is made.
 */
#pragma once

// A component on the recording fake transport, with every event written to
// a journal together with the connection state the handler saw.

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "component/TalvoSMSServer.h"
#include "tests/fakes/fake_talvoclient.h"

namespace component_test {

class ComponentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fake_talvoclient::Reset();
    server = std::make_unique<talvo::TTalvoSMSServer>(nullptr);
    // The creation call is the last one recorded, and its driver number must be saved before the
    // next Reset drops it.
    driver = fake_talvoclient::Calls().back().Driver;
    fake_talvoclient::Reset();
    recordEvents(*server);
  }

  void TearDown() override {
    // The handlers write to members declared after server, which would be destroyed before it.
    // Destroying the component here keeps those members alive for any late event; the message loop
    // then runs off what is still queued.
    server.reset();
    winapi::ProcessMessages();
  }

  void recordEvents(talvo::TTalvoSMSServer& s) {
    // Reads the state when the event fires, not when the handler is assigned. The component is
    // held by reference and must outlive its handlers.
    auto state = [&s] { return "@" + s.ConnectionState(); };
    s.OnServerConnecting = [this, state] { journal.push_back("Connecting" + state()); };
    s.OnServerConnected = [this, state] { journal.push_back("Connected" + state()); };
    s.OnServerCouldNotConnect = [this, state] { journal.push_back("CouldNotConnect" + state()); };
    s.OnServerDisconnected = [this, state] { journal.push_back("Disconnected" + state()); };
    s.OnError = [this](std::int32_t code, const std::string& text) {
      journal.push_back("Error " + std::to_string(code) + " " + text);
    };
    s.OnSMSAccepted = [this](const std::string& id) { journal.push_back("Accepted " + id); };
    s.OnSMSRejected = [this](const std::string& id) { journal.push_back("Rejected " + id); };
    s.OnSMSTransmitted = [this](const std::string& id) { journal.push_back("Transmitted " + id); };
    s.OnSMSDelivered = [this](const std::string& id) { journal.push_back("Delivered " + id); };
    s.OnSMSUndeliverable = [this](const std::string& id) {
      journal.push_back("Undeliverable " + id);
    };
    s.OnSMSReceived = [this](const std::u16string& originator, const std::u16string& recepient,
                             const std::u16string& messagedata, const std::u16string& messagetype,
                             const std::u16string& operator_) {
      received.push_back({originator, recepient, messagedata, messagetype, operator_});
      journal.push_back("Received");
    };
  }

  std::int32_t notify(const char* type, const char* data) {
    return fake_talvoclient::Notify(driver, type, data);
  }

  // Puts the component into a connection state the way the library would.
  void enterState(const std::string& state) {
    notify("connectionState", state.c_str());
    // Clears the journal but not received, so messages that arrived earlier stay listed.
    journal.clear();
    fake_talvoclient::Reset();
  }

  // An active component in state, with nothing recorded yet.
  void activeIn(const std::string& state, bool autoReconnect) {
    server->SetAutoReconnectIfLinkDown(true);  // so that entering "offline" keeps Active
    enterState(state);
    // From "offline" this write sends a login, which the Reset below removes from the record. The
    // caller's reconnect choice comes last, because setting it earlier could let the "offline"
    // state switch Active off.
    server->SetActive(true);
    fake_talvoclient::Reset();
    server->SetAutoReconnectIfLinkDown(autoReconnect);
  }

  std::vector<std::string> requests() const { return fake_talvoclient::Requests(driver); }

  struct Received {
    std::u16string originator, recepient, messagedata, messagetype, operator_;
  };

  std::unique_ptr<talvo::TTalvoSMSServer> server;
  std::uint32_t driver = 0;
  std::vector<std::string> journal;
  std::vector<Received> received;
};

}  // namespace component_test
