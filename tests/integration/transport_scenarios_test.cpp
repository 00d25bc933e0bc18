// The simulator's shipped scenarios, each a fault the transport claims to
// survive: what the user is told, and that no message is lost or told twice.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>

#include "component/message_text_codec.h"
#include "tests/integration/simulator_fixture.h"

namespace {

using sim_fixture::EnvelopeOf;
using sim_fixture::Online;
using ::testing::HasSubstr;

// The extra options follow the scenario's, so a test can add simulator flags such as --stats.
std::vector<std::string> scenario(const std::string& file, std::vector<std::string> more = {}) {
  std::vector<std::string> options{"--scenario", std::string(TALVO_SCENARIOS_DIR) + "/" + file};
  options.insert(options.end(), more.begin(), more.end());
  return options;
}

// How many final receipts each SMS id got, and in what order they came.
struct Finals {
  // Keyed by CallbackId, the id the test gave to Send; a value above 1 means a receipt was told
  // twice.
  std::map<std::string, int> Count;
  // Repeated ids are kept here, one entry for each receipt.
  std::vector<std::string> Order;
};

// The outcome is compared with the receipt's message text: "0" for delivered, "2" for failed.
Finals finals(const peer::TransportClient& client, const std::string& outcome = "0") {
  Finals f;
  for (const auto& n : client.OfType("envelope")) {
    const talvo::TEnvelope e = EnvelopeOf(n);
    // Incoming messages share the envelope type, and receipts of another outcome are left out too,
    // so neither is counted.
    if (e.MessageType != "DELIVERYREPORT" || e.Message != outcome) continue;
    ++f.Count[e.CallbackId];
    f.Order.push_back(e.CallbackId);
  }
  return f;
}

std::set<std::string> smsIdsOf(const peer::TransportClient& client, const std::string& type) {
  std::set<std::string> ids;
  // The id is what stands before the first semicolon: "5;M5" gives "5". Without one, find returns
  // npos and the whole text is taken. The set folds repeats, so comparing its size with Count
  // shows whether an id was told twice.
  for (const auto& n : client.OfType(type)) ids.insert(n.Data.substr(0, n.Data.find(';')));
  return ids;
}

// Told accepted, refused, or of unknown outcome.
std::size_t answered(const peer::TransportClient& client) {
  // This counts notifications, not distinct ids, so a message told twice counts twice.
  return client.Count("sendSuccess") + client.Count("sendFailed") + client.UnknownOutcomes().size();
}

// Every accepted message has exactly one final receipt; none is told twice.
void expectEachAcceptedReceiptedOnce(const peer::TransportClient& client) {
  const Finals f = finals(client);
  const std::set<std::string> accepted = smsIdsOf(client, "sendSuccess");
  std::set<std::string> receipted;
  for (const auto& [id, count] : f.Count) {
    EXPECT_EQ(count, 1) << "receipt for " << id << " told " << count << " times";
    receipted.insert(id);
  }
  // Comparing whole sets catches both an accepted message without a receipt and a receipt for a
  // message never accepted.
  EXPECT_EQ(receipted, accepted);
}

// Online once more than the link went down.
bool online(const peer::TransportClient& client) {
  std::size_t up = 0;
  // Each comparison adds 0 or 1. After one drop there is one "online" against one link down, which
  // is false; the next "online" makes it two against one.
  for (const auto& n : client.OfType("connectionState")) up += n.Data == "online";
  return up > client.Count("connectionLinkDown");
}

bool allReceipted(const peer::TransportClient& client) {
  // At least, not equal, because a receipt can come before the answer to its message. It is also
  // true when nothing was accepted yet, so callers that need every message pair it with a count of
  // answers.
  return finals(client).Count.size() >= client.Count("sendSuccess");
}

TEST(Scenarios, ReconnectStormLosesNothingAndTellsNothingTwice) {
  Online s(scenario("reconnect-storm.json"),
           "reconnect_min_ms=20;reconnect_max_ms=50;reconnect_stable_ms=0");
  constexpr int kMessages = 150;
  for (int i = 0; i < kMessages; ++i) {
    // One at a time, each once the last was answered, so that every drop
    // comes where the scenario puts it; while the link is down a message is
    // refused at once, and offered again once the client is back.
    ASSERT_TRUE(s.client.WaitUntil([&] {
      // Send stands last so that it runs only when the earlier messages are answered and the link
      // is up. A refusal makes the condition false and the same id is tried again; the first
      // acceptance ends the wait, so no id is accepted by Send twice.
      return answered(s.client) == static_cast<std::size_t>(i) && online(s.client) &&
             s.client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT", "x") == "accepted";
    }));
  }
  ASSERT_TRUE(
      s.client.WaitUntil([&] { return answered(s.client) == kMessages && allReceipted(s.client); },
                         std::chrono::seconds(60)));
  // Without this the test could pass on a run in which the scenario never cut the link.
  EXPECT_GE(s.client.Count("connectionLinkDown"), 5u) << "the links did drop five times";
  EXPECT_EQ(s.client.Count("sendSuccess"), smsIdsOf(s.client, "sendSuccess").size())
      << "no message accepted twice";
  for (const auto& id : smsIdsOf(s.client, "sendFailed")) {
    EXPECT_EQ(smsIdsOf(s.client, "sendSuccess").count(id), 0u) << id << " both failed and sent";
  }
  expectEachAcceptedReceiptedOnce(s.client);
}

TEST(Scenarios, ThrottleBurstIsWaitedOutAndNothingFails) {
  Online s(scenario("throttle-burst.json", {"--stats"}), "window=10;throttle_pause_ms=20");
  constexpr int kMessages = 200;
  // Taken before the first Send, so that the whole burst falls within the measured time.
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_EQ(s.client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT", "x"), "accepted");
  }
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("sendSuccess") == kMessages; },
                                 std::chrono::seconds(30)));
  EXPECT_EQ(s.client.Count("sendFailed"), 0u);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(1500))
      << "the burst was waited out, not skipped";
  // The simulator's own count proves that it did throttle; the elapsed time alone would not tell
  // why the run was slow.
  EXPECT_GT(std::stoi(sim_fixture::FinalStat(s.sim, s.client, "throttled", kMessages)), 0);
  ASSERT_TRUE(s.client.WaitUntil([&] { return allReceipted(s.client); }));
  expectEachAcceptedReceiptedOnce(s.client);
}

