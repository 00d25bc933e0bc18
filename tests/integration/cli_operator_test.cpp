// talvo-sms as an operator meets it every day: what it says on standard
// error under load, what listen prints, the reference it installs, and the
// conventions of a command-line tool.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <regex>

#include "tests/integration/cli_program.h"
#include "tests/integration/poll_until.h"
#include "tests/integration/redis_server.h"

namespace cli_test {
namespace {

using peer::PeerProcess;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::SizeIs;

// Two hundred refusals read as one line with its reason and a count, not
// two hundred reasonless ones.
TEST(CliLoadErrors, EachKindOfErrorIsToldOnceWithItsReasonThenCounted) {
  PeerProcess sim(Simulator({"--refuse-latin1"}));
  // "â" has no GSM code: the text goes as Latin-1, which this engine refuses.
  Program load({"load", "--messages", "200", "--to", "+4917012345678", "--text", "\xC3\xA2ge",
                "--wait-after", "0s"},
               {PortOf(sim)});
  ASSERT_EQ(load.Wait(), 0) << load.Err();
  const std::string err = load.Err();
  const std::string kind =
      "Error 101 (Could not send message to the message engine: ESME_RINVDCS (0x00000104))";
  EXPECT_THAT(LinesWith(err, kind + " (more of its kind"), SizeIs(1)) << err;
  EXPECT_THAT(err, HasSubstr(kind + ": 200 in all")) << err;
  EXPECT_THAT(LinesWith(err, "Error 101"), Not(SizeIs(200)));
  for (const auto& line : LinesWith(err, "Error 101")) {
    EXPECT_THAT(line, HasSubstr("ESME_RINVDCS")) << "every line gives the reason";
  }
  EXPECT_THAT(load.Out(), HasSubstr("refused: 200 ESME_RINVDCS (0x00000104)"));
}

// A page writes each '-' as "\-".
std::string roffDashes(const std::string& text) {
  std::string out;
  for (const char c : text) out += c == '-' ? std::string("\\-") : std::string(1, c);
  return out;
}

// The settings page holds the reference talvo-sms prints, as it prints it:
// every option with its range, unit, default and meaning.
TEST(ManPages, TheSettingsPageHoldsEveryOptionAsTalvoSmsOptionsPrintsIt) {
  const std::string page = Slurp(fs::path(TALVO_MAN_DIR) / "talvo.conf.5");
  const std::string begin = ".\\\" options: begin\n", end = ".\\\" options: end\n";
  const auto from = page.find(begin), to = page.find(end);
  ASSERT_NE(from, std::string::npos);
  ASSERT_NE(to, std::string::npos);
  Program roff({"options", "--roff"});
  ASSERT_EQ(roff.Wait(), 0) << roff.Err();
  EXPECT_EQ(page.substr(from + begin.size(), to - from - begin.size()), roff.Out())
      << "paste the output of `talvo-sms options --roff` between the markers of talvo.conf.5";
  Program keys({"options", "--keys"});
  ASSERT_EQ(keys.Wait(), 0);
  std::istringstream lines(keys.Out());
  int listed = 0;
  for (std::string key; std::getline(lines, key); ++listed) {
    EXPECT_THAT(page, HasSubstr(".TP\n.B " + roffDashes(key) + "\n")) << key;
  }
  EXPECT_GT(listed, 40) << keys.Out();
  for (const char* section : {".SH FILES", ".SH ENVIRONMENT", ".SH TRANSPORT OPTIONS"}) {
    EXPECT_THAT(page, HasSubstr(section));
  }
}

// Each option a command takes (every one its usage names) is an item of the
// page, under the command or among those every command takes.
TEST(ManPages, EveryFlagOfEveryCommandIsAnItemOfThePage) {
  const std::string page = Slurp(fs::path(TALVO_MAN_DIR) / "talvo-sms.1");
  const auto section = [&](const std::string& name) {
    const auto from = page.find(".SS " + name + "\n");
    if (from == std::string::npos) return std::string();
    return page.substr(from, page.find("\n.S", from + 1) - from);
  };
  const std::string common = section("\"Every command that connects\"");
  ASSERT_FALSE(common.empty());
  const std::regex flag("--([a-z][a-z-]*)");
  for (const char* command : {"send", "listen", "load", "inspect", "replay", "probe", "options"}) {
    SCOPED_TRACE(command);
    const std::string own = section(command);
    EXPECT_FALSE(own.empty()) << "a part of OPTIONS for it";
    Program help({command, "--help"});
    ASSERT_EQ(help.Wait(), 0);
    const std::string usage = help.Out().substr(0, help.Out().find("\n\n"));
    for (std::sregex_iterator m(usage.begin(), usage.end(), flag), e; m != e; ++m) {
      const std::regex item("\\.TP\n\\.B[IR]? " +
                            std::regex_replace(roffDashes(m->str()), std::regex("\\\\"), "\\\\") +
                            "[ \n]");
      EXPECT_TRUE(std::regex_search(own, item) || std::regex_search(common, item))
          << m->str() << " is not an item of talvo-sms.1";
    }
  }
}

// A mistyped option, on the command line or in the settings file, is
// answered with the nearest key and where they are all listed.
TEST(CliSettings, AMistypedOptionNamesTheNearestKey) {
  const fs::path conf = fs::temp_directory_path() / ("talvo-op-" + std::to_string(getpid()));
  std::ofstream(conf) << "[transport]\nenquire_lnk_ms = 5000\n";
  const struct {
    const char* where;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;
    const char* said;
  } rows[] = {
      {"--set", {"send", "+1", "x", "--set", "windw=5"}, {}, 2, "did you mean window?"},
      {"the settings file",
       {"send", "+1", "x"},
       {"TALVO_CONFIG=" + conf.string()},
       1,
       "did you mean enquire_link_ms?"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.where);
    Program send(row.args, row.env);
    EXPECT_EQ(send.Wait(), row.code) << send.Err();
    EXPECT_THAT(send.Err(), HasSubstr(row.said));
    EXPECT_THAT(send.Err(), HasSubstr("talvo-sms options lists every option"));
  }
  fs::remove(conf);
}

// The account's password typed where an option goes, as a key or inside
// a value, is never repeated on the screen.
TEST(CliSettings, APasswordTypedAsAnOptionIsNeverRepeated) {
  const fs::path conf = fs::temp_directory_path() / ("talvo-op-pw-" + std::to_string(getpid()));
  std::ofstream(conf) << "UserPassword = Hunter2\n[transport]\nHunter2\nwindow = Hunter2x\n";
  fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write);
  const struct {
    const char* where;
    std::vector<std::string> args;
    std::vector<std::string> env;
    int code;
  } rows[] = {
      {"--set, as a key",
       {"send", "+1", "x", "--set", "Hunter2=1"},
       {"TALVO_USER_PASSWORD=Hunter2"},
       2},
      {"--set, in a value",
       {"send", "+1", "x", "--set", "window=Hunter2"},
       {"TALVO_USER_PASSWORD=Hunter2"},
       2},
      {"the variable",
       {"send", "+1", "x"},
       {"TALVO_USER_PASSWORD=Hunter2", "TALVO_SMPP_OPTIONS=Hunter2=1"},
       1},
      {"the settings file", {"send", "+1", "x"}, {"TALVO_CONFIG=" + conf.string()}, 1},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.where);
    Program send(row.args, row.env);
    EXPECT_EQ(send.Wait(), row.code) << send.Err();
    EXPECT_THAT(send.Err(), HasSubstr("***")) << send.Err();
    EXPECT_THAT(send.Out() + send.Err(), Not(HasSubstr("Hunter2")));
  }
  fs::remove(conf);
}

