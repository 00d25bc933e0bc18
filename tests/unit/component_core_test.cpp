// Creation, registry, activation, errors and deferred notices.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "component/TalvoSMSServer.h"
#include "platform/vcl/description.h"
#include "tests/fakes/fake_talvoclient.h"
#include "tests/unit/component_fixture.h"

namespace {

using component_test::ComponentTest;
using talvo::TTalvoSMSServer;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fake = fake_talvoclient;

TEST(ComponentCreation, StartsWithTheShippedDefaultsAndTakesTheNextSlot) {
  fake::Reset();
  // Read before construction, because the count is also the index the next component will take.
  const std::int32_t slot = talvo::ServerInstanceCount;
  TTalvoSMSServer server(nullptr);

  EXPECT_EQ(server.ServerIP(), "127.0.0.1");
  EXPECT_EQ(server.ServerPort(), 9334);
  EXPECT_EQ(server.UserName(), "admin");
  EXPECT_EQ(server.UserPassword(), "tkw586") << "from the shipped defaults file";
  EXPECT_FALSE(server.Active());
  EXPECT_FALSE(server.AutoReconnectIfLinkDown());
  EXPECT_EQ(server.ConnectionState(), "offline");

  EXPECT_EQ(talvo::ServerInstanceCount, slot + 1);
  EXPECT_EQ(talvo::ServerInstances[slot], &server);
  ASSERT_EQ(fake::Calls().size(), 1u) << "creation sends no request";
  const auto& create = fake::Calls()[0];
  EXPECT_EQ(create.Function, "createTransportDriver");
  EXPECT_EQ(create.Number, slot) << "the client index is the registry slot";
  EXPECT_THAT(create.Args, ElementsAre("", "")) << "texts A and B are empty, not null";
  const auto& driver = fake::DriverOf(create.Driver);
  EXPECT_EQ(driver.InfoReceived, &talvo::InfoReceivedCallback);
  EXPECT_EQ(driver.FreeMemory, &talvo::FreeMemoryCallback);
}

TEST(ComponentCreation, DestroyedComponentLeavesTheRegistryAndLateNotificationsAreIgnored) {
  fake::Reset();
  auto server = std::make_unique<TTalvoSMSServer>(nullptr);
  server->SetActive(true);
  // The driver and slot come from the creation call, so they must be read before Reset empties the
  // record. They are needed later to notify a driver whose component is gone.
  const std::uint32_t driver = fake::Calls().front().Driver;
  const std::int32_t slot = fake::Calls().front().Number;
  fake::Reset();
  server.reset();

  EXPECT_THAT(fake::Calls(), IsEmpty()) << "destroying an active component sends nothing";
  EXPECT_EQ(talvo::ServerInstances[slot], nullptr);
  EXPECT_EQ(fake::Notify(driver, "connectionState", "online"), 0);
  EXPECT_EQ(fake::Notify(driver, "connectionLinkDown", "late"), 0);
}

TEST(ComponentCreation, NotificationsForIndexesWithoutAComponentAreIgnored) {
  // The indexes sit at the edges: below zero, the first slot not yet taken, one past the table,
  // well past it, and the most negative value. Each must be turned away before it is used to read
  // the table.
  for (const std::int32_t index : {-1, talvo::ServerInstanceCount, talvo::kServerInstanceSlots,
                                   talvo::kServerInstanceSlots + 5, INT32_MIN}) {
    SCOPED_TRACE(index);
    EXPECT_EQ(talvo::InfoReceivedCallback(index, "connectionState", "online"), 0);
  }
}

TEST(ComponentCreation, FullRegistryFailsClearlyAndCreatesNoDriver) {
  fake::Reset();
  const std::int32_t saved = talvo::ServerInstanceCount;
  // Raising the count to the capacity makes the registry look full without creating that many
  // components. The saved value goes back afterwards, or later tests could create none.
  talvo::ServerInstanceCount = talvo::kServerInstanceSlots;
  EXPECT_THROW(TTalvoSMSServer(nullptr), std::length_error);
  talvo::ServerInstanceCount = saved;
  EXPECT_THAT(fake::Calls(), IsEmpty());
}

TEST(ComponentCreation, SettingsThatCannotBeUsedAreReportedWhenALoginStarts) {
  // clang-format off
  const std::string noPassword = (std::filesystem::temp_directory_path() /
                                  ("talvo-no-password-" + std::to_string(getpid()) + ".conf"))
                                     .string();
  std::ofstream(noPassword) << "ServerIP = 127.0.0.1\n";
  // Each row sets one variable to something unusable and lists the errors expected, in order. An
  // unreadable settings file gives two: the file itself, and the password that is missing because
  // the built-in settings have none.
  const struct {
    const char* variable;
    std::string value;
    std::vector<std::string> errors;
  } rows[] = {
      {"TALVO_SERVER_PORT",   "abc",  {"Error 500 TALVO_SERVER_PORT: ServerPort must be a number from 1 to 65535; the variable is ignored"}},
      {"TALVO_DEFAULTS_FILE", "/nonexistent/x.conf", {
          "Error 500 /nonexistent/x.conf: cannot read the settings file named by TALVO_DEFAULTS_FILE; the built-in settings are used",
          "Error 500 No password is set for the user admin: no settings file was found (looked for /nonexistent/x.conf): the built-in settings are used"}},
      {"TALVO_CONFIG", noPassword, {"Error 500 No password is set for the user admin: the settings came from " + noPassword}},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.variable);
    fake::Reset();
    setenv(row.variable, row.value.c_str(), 1);
    std::unique_ptr<TTalvoSMSServer> server;
    // The variable is set just around construction, so the settings are read there. The problems
    // have to be kept by the component, since OnError is assigned later and the first login is
    // what reports them.
    EXPECT_NO_THROW(server = std::make_unique<TTalvoSMSServer>(nullptr));
    unsetenv(row.variable);
    ASSERT_NE(server, nullptr);
    EXPECT_EQ(server->ServerPort(), 9334);
    std::vector<std::string> journal;
    server->OnError = [&](std::int32_t code, const std::string& text) {
      journal.push_back("Error " + std::to_string(code) + " " + text);
    };
    server->OnServerConnecting = [&] { journal.push_back("Connecting"); };
    const std::uint32_t driver = fake::Calls().back().Driver;
    // The hook answers "connect" with a state change while the request is still being made.
    // Connecting therefore enters the journal at the moment of the request, and errors standing
    // before it were told before the login.
    fake::SetRequestHook([](std::uint32_t d, const std::string& type) {
      if (type == "connect") fake::Notify(d, "connectionState", "connecting");
    });

    server->SetActive(true);
    std::vector<std::string> expected = row.errors;
    expected.push_back("Connecting");
    EXPECT_EQ(journal, expected) << "told before the login";
    EXPECT_THAT(fake::Requests(driver), ElementsAre("connect"));
    journal.clear();
    // The state is now "connecting", so this write starts no login and must not repeat the
    // reports.
    server->SetActive(true);
    EXPECT_THAT(journal, IsEmpty()) << "no login started, nothing to tell";
    fake::SetRequestHook({});
  }
  std::filesystem::remove(noPassword);
}