TEST(Scenarios, ReceiptsOutOfOrderAndBeforeTheirAnswersAllFindTheirMessages) {
  // Each file gets a fresh client and simulator, so the counts start from zero.
  for (const char* file : {"receipts-out-of-order.json", "receipt-before-answer.json"}) {
    SCOPED_TRACE(file);
    // The window is as large as the number of messages, so all fifty can be awaiting their answers
    // together.
    Online s(scenario(file), "window=50");
    constexpr int kMessages = 50;
    for (int i = 0; i < kMessages; ++i) {
      ASSERT_EQ(s.client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT", "x"), "accepted");
    }
    ASSERT_TRUE(s.client.WaitUntil(
        [&] { return s.client.Count("sendSuccess") == kMessages && allReceipted(s.client); }));
    expectEachAcceptedReceiptedOnce(s.client);
    EXPECT_EQ(s.client.Count("driverEventDetailed"), 0u) << "no receipt went unmatched";
    if (std::string(file) == "receipts-out-of-order.json") {
      const auto order = finals(s.client).Order;
      // The ids are compared as numbers, since as text "10" would sort before "2". Only this
      // scenario is held to a shuffled order.
      EXPECT_FALSE(std::is_sorted(order.begin(), order.end(), [](const auto& a, const auto& b) {
        return std::stoi(a) < std::stoi(b);
      })) << "the receipts did come out of order";
    }
  }
}

TEST(Scenarios, AHalfOpenLinkIsFoundByTheKeepAliveAndTheRestAreToldOnce) {
  // With a window of 1 a single message is outstanding at a time. Messages 0, 1 and 2 are
  // answered, 3 is sent and never answered, and 4 and 5 are still queued when the link is given
  // up: 3 + 1 + 2 = 6.
  Online s(scenario("half-open-link.json"),
           "enquire_link_ms=100;enquire_link_timeout_ms=300;reconnect_min_ms=50;window=1");
  constexpr int kMessages = 6;
  for (int i = 0; i < kMessages; ++i) {
    ASSERT_EQ(s.client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT", "x"), "accepted");
  }
  ASSERT_TRUE(s.client.WaitUntil([&] {
    return answered(s.client) == kMessages && s.client.Count("connectionLinkDown") == 1;
  }));
  EXPECT_EQ(s.client.Count("sendSuccess"), 3u);
  EXPECT_EQ(s.client.UnknownOutcomes(), std::vector<std::string>{"3"})
      << "the engine may have the one it never answered";
  EXPECT_EQ(s.client.Count("sendFailed"), 2u) << "the two never sent failed, once each";
  // The next session is read again.
  ASSERT_TRUE(s.client.WaitUntil([&] { return online(s.client); }));
  ASSERT_EQ(s.client.Send("after", "+4917012345678", "SMS:TEXT", "x"), "accepted");
  // Three successes came before the drop, so the fourth can only be "after", sent on the new
  // session.
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("sendSuccess") == 4; }));
}