// The binds the simulator has counted, once a stats line newer than now
// has come.
std::string bindsSoFar(PeerProcess& sim) {
  const std::size_t seen = sim.Events("stats").size();
  const auto stats = sim.WaitFor("stats", seen + 2);
  return stats.empty() ? std::string("?") : stats.back()["binds"];
}

// What the library would refuse at once, and what no command can do, is a
// bad argument (2) told before any login; a report that cannot be written
// is 1, as the exit codes say.
TEST(CliArguments, WhatCannotBeSentIsRefusedBeforeConnecting) {
  PeerProcess sim(Simulator({"--stats"}));
  const std::string tooLong(255 * 153 + 1, 'a');  // GSM 7-bit: 153 septets a part
  // In a folder that is not there (even for root, who could write anywhere).
  const std::string missing =
      (fs::temp_directory_path() / ("talvo-op-none-" + std::to_string(getpid())) / "run.json")
          .string();
  // clang-format off
  const struct {
    const char* why;
    std::vector<std::string> args;
    int code;
    const char* said;
  } rows[] = {
      {"send to nobody", {"send", "", "x"}, 2, "the recipient is empty"},
      {"send to blanks", {"send", "  ", "x"}, 2, "the recipient is empty"},
      {"send more than 255 parts", {"send", "+4917012345678", tooLong}, 2, "more than 255 parts"},
      {"load to nobody in particular", {"load", "--messages", "1"}, 2, "load takes --to NUMBER"},
      {"load to nobody", {"load", "--to", "", "--messages", "1"}, 2, "the recipient is empty"},
      {"load more than 255 parts", {"load", "--to", "+4917012345678", "--messages", "1", "--text", tooLong}, 2,
       "more than 255 parts"},
      {"load's report cannot be written", {"load", "--to", "+4917012345678", "--messages", "1", "--report",
       missing}, 1, "cannot write "},
      {"probe's report cannot be written, as load's", {"probe", "--to", "+4917012345678", "--report",
       missing}, 1, "cannot write "},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Program run(row.args, {PortOf(sim)});
    EXPECT_EQ(run.Wait(), row.code) << run.Out() << run.Err();
    EXPECT_THAT(run.Err(), HasSubstr(row.said));
  }
  EXPECT_EQ(bindsSoFar(sim), "0") << "nothing connected";
}