TEST(ComponentCreation, OwnerDestroysTheComponent) {
  fake::Reset();
  std::int32_t slot;
  {
    // The component has no other holder than this owner, so the slot becomes null when the owner
    // leaves the scope.
    vcl::TComponent owner(nullptr);
    slot = talvo::ServerInstanceCount;
    vcl::MakeOwned<TTalvoSMSServer>(owner);
    EXPECT_NE(talvo::ServerInstances[slot], nullptr);
  }
  EXPECT_EQ(talvo::ServerInstances[slot], nullptr);
}

struct ActivationRow {
  const char* reason;
  const char* state;
  bool value;
  std::vector<std::string> requests;
};

TEST_F(ComponentTest, ActivationStartsALoginOnlyFromOffline) {
  const ActivationRow rows[] = {
      {"activating while offline logs in", "offline", true, {"connect"}},
      {"activating while connecting sends nothing", "connecting", true, {}},
      {"activating while online sends nothing", "online", true, {}},
      {"an unknown state blocks logins too", "weird", true, {}},
      {"deactivating while online", "online", false, {"disconnect"}},
      {"deactivating while offline still sends disconnect", "offline", false, {"disconnect"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    server->SetAutoReconnectIfLinkDown(true);  // "offline" then leaves Active alone
    // enterState also clears the journal and the recorded calls, so the checks below see just what
    // SetActive causes.
    enterState(row.state);
    server->SetActive(row.value);
    EXPECT_EQ(server->Active(), row.value);
    EXPECT_EQ(requests(), row.requests);
    EXPECT_EQ(server->ConnectionState(), row.state) << "writing Active changes no state";
    EXPECT_THAT(journal, IsEmpty()) << "writing Active fires no events";
  }
}

TEST_F(ComponentTest, LoginPassesTheCurrentSettingsThenConnects) {
  server->SetServerIP("10.1.2.3");
  server->SetServerPort(2775);
  server->SetUserName("");
  server->SetUserPassword("secret");
  server->SetActive(true);
  const auto& calls = fake::Calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].Function, "setLogin");
  EXPECT_EQ(calls[0].Driver, driver);
  // The user name was set to an empty string and has to arrive as one, unlike the second text of
  // the connect request below, which is expected to be null.
  EXPECT_THAT(calls[0].Args, ElementsAre("10.1.2.3", "", "secret")) << "empty, never null";
  EXPECT_EQ(calls[0].Number, 2775);
  EXPECT_THAT(calls[1].Args, ElementsAre("connect", "<null>"));
  EXPECT_EQ(fake::OutstandingAnswers(), 0);
}