// A stall shorter than the response timeout costs time, nothing else; one
// longer leaves what waits unanswered, each message told once as of unknown
// outcome: the engine may still have taken it.
TEST(Scenarios, AStalledEngineDelaysAnswersOrLeavesThemUnknownOnce) {
  // The rows differ only in the response timeout; fails marks the one where the stall outlasts it
  // and some messages end as unknown.
  const struct {
    const char* options;
    bool fails;
  } rows[] = {{"window=5", false}, {"window=5;response_timeout_ms=500", true}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.options);
    Online s(scenario("stalled-engine.json"), row.options);
    constexpr int kMessages = 20;
    for (int i = 0; i < kMessages; ++i) {
      ASSERT_EQ(s.client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT", "x"), "accepted");
    }
    ASSERT_TRUE(s.client.WaitUntil([&] { return answered(s.client) == kMessages; }));
    EXPECT_EQ(s.client.Count("sendSuccess"), smsIdsOf(s.client, "sendSuccess").size());
    const auto unknown = s.client.UnknownOutcomes();
    // answered counted 20 notifications; these are distinct ids. Were one id told twice within a
    // kind, the sets would add up to less than 20.
    EXPECT_EQ(smsIdsOf(s.client, "sendSuccess").size() + smsIdsOf(s.client, "sendFailed").size() +
                  std::set<std::string>(unknown.begin(), unknown.end()).size(),
              static_cast<std::size_t>(kMessages))
        << "each message told once";
    EXPECT_EQ(s.client.Count("sendFailed"), 0u) << "the engine refused none";
    if (row.fails) {
      EXPECT_GT(unknown.size(), 0u);
      // The 500 ms in the text comes from this row's response_timeout_ms, so the two must be
      // changed together.
      for (const auto& n : s.client.OfType("unknownError")) {
        EXPECT_THAT(n.Data, HasSubstr("no answer to submit_sm came within 500 ms"));
      }
    } else {
      EXPECT_TRUE(unknown.empty());
      EXPECT_EQ(s.client.Count("connectionLinkDown"), 0u);
    }
  }
}

TEST(Scenarios, IncomingMessagesInEveryCodingAndSplitArriveWhole) {
  Online s(scenario("incoming-mix.json"));
  // Five whole messages: two short ones and three split or carried as a payload. Parts handed on
  // one by one would push the count past five.
  ASSERT_TRUE(s.client.WaitUntil([&] { return s.client.Count("envelope") == 5; }));
  std::map<std::u16string, std::string> texts;  // text -> originator
  for (const auto& n : s.client.OfType("envelope")) {
    const auto e = EnvelopeOf(n);
    // Keyed by text, so the order of arrival does not matter.
    texts[talvo::DecodeMessageText(e.Message)] = e.Originator;
  }
  EXPECT_EQ(texts[u"Hello from the network"], "+4915112345678");
  EXPECT_EQ(texts[u"Gr\u00FC\u00DFe \u2713"], "+4915112345678");
  std::u16string statement;
  // Eight sentences of 24 characters with seven spaces between them make 199 characters.
  for (int i = 0; i < 8; ++i) statement.append(i ? u" " : u"").append(u"Your statement is ready.");
  const std::u16string counted =
      u"one two three four five six seven eight nine ten eleven twelve thirteen fourteen fifteen "
      u"sixteen seventeen eighteen nineteen twenty twenty-one twenty-two twenty-three";
  // Each longer than one short message's 160 characters: only joining makes it whole.
  for (const std::u16string& split : {statement, std::u16string(u"Sar split: ").append(counted),
                                      std::u16string(u"Payload: ").append(counted)}) {
    // The first twelve characters of each text are plain ASCII, so narrowing them to char loses
    // nothing.
    SCOPED_TRACE(std::string(split.begin(), split.begin() + 12));
    EXPECT_GT(split.size(), 160u);
    const auto found = texts.find(split);
    // An ASSERT, because the iterator is dereferenced next.
    ASSERT_NE(found, texts.end());
    EXPECT_EQ(found->second, "Bank");
  }
}

// A scenario's "set" changes a personality mid-run.
TEST(Scenarios, FlagsSetMidRunTakeEffectFromThatMessageOn) {
  // The process id keeps test programs running side by side from overwriting each other's file.
  const std::string path = std::filesystem::temp_directory_path() /
                           ("talvo-scenario-" + std::to_string(getpid()) + ".json");
  // The stream is a temporary, so it is flushed and closed at the end of this statement, before
  // the simulator is started with the file.
  std::ofstream(path) << R"({"steps": [{"after_messages": 5, "do": "set",
                                        "flags": ["--fail-percent", "100"]}]})";
  // A window of 1 has each message answered before the next goes out, so the change falls exactly
  // between the fifth and the sixth.
  Online s({"--scenario", path}, "window=1");
  for (int i = 1; i <= 8; ++i) {
    ASSERT_EQ(s.client.Send(std::to_string(i), "+4917012345678", "SMS:TEXT", "x"), "accepted");
  }
  // Every message is accepted, and the new flags show only in the receipts, so both outcomes are
  // added up: 5 delivered and 3 failed make 8.
  ASSERT_TRUE(s.client.WaitUntil(
      [&] { return finals(s.client).Count.size() + finals(s.client, "2").Count.size() == 8; }));
  std::filesystem::remove(path);
  std::set<std::string> delivered, failed;
  for (const auto& [id, n] : finals(s.client).Count) delivered.insert(id);
  for (const auto& [id, n] : finals(s.client, "2").Count) failed.insert(id);
  EXPECT_EQ(delivered, (std::set<std::string>{"1", "2", "3", "4", "5"}));
  EXPECT_EQ(failed, (std::set<std::string>{"6", "7", "8"}));
}

}  // namespace