// Settings that cannot give a login stop the command as a bad line does
// (exit 1), before it connects, and a command that stops says nothing of
// what would be ignored.
TEST(CliArguments, SettingsThatCannotLogInStopBeforeConnecting) {
  PeerProcess sim(Simulator({"--stats"}));
  const fs::path folder = fs::temp_directory_path() / ("talvo-op-dir-" + std::to_string(getpid()));
  fs::create_directories(folder);
  const fs::path bad = folder / "bad.conf";
  std::ofstream(bad) << "UserPassword = tkw586\nServerPort = none\n";
  const std::string port = PortOf(sim);
  // clang-format off
  const struct {
    const char* why;
    std::vector<std::string> env;
    const char* said;
  } rows[] = {
      {"TALVO_CONFIG names a folder", {"TALVO_CONFIG=" + folder.string(), port},
       "TALVO_CONFIG names a folder, not a settings file"},
      {"an empty address", {"TALVO_SERVER_IP=", port}, "the engine's address is empty"},
      {"an empty user name", {"TALVO_USER_NAME=", port}, "the user name is empty"},
      {"no password", {"TALVO_CONFIG=" + bad.string(), "TALVO_USER_PASSWORD=", port},
       "no password is set for the user admin"},
      {"a bad line", {"TALVO_CONFIG=" + bad.string(), port}, "ServerPort must be a number"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Program send({"send", "+4917012345678", "x"}, row.env);
    EXPECT_EQ(send.Wait(), 1) << send.Out() << send.Err();
    EXPECT_THAT(send.Err(), HasSubstr(row.said));
    EXPECT_THAT(send.Err(), HasSubstr("nothing was connected"));
    EXPECT_THAT(send.Err(), Not(HasSubstr("ignored")));
    EXPECT_THAT(send.Err(), Not(HasSubstr("built-in settings are used")));
    EXPECT_THAT(send.Err(), Not(HasSubstr("tkw586")));
  }
  EXPECT_EQ(bindsSoFar(sim), "0") << "nothing connected";
  fs::remove_all(folder);
}

// A load report says what was sent: to whom, the text, its coding and how
// many parts each message took.
TEST(CliLoad, TheReportNamesTheRecipientTheTextItsCodingAndItsParts) {
  PeerProcess sim(Simulator());
  const fs::path json =
      fs::temp_directory_path() / ("talvo-op-" + std::to_string(getpid()) + ".json");
  const fs::path html = fs::path(json).replace_extension(".html");
  // A Cyrillic letter has no GSM code: UCS-2 (the euro sign would go in GSM 7-bit).
  const std::string text = std::string(150, 'a') + "\xD0\x96";
  Program load({"load", "--to", "+4917012345678", "--messages", "3", "--text", text, "--wait-after",
                "0s", "--report", json.string(), "--report", html.string()},
               {PortOf(sim)});
  ASSERT_EQ(load.Wait(), 0) << load.Err();
  const auto figures = nlohmann::json::parse(Slurp(json));
  EXPECT_EQ(figures["to"], "+4917012345678");
  EXPECT_EQ(figures["text"], text);
  EXPECT_EQ(figures["coding"], "UCS-2 (data_coding 8)");
  EXPECT_EQ(figures["data_coding"], 8);
  EXPECT_EQ(figures["parts"], 3) << "151 UCS-2 units, 67 a part";
  EXPECT_EQ(figures["format"], 3) << "fields added, none changed";
  const std::string page = Slurp(html);
  EXPECT_NE(page.find("<tr><th>to</th><td>+4917012345678</td></tr>"), std::string::npos);
  EXPECT_NE(page.find("<td>UCS-2 (data_coding 8), 3 parts</td>"), std::string::npos);
  fs::remove(json);
  fs::remove(html);
}

// The conventions of a command-line tool: unknown short options are errors,
// "--" ends the options, --config names the settings file, and
// --password-file - reads standard input.
TEST(CliConventions, ShortOptionsEndOfOptionsConfigAndAPasswordFromStandardInput) {
  PeerProcess sim(Simulator({"--account", "ops:right-pw"}));
  const fs::path conf = fs::temp_directory_path() / ("talvo-op-conf-" + std::to_string(getpid()));
  std::ofstream(conf) << "ServerPort = " << sim.Port()
                      << "\nUserName = ops\nUserPassword = right-pw\n"
                      << "[transport]\nreceipt_store = memory\n";
  fs::permissions(conf, fs::perms::owner_read | fs::perms::owner_write);
  const std::string port = PortOf(sim);
  const std::vector<std::string> login = {port, "TALVO_USER_NAME=ops"};
  // clang-format off
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::vector<std::string> env;
    std::string input;
    int code;
    const char* said;
  } rows[] = {
      {"an unknown short option", {"send", "+4917012345678", "-x"}, login, "", 2, "unknown option -x"},
      {"a text after --", {"send", "--quiet", "--password-file", "-", "+4917012345678", "--", "-5 degrees"},
       login, "right-pw\n", 0, ""},
      {"the password from standard input", {"send", "+4917012345678", "x", "--password-file", "-"},
       login, "wrong-pw\n", 3, "ESME_RINVPASWD"},
      {"no password on standard input", {"send", "+4917012345678", "x", "--password-file", "-"},
       login, "", 2, "no password on standard input"},
      {"the text and the password both from standard input",
       {"send", "+4917012345678", "-", "--password-file", "-"}, login, "right-pw\nx\n", 2,
       "cannot both come from standard input"},
      {"--config names the settings", {"send", "+4917012345678", "x", "--config", conf.string()}, {}, "", 0, ""},
      {"--config names a folder", {"send", "+4917012345678", "x", "--config", conf.parent_path().string()},
       {}, "", 2, "--config names a folder"},
      {"--config names nothing", {"inspect", "x", "--config", conf.string() + ".none"}, {}, "", 2,
       "--config: cannot read"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Program run(row.args, row.env, row.input);
    EXPECT_EQ(run.Wait(), row.code) << run.Out() << run.Err();
    EXPECT_THAT(run.Out() + run.Err(), HasSubstr(row.said));
    EXPECT_THAT(run.Out() + run.Err(), Not(HasSubstr("right-pw")));
  }
  fs::remove(conf);
}

// send --json writes one object an event, as listen --json does, and a
// result; --quiet writes nothing but errors.
TEST(CliSend, JsonObjectsForEachEventOrQuietSaveForErrors) {
  PeerProcess sim(Simulator({"--refuse-latin1"}));
  Program json({"send", "+10000000000", "hi", "--wait", "delivered", "--json"}, {PortOf(sim)});
  ASSERT_EQ(json.Wait(), 0) << json.Err();
  std::vector<std::string> types;
  std::istringstream lines(json.Out());
  nlohmann::json last;
  for (std::string line; std::getline(lines, line);) {
    last = nlohmann::json::parse(line);  // every line is an object
    EXPECT_TRUE(last.contains("at")) << line;
    types.push_back(last["type"]);
  }
  EXPECT_EQ(types.front(), "created");
  for (const char* type : {"accepted", "receipt", "message"}) {
    EXPECT_NE(std::find(types.begin(), types.end(), type), types.end()) << type;
  }
  EXPECT_EQ(last["type"], "result");
  EXPECT_EQ(last["outcome"], "delivered");
  EXPECT_EQ(last["exit"], 0);
  EXPECT_THAT(json.Err(), HasSubstr("SMS arrived to the recepient phone")) << "the story";

  Program quiet({"send", "+10000000000", "hi", "--quiet"}, {PortOf(sim)});
  EXPECT_EQ(quiet.Wait(), 0) << quiet.Err();
  EXPECT_EQ(quiet.Out(), "");
  EXPECT_EQ(quiet.Err(), "");
  // "â" has no GSM code: Latin-1, which this engine refuses.
  Program refused({"send", "+4917012345678", "\xC3\xA2ge", "--quiet"}, {PortOf(sim)});
  EXPECT_EQ(refused.Wait(), 5);
  EXPECT_EQ(refused.Out(), "");
  EXPECT_THAT(refused.Err(), HasSubstr("ESME_RINVDCS"));
  Program refusedJson({"send", "+4917012345678", "\xC3\xA2ge", "--json"}, {PortOf(sim)});
  EXPECT_EQ(refusedJson.Wait(), 5);
  EXPECT_THAT(refusedJson.Out(), HasSubstr("\"type\":\"refused\""));
  EXPECT_THAT(refusedJson.Out(), HasSubstr("\"reason\":\"ESME_RINVDCS (0x00000104)\""));
  EXPECT_THAT(refusedJson.Out(), HasSubstr("\"outcome\":\"refused\",\"exit\":5"));
}

// A load run with metrics_listen at port 0 says where they are served.
TEST(CliLoad, PrintsWhereItServesTheMetrics) {
  PeerProcess sim(Simulator());
  Program load({"load", "--to", "+4917012345678", "--messages", "2", "--wait-after", "0s", "--set",
                "metrics_listen=127.0.0.1:0"},
               {PortOf(sim)});
  ASSERT_EQ(load.Wait(), 0) << load.Err();
  std::smatch m;
  const std::string out = load.Out();
  ASSERT_TRUE(std::regex_search(
      out, m, std::regex("Metrics are served at http://127\\.0\\.0\\.1:([0-9]+)/metrics")))
      << out;
  EXPECT_NE(m[1].str(), "0");
}

// listen --json | head -1: once the reader has gone, listen unbinds and
// ends well rather than dying of the broken pipe.
TEST(CliListen, AReaderThatGoesAwayEndsItAfterAnUnbind) {
  PeerProcess sim(Simulator({"--mo-stdin"}));
  const std::string pipeline = std::string("set -o pipefail; '") + TALVO_CLI_PATH +
                               "' listen --json --set bind=rx | head -1";
  Program listen({"-c", pipeline}, {PortOf(sim)}, "", "/bin/bash");
  for (int i = 0; i < 3000 && listen.Err().find("Connected to") == std::string::npos; ++i) {
    usleep(10'000);
  }
  ASSERT_THAT(listen.Err(), HasSubstr("Connected to"));
  sim.Command("+4917012345678 +10000000001 first");
  ASSERT_TRUE(listen.WaitForOut("\"text\":\"first\""));
  // head has gone: the next object finds no reader.
  for (int i = 0; i < 50 && listen.Err().find("Disconnected from") == std::string::npos; ++i) {
    sim.Command("+4917012345678 +10000000001 more");
    usleep(100'000);
  }
  EXPECT_EQ(listen.Wait(), 0) << "exited by itself, not by SIGPIPE: " << listen.Err();
  EXPECT_THAT(listen.Err(), HasSubstr("Disconnected from")) << "it unbound";
}

// A receiver sends nothing, so a receipt for another program's message has
// no answer to wait for: listen prints it at once as a receipt (held as long
// as the hold set here, it would come after the wait), in either form. With
// a Redis store shared by the account's programs it is held a moment, as
// its message's record may be another program's still to be written, and
// then printed as a receipt too: the sender here shares no store.
TEST(CliListen, AReceiverPrintsAnotherProgramsReceiptAtOnce) {
  peer::RedisServer redis;
  for (const bool shared : {false, true}) {
    for (const bool json : {true, false}) {
      SCOPED_TRACE(json ? "--json" : "plain lines");
      SCOPED_TRACE(shared ? "a Redis store" : "its own store");
      PeerProcess sim(Simulator());
      std::vector<std::string> args{
          "listen", "--set", "bind=rx", "--set",
          shared ? "early_receipt_hold_ms=300" : "early_receipt_hold_ms=600000"};
      if (shared) args.insert(args.end(), {"--set", "receipt_store=" + redis.Url()});
      if (json) args.push_back("--json");
      Program listen(args, {PortOf(sim)});
      ASSERT_TRUE(peer::PollUntil([&] {
        return listen.Err().find("Connected to") != std::string::npos ||
               listen.Out().find("Connected to") != std::string::npos;
      })) << listen.Err();
      Program send({"send", "+4917012345678", "x", "--set", "bind=tx"}, {PortOf(sim)});
      ASSERT_EQ(send.Wait(), 0) << send.Err();
      ASSERT_TRUE(listen.WaitForOut("DELIVRD")) << listen.Out() << listen.Err();
      listen.Interrupt();
      ASSERT_EQ(listen.Wait(), 0) << listen.Err();
      const std::string out = listen.Out();
      EXPECT_THAT(out + listen.Err(), Not(HasSubstr("Note: Receipt"))) << "a receipt, not a note";
      if (!json) {
        EXPECT_THAT(LinesWith(out, "(not sent by this program): DELIVRD"), SizeIs(1)) << out;
        const std::regex line(
            "Receipt from the message engine for message ID [0-9A-Za-z]+ \\(not sent by this "
            "program\\): DELIVRD err:000, done [0-9]{10}");
        EXPECT_TRUE(std::regex_search(out, line)) << out;
        continue;
      }
      std::size_t delivered = 0;
      for (const auto& text : LinesWith(out, "\"type\":\"receipt\"")) {
        const auto o = nlohmann::json::parse(text);
        EXPECT_TRUE(o["sms_id"].is_null()) << text;
        EXPECT_FALSE(o["message_id"].get<std::string>().empty()) << text;
        EXPECT_THAT(o["done"].get<std::string>(), ::testing::MatchesRegex("[0-9]{10}")) << text;
        if (o["state"] != "DELIVRD") continue;  // en route first, as this engine tells
        ++delivered;
        EXPECT_EQ(o["outcome"], "delivered") << text;
        EXPECT_EQ(o["status"], "DELIVRD err:000") << text;
        EXPECT_EQ(o["error"], "000") << text;
      }
      EXPECT_EQ(delivered, 1u) << out;
    }
  }
}

// replay names the engine and the account as the other commands do.
TEST(CliReplay, TakesTheEngineAndTheAccountAsTheRestDo) {
  const fs::path trace =
      fs::temp_directory_path() / ("talvo-op-replay-" + std::to_string(getpid()) + ".trace");
  {
    PeerProcess recorded(Simulator({"--record", trace.string()}));
    Program send({"send", "+4917012345678", "x", "--wait", "delivered", "--set",
                  "registered_delivery=final"},
                 {PortOf(recorded)});
    ASSERT_EQ(send.Wait(), 0) << send.Err();
  }
  PeerProcess other(Simulator({"--account", "ops:ops-pw"}));
  const std::string server = "127.0.0.1:" + std::to_string(other.Port());
  const fs::path password = trace.string() + ".pw";
  std::ofstream(password) << "ops-pw\n";
  fs::permissions(password, fs::perms::owner_read | fs::perms::owner_write);
  // clang-format off
  const struct {
    const char* why;
    std::vector<std::string> args;
    int code;
    const char* said;
  } rows[] = {
      {"--server and --user", {"replay", trace.string(), "--server", server, "--user", "ops",
                               "--password-file", password.string()}, 0, "the answers match"},
      {"the recorded account, refused here", {"replay", trace.string(), "--server", server,
                                              "--password-file", password.string(), "--timeout", "1s"}, 8,
       "ESME_RINVPASWD"},
      {"--to and --server both", {"replay", trace.string(), "--to", server, "--server", server}, 2,
       "not both"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Program replay(row.args);
    EXPECT_EQ(replay.Wait(), row.code) << replay.Out() << replay.Err();
    EXPECT_THAT(replay.Out() + replay.Err(), HasSubstr(row.said));
  }
  // The engine's own receipt, told field by field as an answer is; one
  // difference, said so.
  PeerProcess textOnly(Simulator({"--receipt-format", "text"}));
  Program differs({"replay", trace.string(), "--to", "127.0.0.1:" + std::to_string(textOnly.Port()),
                   "--timeout", "2s"});
  EXPECT_EQ(differs.Wait(), 8) << differs.Out() << differs.Err();
  EXPECT_THAT(differs.Out(), HasSubstr("the engine's deliver_sm differs\n  tlv 0x"));
  EXPECT_THAT(differs.Out(), HasSubstr("requests; 1 difference\n"));
  fs::remove(trace);
  fs::remove(password);
}

// smsc-sim's conventions: --version, -h, and a bad flag told on one line.
TEST(SimulatorConventions, VersionShortHelpAndABadFlagOnOneLine) {
  const struct {
    const char* why;
    std::vector<std::string> args;
    int code;
    std::string out, err;
  } rows[] = {
      {"--version", {"--version"}, 0, std::string("smsc-sim ") + TALVO_VERSION_TEXT + "\n", ""},
      {"-h", {"-h"}, 0, "usage: smsc-sim", ""},
      {"a bad flag",
       {"--no-such-flag"},
       2,
       "",
       "smsc-sim: unknown option --no-such-flag (smsc-sim --help lists the options)\n"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Program sim(row.args, {}, "", TALVO_SIM_PATH);
    EXPECT_EQ(sim.Wait(), row.code);
    EXPECT_THAT(sim.Out(), HasSubstr(row.out));
    if (row.err.empty()) {
      EXPECT_EQ(sim.Err(), "");
    } else {
      EXPECT_EQ(sim.Err(), row.err) << "one line";
    }
  }
}

// A settings file others may change could send the password to an engine of
// theirs; a password file others may read gives it away: both are refused,
// before anything connects.
TEST(CliHardening, FilesThatAreNotTheUsersAloneAreRefused) {
  PeerProcess sim(Simulator({"--stats"}));
  const fs::path dir = fs::temp_directory_path() / ("talvo-op-safe-" + std::to_string(getpid()));
  fs::create_directories(dir / "open");
  fs::permissions(dir / "open", fs::perms::all);  // 0777, no sticky bit
  fs::create_directories(dir / "sticky");
  fs::permissions(dir / "sticky", fs::perms::all | fs::perms::sticky_bit);
  const auto settings = [&](const fs::path& path, fs::perms mode) {
    std::ofstream(path) << "ServerPort = " << sim.Port() << "\nUserPassword = tkw586\n";
    fs::permissions(path, mode);
    return "TALVO_CONFIG=" + path.string();
  };
  const auto owner = fs::perms::owner_read | fs::perms::owner_write;
  const fs::path pw = dir / "pw";
  std::ofstream(pw) << "tkw586\n";
  // clang-format off
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::string env;
    int code;
    const char* said;
  } rows[] = {
      {"a settings file every user may write", {"send", "+4917012345678", "x"},
       settings(dir / "a.conf", owner | fs::perms::group_write | fs::perms::others_write), 1,
       "may be changed by other users (every user may write it)"},
      {"a 0600 settings file in a folder every user may write", {"send", "+4917012345678", "x"},
       settings(dir / "open" / "b.conf", owner), 1, "(every user may replace it in"},
      {"a 0600 settings file in a sticky folder", {"send", "+4917012345678", "x"},
       settings(dir / "sticky" / "c.conf", owner), 0, ""},
      {"a password file every user may read",
       {"send", "+4917012345678", "x", "--password-file", pw.string()}, "", 2,
       "is not yours alone (every user may read it)"},
  };
  // clang-format on
  fs::permissions(pw, owner | fs::perms::others_read);
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Program send(row.args, {row.env, PortOf(sim)});
    EXPECT_EQ(send.Wait(), row.code) << send.Out() << send.Err();
    EXPECT_THAT(send.Err(), HasSubstr(row.said));
    EXPECT_THAT(send.Out() + send.Err(), Not(HasSubstr("tkw586")));
  }
  // A file of another user, as root can make one to show it.
  if (::geteuid() == 0) {
    const std::string env = settings(dir / "d.conf", owner);
    ASSERT_EQ(::chown((dir / "d.conf").c_str(), 65534, 65534), 0);
    Program send({"send", "+4917012345678", "x"}, {env, PortOf(sim)});
    EXPECT_EQ(send.Wait(), 1);
    EXPECT_THAT(send.Err(), HasSubstr("(it belongs to another user)"));
  }
  fs::permissions(pw, owner);
  Program mine({"send", "+4917012345678", "x", "--password-file", pw.string()}, {PortOf(sim)});
  EXPECT_EQ(mine.Wait(), 0) << mine.Err();
  fs::remove_all(dir);
}

// A load report is its owner's alone, as a trace is.
TEST(CliHardening, AReportIsWrittenForItsOwnerAlone) {
  PeerProcess sim(Simulator());
  const fs::path json =
      fs::temp_directory_path() / ("talvo-op-mode-" + std::to_string(getpid()) + ".json");
  fs::remove(json);
  Program load({"load", "--to", "+4917012345678", "--messages", "1", "--wait-after", "0s",
                "--report", json.string()},
               {PortOf(sim)});
  ASSERT_EQ(load.Wait(), 0) << load.Err();
  EXPECT_EQ(fs::status(json).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  fs::remove(json);
}

// A file of one huge line is refused at its first line's bound, not read
// whole into memory first.
TEST(CliHardening, ReplayRefusesALineLongerThanAnyTraceLine) {
  const fs::path huge =
      fs::temp_directory_path() / ("talvo-op-huge-" + std::to_string(getpid()) + ".trace");
  {
    std::ofstream out(huge);
    const std::string chunk(1 << 16, 'a');
    for (int i = 0; i < 64; ++i) out << chunk;  // 4 MiB, no line break
  }
  Program replay({"replay", huge.string(), "--to", "127.0.0.1:1"});
  EXPECT_EQ(replay.Wait(), 2);
  EXPECT_THAT(replay.Err(), HasSubstr("its line 1 is longer than any trace line"));
  fs::remove(huge);
}

// inspect --json lists the notes inspect tells: line breaks removed, and
// lines of the settings file it ignores.
TEST(CliInspect, TheJsonListsTheNotesItTells) {
  const fs::path conf = fs::temp_directory_path() / ("talvo-op-ins-" + std::to_string(getpid()));
  std::ofstream(conf) << "[transport]\nwindow = 0\n";
  Program inspect({"inspect", "-", "--json", "--config", conf.string()}, {}, "a\nb");
  ASSERT_EQ(inspect.Wait(), 0) << inspect.Err();
  const auto json = nlohmann::json::parse(inspect.Out());
  ASSERT_EQ(json["notes"].size(), 2u) << inspect.Out();
  EXPECT_THAT(json["notes"][0].get<std::string>(), HasSubstr("line breaks were removed"));
  EXPECT_THAT(json["notes"][1].get<std::string>(),
              HasSubstr(":2: transport option window must be a whole number"));
  for (const auto& note : json["notes"]) {
    EXPECT_THAT(inspect.Err(), HasSubstr(note.get<std::string>())) << "told on standard error too";
  }
  fs::remove(conf);
}

// The bash completion offers the commands, each command's options as its
// --help gives them, and the transport options after --set. bash-completion's
// helpers are stood in for: the function is what is ours.
TEST(Completion, CommandsTheirOptionsAndTheTransportOptions) {
  const auto complete = [](const std::vector<std::string>& words) {
    std::string script =
        "_init_completion() { words=(\"${COMP_WORDS[@]}\"); cword=$COMP_CWORD;"
        " cur=${COMP_WORDS[COMP_CWORD]}; prev=${COMP_WORDS[COMP_CWORD-1]}; }\n"
        "_filedir() { :; }\ncompopt() { :; }\nsource '" TALVO_CONFIG_DIR
        "/talvo-sms.bash-completion'\nCOMP_WORDS=('" TALVO_CLI_PATH "'";
    for (const auto& w : words) script += " '" + w + "'";
    script += ")\nCOMP_CWORD=" + std::to_string(words.size()) +
              "\n_talvo_sms '" TALVO_CLI_PATH "'\nprintf '%s\\n' \"${COMPREPLY[@]}\"\n";
    Program bash({"-c", script}, {}, "", "/bin/bash");
    EXPECT_EQ(bash.Wait(), 0) << bash.Err();
    return bash.Out();
  };
  const struct {
    std::vector<std::string> words;  // the last is being typed
    std::vector<std::string> offered;
    std::vector<std::string> notOffered;
  } rows[] = {
      {{"li"}, {"listen\n"}, {"load\n"}},
      {{"send", "+1", "x", "--w"}, {"--wait\n"}, {"--window\n"}},
      {{"load", "--w"}, {"--window\n", "--wait-after\n"}, {"--wait\n"}},
      {{"load", "--set", "recei"}, {"receipt_store=\n", "receipt_ids=\n"}, {"window=\n"}},
      {{"send", "+1", "x", "--wait", "d"}, {"delivered\n"}, {"accepted\n"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.words));
    const std::string offered = complete(row.words);
    for (const auto& o : row.offered) EXPECT_THAT(offered, HasSubstr(o));
    for (const auto& o : row.notOffered) EXPECT_THAT(offered, Not(HasSubstr(o)));
  }
}

// Throttling answers, which the transport retries without a word, are in
// the report: as many as the engine gave, in the rows they came in.
TEST(CliLoad, ThrottlingAnswersAreCountedInTheReport) {
  PeerProcess sim(Simulator({"--max-rate", "100", "--stats"}));
  const fs::path json =
      fs::temp_directory_path() / ("talvo-op-thr-" + std::to_string(getpid()) + ".json");
  Program load({"load", "--to", "+4917012345678", "--messages", "300", "--rate", "400",
                "--wait-after", "5s", "--report", json.string()},
               {PortOf(sim)});
  ASSERT_EQ(load.Wait(), 0) << load.Err();
  const auto figures = nlohmann::json::parse(Slurp(json));
  const std::string engineThrottled = [&] {
    const std::size_t seen = sim.Events("stats").size();
    const auto stats = sim.WaitFor("stats", seen + 2);
    return stats.empty() ? std::string("?") : stats.back()["throttled"];
  }();
  ASSERT_NE(engineThrottled, "0") << "the engine throttled";
  EXPECT_EQ(std::to_string(figures["throttled"].get<int>()), engineThrottled);
  int inRows = 0;
  for (const auto& r : figures["series"]) inRows += r["throttled"].get<int>();
  EXPECT_EQ(inRows, figures["throttled"].get<int>());
  EXPECT_EQ(figures["accepted"], 300) << "none of them failed";
  for (const auto& s : figures["settings"]) EXPECT_NE(s, "metrics_listen=127.0.0.1:0");
  fs::remove(json);
}

}  // namespace
}  // namespace cli_test