TEST_F(ComponentTest, ReportErrorRecordsThenFires) {
  std::int32_t codeSeen = -1;
  // The handler reads the code from the component instead of its argument, which shows that the
  // error was stored before the event fired.
  server->OnError = [&](std::int32_t, const std::string&) { codeSeen = server->LastErrorCode(); };
  server->ReportError(204, "bad login");
  EXPECT_EQ(codeSeen, 204) << "recorded before the event fires";
  EXPECT_EQ(server->LastErrorMessage(), "bad login");
  server->OnError = nullptr;
  server->ReportError(500, "x");  // unassigned: recorded, nothing else
  EXPECT_EQ(server->LastErrorCode(), 500);
}

TEST_F(ComponentTest, HandleLinkDownWithAutoReconnectStaysActiveAndSendsNothing) {
  server->SetAutoReconnectIfLinkDown(true);
  server->SetActive(true);
  enterState("online");
  server->HandleLinkDown();
  // The handler still sees "online", although the state is "offline" once HandleLinkDown returns:
  // the event fires first and the state changes after it.
  EXPECT_THAT(journal, ElementsAre("Disconnected@online"));
  EXPECT_EQ(server->ConnectionState(), "offline");
  EXPECT_TRUE(server->Active());
  EXPECT_THAT(requests(), IsEmpty());
}

// A notice block as the send path makes it.
winapi::LPARAM block(const char* text) {
  char* b = static_cast<char*>(std::malloc(std::strlen(text) + 1));
  std::strcpy(b, text);
  return reinterpret_cast<winapi::LPARAM>(b);
}

TEST_F(ComponentTest, DeferredNoticesArriveThroughTheQueueInPostingOrder) {
  ASSERT_TRUE(winapi::PostMessage(server->WindowHandle(), talvo::WM_SMSERROR, 100, block("busy")));
  ASSERT_TRUE(winapi::PostMessage(server->WindowHandle(), talvo::WM_SMSREJECTED, 0, block("42")));
  // An empty text still needs a block of one byte, so this notice carries a real pointer and must
  // arrive as code 7 with no text.
  ASSERT_TRUE(winapi::PostMessage(server->WindowHandle(), talvo::WM_SMSERROR, 7, block("")));
  EXPECT_THAT(journal, IsEmpty()) << "nothing fires before the loop runs";
  winapi::ProcessMessages();
  EXPECT_THAT(journal, ElementsAre("Error 100 busy", "Rejected 42", "Error 7 "));
  EXPECT_EQ(server->LastErrorCode(), 7);
}

TEST_F(ComponentTest, RejectedNoticeReleasesItsBlockWhenTheEventIsUnassigned) {
  server->OnSMSRejected = nullptr;
  winapi::PostMessage(server->WindowHandle(), talvo::WM_SMSREJECTED, 0, block("42"));
  winapi::ProcessMessages();  // the leak checker fails the run if the block is kept
  EXPECT_THAT(journal, IsEmpty());
}

TEST_F(ComponentTest, NoticesStillQueuedAtDestructionAreReleased) {
  winapi::PostMessage(server->WindowHandle(), talvo::WM_SMSERROR, 100, block("busy"));
  winapi::PostMessage(server->WindowHandle(), talvo::WM_SMSREJECTED, 0, block("42"));
  // The handle is copied out because the component is destroyed before the last post, which must
  // fail on a window that no longer exists. That post carries 0 instead of a block, so a refusal
  // leaves nothing to release.
  const winapi::HWND window = server->WindowHandle();
  server.reset();
  winapi::ProcessMessages();
  EXPECT_THAT(journal, IsEmpty());
  EXPECT_FALSE(winapi::PostMessage(window, talvo::WM_SMSERROR, 1, 0));
}

TEST_F(ComponentTest, OtherMessagesGetDefaultHandling) {
  // The 2 is not a pointer. Treating any message as a notice would read and release that address,
  // so the handler has to tell its own messages from the others first.
  winapi::PostMessage(server->WindowHandle(), 0x400, 1, 2);
  winapi::ProcessMessages();
  EXPECT_THAT(journal, IsEmpty());
}

