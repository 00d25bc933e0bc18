// The notification callback: data preparation, the info-type table, and the
// connection states.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "component/TalvoSMSServer.h"
#include "tests/fakes/fake_talvoclient.h"
#include "tests/unit/component_fixture.h"

namespace {

using component_test::ComponentTest;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
namespace fake = fake_talvoclient;

TEST(StripLineBreaks, RemovesEveryCarriageReturnAndLineFeedOnly) {
  const struct {
    std::string in, out;
  } rows[] = {
      {"a\r\nb", "ab"}, {"plain text", "plain text"}, {"\r\n\n\r", ""},
      {"", ""},         {"tab\tstays", "tab\tstays"}, {"caf\xE9\r", "caf\xE9"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.in);
    EXPECT_EQ(talvo::StripLineBreaks(row.in), row.out);
  }
}

struct StateRow {
  const char* reason;
  const char* before;
  const char* reported;
  bool autoReconnect;
  std::vector<std::string> events;  // with the state each handler saw
  const char* after;
  bool activeAfter;
  std::vector<std::string> requests;
};

TEST_F(ComponentTest, ConnectionStateTable) {
  // clang-format off
  const StateRow rows[] = {
      {"login starts", "offline", "connecting", false, {"Connecting@offline"}, "connecting", true, {}},
      {"login succeeds", "connecting", "online", false, {"Connected@connecting"}, "online", true, {}},
      {"login fails", "connecting", "offline", false, {"CouldNotConnect@connecting"}, "offline", false, {"disconnect"}},
      {"login fails, reconnecting", "connecting", "offline", true, {"CouldNotConnect@connecting"}, "offline", true, {}},
      {"link lost", "online", "offline", false, {"Disconnected@online"}, "offline", false, {"disconnect"}},
      {"link lost, reconnecting", "online", "offline", true, {"Disconnected@online"}, "offline", true, {}},
      {"online again fires again", "online", "online", false, {"Connected@online"}, "online", true, {}},
      {"offline again fires again", "offline", "offline", false, {"Disconnected@offline"}, "offline", false, {"disconnect"}},
      {"an unknown state fires nothing but is kept", "online", "paused", false, {}, "paused", true, {}},
      {"line breaks are stripped first", "connecting", "online\r\n", false, {"Connected@connecting"}, "online", true, {}},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    activeIn(row.before, row.autoReconnect);

    EXPECT_EQ(notify("connectionState", row.reported), 0);
    EXPECT_EQ(journal, row.events);
    EXPECT_EQ(server->ConnectionState(), row.after);
    EXPECT_EQ(server->Active(), row.activeAfter);
    EXPECT_EQ(requests(), row.requests);
  }
}

TEST_F(ComponentTest, UnknownStateBlocksALaterLogin) {
  enterState("paused");
  server->SetActive(true);
  EXPECT_THAT(requests(), IsEmpty());
}

TEST_F(ComponentTest, DisconnectIsSentFromInsideTheCallbackAfterTheStateIsOffline) {
  enterState("online");
  server->SetActive(true);
  fake::Reset();
  std::vector<std::string> seen;
  fake::SetRequestHook([&](std::uint32_t, const std::string& type) {
    seen.push_back(type + "@" + server->ConnectionState());
  });
  bool inside = false;
  server->OnServerDisconnected = [&] { inside = true; };
  notify("connectionState", "offline");
  EXPECT_TRUE(inside);
  EXPECT_THAT(seen, ElementsAre("disconnect@offline"));
}

TEST_F(ComponentTest, NestedNotificationFromInsideDisconnectIsDispatchedInFull) {
  enterState("online");
  fake::SetRequestHook([&](std::uint32_t d, const std::string& type) {
    if (type == "disconnect") fake::Notify(d, "unknownError", "during disconnect");
  });
  notify("connectionState", "offline");
  EXPECT_THAT(journal, ElementsAre("Disconnected@online", "Error 500 during disconnect"));
}

TEST_F(ComponentTest, DisconnectedHandlerCannotLogInWhileStillOnline) {
  enterState("online");
  server->OnServerDisconnected = [&] { server->SetActive(true); };
  notify("connectionState", "offline");
  EXPECT_THAT(requests(), ElementsAre("disconnect"))
      << "no login from 'online'; then the component deactivates";
  EXPECT_FALSE(server->Active());
}

struct LinkDownRow {
  const char* reason;
  const char* before;
  bool autoReconnect;
  std::vector<std::string> events;
  bool activeAfter;
  std::vector<std::string> requests;
};

TEST_F(ComponentTest, LinkDownReportsThenEndsTheConnection) {
  // clang-format off
  const LinkDownRow rows[] = {
      {"while online", "online", false, {"Error 202 peer closed", "Disconnected@online"}, false, {"disconnect"}},
      {"while connecting", "connecting", false, {"Error 202 peer closed", "CouldNotConnect@connecting"}, false, {"disconnect"}},
      {"while online, reconnecting", "online", true, {"Error 202 peer closed", "Disconnected@online"}, true, {}},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    activeIn(row.before, row.autoReconnect);

    notify("connectionLinkDown", "peer\r\n closed");
    EXPECT_EQ(journal, row.events);
    EXPECT_EQ(server->ConnectionState(), "offline");
    EXPECT_EQ(server->Active(), row.activeAfter);
    EXPECT_EQ(requests(), row.requests);
    EXPECT_EQ(server->LastErrorCode(), 202);
    EXPECT_EQ(server->LastErrorMessage(), "peer closed");
  }
}

TEST_F(ComponentTest, ConnectionErrorsReportTheirCodeAndChangeNoState) {
  const struct {
    const char* type;
    std::int32_t code;
  } rows[] = {
      {"connectionInvalidUser", 204},
      {"connectionNoresponse", 203},
      {"unknownError", 500},
  };
  enterState("connecting");
  for (const auto& row : rows) {
    SCOPED_TRACE(row.type);
    journal.clear();
    EXPECT_EQ(notify(row.type, "Bind refused:\r\n ESME_RINVPASWD"), 0);
    EXPECT_THAT(journal,
                ElementsAre("Error " + std::to_string(row.code) + " Bind refused: ESME_RINVPASWD"));
    EXPECT_EQ(server->LastErrorCode(), row.code);
    EXPECT_EQ(server->ConnectionState(), "connecting");
    EXPECT_THAT(requests(), IsEmpty());
  }
}

TEST_F(ComponentTest, InfoTypesMatchExactlyOrDoNothing) {
  const char* ignored[] = {
      "Envelope",
      "envelope\r\n",
      "ConnectionState",
      "connectionstate",
      "",
      "getSystemInfo",
      "work",
      "operator",
      "driverCom",
      "messageState",
      "driverEvent",
      "driverEventDetailed",
      "somethingNew",
  };
  enterState("online");
  for (const char* type : ignored) {
    SCOPED_TRACE(type);
    EXPECT_EQ(notify(type, "offline"), 0);
  }
  EXPECT_EQ(notify(nullptr, "offline"), 0) << "a null info type";
  EXPECT_THAT(journal, IsEmpty());
  EXPECT_EQ(server->ConnectionState(), "online");
  EXPECT_THAT(requests(), IsEmpty());
}

TEST_F(ComponentTest, NullDataReadsAsEmptyText) {
  EXPECT_EQ(notify("unknownError", nullptr), 0);
  EXPECT_THAT(journal, ElementsAre("Error 500 "));
}

// A refused login says which settings were used, as a note, so that the
// refusal's own events stay as they are.
TEST_F(ComponentTest, ARefusedLoginNamesWhereTheSettingsCameFrom) {
  std::vector<std::string> notes;
  server->OnDriverEvent = [&](const std::string& text) { notes.push_back(text); };
  enterState("connecting");
  notify("connectionInvalidUser", "Bind refused: ESME_RINVPASWD");
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_THAT(notes[0], ::testing::StartsWith("The login as admin was refused; the settings came "
                                              "from "));
}

}  // namespace