TEST_F(ComponentTest, NoExceptionFromAHandlerReachesTheLibrary) {
  server->OnServerConnected = [] { throw std::runtime_error("handler failed"); };
  // An int is thrown as well as a std::runtime_error, so a guard that catches only std::exception
  // would let this one through. The library must get 0 in both cases.
  server->OnError = [](std::int32_t, const std::string&) { throw 42; };
  EXPECT_EQ(notify("connectionState", "online"), 0);
  EXPECT_EQ(notify("unknownError", "boom"), 0);
}

// A window that hosts the component the way a description places it.
class TTestForm : public vcl::TComponent {
 public:
  explicit TTestForm(vcl::TComponent* Owner = nullptr) : TComponent(Owner) {}
  // Destroys the owned components while log still exists. Left to the base destructor, this would
  // happen after log is gone, and an event fired then would write into a dead member.
  ~TTestForm() override { DestroyComponents(); }
  static const vcl::TClassInfo& StaticClassInfo() {
    // Built once, on first use. The names given here are what the description's event lines refer
    // to, so they must match the text in formText.
    static const vcl::TClassInfo info =
        vcl::TClassBuilder<TTestForm>("TTestForm", &vcl::TComponent::StaticClassInfo())
            .Method("ServerConnecting", &TTestForm::ServerConnecting)
            .Method("ServerError", &TTestForm::ServerError)
            .Build();
    return info;
  }
  const vcl::TClassInfo& ClassInfo() const override { return StaticClassInfo(); }
  void ServerConnecting() { log.push_back("connecting"); }
  void ServerError(std::int32_t code, const std::string&) { log.push_back(std::to_string(code)); }
  std::vector<std::string> log;
};

// Active stands before the address, port and login on purpose of the test: a component that acted
// on it while reading would log in with its defaults instead of the stored values.
std::string formText(const char* active) {
  return std::string(
             "object Form: TTestForm\n"
             "  object Server: TTalvoSMSServer\n"
             "    Active = ") +
         active +
         "\n"
         "    ServerIP = '192.0.2.7'\n"
         "    ServerPort = 2775\n"
         "    UserName = 'operator'\n"
         "    UserPassword = 'pw'\n"
         "    AutoReconnectIfLinkDown = False\n"
         "    OnServerConnecting = ServerConnecting\n"
         "    OnError = ServerError\n"
         "  end\n"
         "end\n";
}

TEST(ComponentLoading, StoredActiveTrueLogsInWithTheStoredSettingsAfterLoading) {
  // The class has to be registered before a description that names it is loaded.
  talvo::RegisterTalvoComponents();
  fake::Reset();
  TTestForm form;
  std::vector<bool> loadingAtRequest;
  // Notes at each request whether the component is still loading. The single false expected below
  // proves that one request was made, and that it waited until loading was over.
  fake::SetRequestHook([&](std::uint32_t, const std::string&) {
    loadingAtRequest.push_back(form.FindComponent("Server")->Loading());
  });
  vcl::LoadDescription(form, formText("True"));

  std::vector<std::string> functions;
  for (const auto& c : fake::Calls()) functions.push_back(c.Function);
  EXPECT_THAT(functions, ElementsAre("createTransportDriver", "setLogin", "infoReceivedStart"));
  const auto& login = fake::Calls()[1];
  EXPECT_THAT(login.Args, ElementsAre("192.0.2.7", "operator", "pw"));
  EXPECT_EQ(login.Number, 2775);
  EXPECT_THAT(loadingAtRequest, ElementsAre(false));
  auto* server = dynamic_cast<TTalvoSMSServer*>(form.FindComponent("Server"));
  ASSERT_NE(server, nullptr);
  EXPECT_TRUE(server->Active());
  fake::Reset();
}

TEST(ComponentLoading, StoredActiveFalseSendsDisconnectOnceAndBindsEvents) {
  talvo::RegisterTalvoComponents();
  fake::Reset();
  TTestForm form;
  vcl::LoadDescription(form, formText("False"));
  auto* server = dynamic_cast<TTalvoSMSServer*>(form.FindComponent("Server"));
  ASSERT_NE(server, nullptr);
  const std::uint32_t driver = fake::Calls().front().Driver;
  // The stored False is applied like an ordinary write, which sends "disconnect" even when
  // offline. It must go out once, not once on reading and again after loading.
  EXPECT_THAT(fake::Requests(driver), ElementsAre("disconnect"));
  EXPECT_FALSE(server->Active());

  fake::Notify(driver, "connectionState", "connecting");
  fake::Notify(driver, "connectionNoresponse", "timeout");
  // The form's own methods were called, so the names in the description were bound to them.
  // ServerError logs the code alone, here 203 for the missing response.
  EXPECT_THAT(form.log, ElementsAre("connecting", "203"));
  fake::Reset();
}

}  // namespace
