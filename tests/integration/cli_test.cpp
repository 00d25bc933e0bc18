// talvo-sms as a user runs it: the program against the simulator, its
// output, its exit codes and its reports.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>

#include "tests/integration/peer_process.h"
#include "tests/integration/poll_until.h"

namespace {

using peer::PeerProcess;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

// Runs the talvo-sms binary as a child process and checks it from outside, by its exit code, its
// two output streams and the files it writes. A typical test starts a simulator on a port the
// system picks, hands that port over in the environment, waits for the program to end and then
// searches its output. Output goes to files, so a test can also poll it while the program is still
// running; a file not created yet reads as empty text, which lets such a loop start at once. Names
// in the temporary folder carry the process id to keep concurrent runs apart.
std::string slurp(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream s;
  s << file.rdbuf();
  return s.str();
}

// One run of talvo-sms, its output kept in files.
class Program {
 public:
  // Starts the program and returns while it is still running; call Wait() before relying on its
  // complete output. Each env entry has the form NAME=value and is added to the inherited
  // environment. Input is what the child finds on standard input; with none given it reads end of
  // file at once instead of the terminal.
  Program(std::vector<std::string> args, std::vector<std::string> env = {},
          const std::string& input = "")
      : m_dir(fs::temp_directory_path() /
              ("talvo-cli-" + std::to_string(::getpid()) + "-" + std::to_string(++s_runs))) {
    fs::create_directories(m_dir);
    // The temporary stream is closed at the end of this statement, so the input is completely
    // written before the child opens the file.
    std::ofstream(m_dir / "in") << input;
    // The path serves as argv[0] and as the file to execute; execv does not search PATH.
    args.insert(args.begin(), TALVO_CLI_PATH);
    m_pid = fork();
    if (m_pid == 0) {
      // putenv keeps the pointer and makes no copy. That holds here because env stays alive in the
      // child until execv has passed the environment on.
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      const int in = open((m_dir / "in").c_str(), O_RDONLY);
      const int out = open((m_dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open((m_dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      // Descriptors 0, 1 and 2 stay open across execv, so the program finds the three files in
      // place of its standard streams.
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      // The pointers lead into the strings of args, which must not change from here on; execv
      // needs the null pointer to find the end.
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      // Reached just when execv failed. _exit skips the exit handlers and stream buffers copied
      // from the test process, which exit would run and flush a second time. 127 is the shell's
      // code for a command that cannot be run, and no test here expects it.
      _exit(127);
    }
  }
  // A program that was not waited for to its end is killed and reaped first, so that it leaves no
  // zombie and writes nothing more into the folder being removed.
  ~Program() {
    // A set m_status means the child was reaped and its pid may belong to another process by now.
    // The test for a positive pid matters after a failed fork, since kill with -1 would signal
    // every process it may reach.
    if (m_pid > 0 && !m_status) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    fs::remove_all(m_dir);
  }
  // A copy would share the pid and the folder, and the first of the two to be destroyed would take
  // both from the other.
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  void Interrupt() { kill(m_pid, SIGINT); }
  // The exit code, or -1 when it did not end in time (then it is killed).
  int Wait(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    if (!m_status) {
      peer::PollUntil(
          [&] {
            int status = 0;
            if (waitpid(m_pid, &status, WNOHANG) != m_pid) return false;
            m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return true;
          },
          timeout);
    }
    return m_status ? *m_status : -1;
  }
  std::string Out() const { return slurp(m_dir / "out"); }
  std::string Err() const { return slurp(m_dir / "err"); }
  fs::path Dir() const { return m_dir; }

 private:
  static inline int s_runs = 0;
  fs::path m_dir;
  pid_t m_pid = -1;
  // Empty until the child has been reaped; Wait() and the destructor both take that as the sign
  // that the pid is still theirs.
  std::optional<int> m_status;
};

// The command line for a simulator with short delivery times. More flags go after the defaults, so
// a test may name one again, as the slow engine does with --deliver-ms 60000 after the 20 given
// here.
std::vector<std::string> simulator(std::vector<std::string> more = {}) {
  std::vector<std::string> argv{TALVO_SIM_PATH, "--listen", "127.0.0.1:0",   "--deliver-ms", "20",
                                "--enroute-ms", "5",        "--max-seconds", "300"};
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

// An environment entry for Program, which is how most tests tell talvo-sms where the simulator
// listens.
std::string portOf(const PeerProcess& sim) {
  return "TALVO_SERVER_PORT=" + std::to_string(sim.Port());
}

// The simulator's count of submissions (it runs with --stats), counted a
// second or more after the call, so that whatever the programs that ended
// before it sent is in it: the line after next (the next may have been
// counted as their last bytes came).
std::string submitsSoFar(PeerProcess& sim) {
  const auto stats = sim.WaitForMore("stats", 2);
  return stats.size() < 2 ? "no stats line" : stats.back()["submits"];
}

TEST(CliSend, ToTheEchoNumberTellsTheWholeStoryAndEndsWell) {
  PeerProcess sim(simulator());
  // The three bytes are one character, U+2713, which neither the GSM alphabet nor Latin-1 has.
  // Waiting for delivery keeps the program running until the receipt, so the arrival line is in
  // its output by the time Wait() returns.
  Program send({"send", "+10000000000", "Hello \xE2\x9C\x93", "--wait", "delivered"},
               {portOf(sim)});
  ASSERT_EQ(send.Wait(), 0) << send.Err();
  const std::string out = send.Out();
  const std::string where = "127.0.0.1:" + std::to_string(sim.Port());
  // One search for both lines with the line break between them, so nothing may come between
  // connecting and connected.
  EXPECT_THAT(out, HasSubstr("Connecting to " + where + "\nConnected to " + where));
  EXPECT_THAT(out, HasSubstr("SMS was created with SMS ID: "));
  EXPECT_THAT(out, HasSubstr("SMS was accepted by the message engine for delivery. SMS ID: "));
  EXPECT_THAT(out, HasSubstr("SMS received from +10000000000 Hello \xE2\x9C\x93"))
      << "the echo, in UTF-8";
  EXPECT_THAT(out, HasSubstr("SMS arrived to the recepient phone. SMS ID: "));
  EXPECT_THAT(out, HasSubstr("Disconnected from " + where));
}

TEST(CliSend, TheTextMayComeFromStandardInput) {
  PeerProcess sim(simulator());
  // The lone dash stands for standard input, which Program fills from its third argument.
  Program send({"send", "+10000000000", "-", "--wait", "delivered"}, {portOf(sim)},
               "from a pipe\n");
  ASSERT_EQ(send.Wait(), 0) << send.Err();
  EXPECT_THAT(send.Out(), HasSubstr("SMS received from +10000000000 from a pipe\n"));
}

TEST(CliSend, EachWayToFailHasItsExitCode) {
  PeerProcess sim(simulator({"--undeliverable", "+4917000000666", "--enroute-ms", "5"}));
  PeerProcess slow(simulator({"--deliver-ms", "60000"}));
  int closedPort;
  {
    PeerProcess gone(simulator());
    closedPort = gone.Port();
  }
  const fs::path wrong = fs::temp_directory_path() / ("talvo-pw-" + std::to_string(getpid()));
  std::ofstream(wrong) << "not-the-password\n";
  // A password file is its owner's alone, or refused.
  fs::permissions(wrong, fs::perms::owner_read | fs::perms::owner_write);
  // clang-format off
  const struct {
    const char* reason;
    std::vector<std::string> args;
    std::string port;
    int code;
    const char* said;
  } rows[] = {
      {"login refused", {"send", "+1", "x", "--password-file", wrong.string()}, portOf(sim), 3, "Error 204"},
      {"no connection", {"send", "+1", "x"}, "TALVO_SERVER_PORT=" + std::to_string(closedPort), 4, "Error 203"},
      {"message refused", {"send", "+123456789012345678901234", "x"}, portOf(sim), 5, "SMS was rejected"},
      {"undeliverable", {"send", "+4917000000666", "x", "--wait", "delivered"}, portOf(sim), 6, "Why it was not delivered: UNDELIV err:001. SMS ID: "},
      {"timeout", {"send", "+1", "x", "--wait", "delivered", "--timeout", "500ms"}, portOf(slow), 7, "accepted by the message engine"},
      {"bad arguments", {"send", "+1"}, portOf(sim), 2, ""},
      {"a password is never an argument", {"send", "+1", "x", "--password", "pw"}, portOf(sim), 2, ""},
      {"a bad transport option", {"send", "+1", "x", "--set", "window=0"}, portOf(sim), 2, ""},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.reason);
    Program send(row.args, {row.port});
    EXPECT_EQ(send.Wait(), row.code) << send.Out() << send.Err();
    EXPECT_THAT(send.Out(), HasSubstr(row.said));
  }
  fs::remove(wrong);
}

// An engine that answers every bind with bind_transmitter_resp: a receiver
// bind works all the same, and the user is told once what the engine did.
TEST(CliSend, AnEngineThatAnswersEveryBindAsATransmitter) {
  // The test binds twice, as transmitter and as receiver, and the receiver bind is the one that
  // gets the unfitting answer. Exit code 0 with --wait delivered shows that the receipt still came
  // in.
  PeerProcess sim(simulator({"--bind-answer", "tx"}));
  Program send({"send", "+10000000000", "hello", "--wait", "delivered", "--set", "bind=tx+rx"},
               {portOf(sim)});
  EXPECT_EQ(send.Wait(), 0) << send.Out() << send.Err();
  EXPECT_THAT(send.Out(), HasSubstr("Error 500 (The message engine answered bind_receiver with "
                                    "bind_transmitter_resp: taken as bound, as asked)"));
  EXPECT_THAT(send.Out(), HasSubstr("SMS arrived to the recepient phone"));
}

// The habits of engines met in the field, each as talvo-sms tells it: once,
// as an error to act on, never a line a message.
TEST(CliHabits, EachEngineHabitIsToldInWordsTheUserCanActOn) {
  // clang-format off
  const struct {
    const char* habit;
    std::vector<std::string> engine;
    std::vector<std::string> args;
    int code;
    const char* said;
  } rows[] = {
      {"one id for every message", {"--one-id", "0"},
       {"load", "--to", "+4917012345678", "--messages", "3", "--rate", "100", "--wait-after", "0s"}, 0,
       "answers a message id it had given another message (the latest: 0)"},
      {"receipts with ids no answer gave", {"--foreign-receipt-ids"},
       {"send", "+1", "x", "--wait", "delivered", "--timeout", "3s", "--set", "early_receipt_hold_ms=0"}, 7,
       "receipts matched no message awaiting one"},
      {"receipts only on success", {"--receipts-on-success-only", "--undeliverable", "+4917000000666"},
       {"send", "+4917000000666", "x", "--wait", "delivered", "--timeout", "1s"}, 7,
       "SMS was accepted by the message engine for delivery"},
      {"all of them, and binds answered as a transmitter's", {"--personality", "gsm-core"},
       {"send", "+1", "x", "--wait", "delivered", "--timeout", "3s", "--set", "bind=tx+rx", "--set", "early_receipt_hold_ms=0"}, 7,
       "answered bind_receiver with bind_transmitter_resp"},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.habit);
    PeerProcess sim(simulator(row.engine));
    Program program(row.args, {portOf(sim)});
    EXPECT_EQ(program.Wait(), row.code) << program.Out() << program.Err();
    const std::string told = program.Out() + program.Err();  // load tells errors on stderr
    EXPECT_THAT(told, HasSubstr(row.said));
    int errors = 0;
    for (std::size_t at = 0; (at = told.find("Error 500", at)) != std::string::npos; ++at) {
      ++errors;
    }
    EXPECT_LE(errors, 3) << "a line a habit, not a line a message";
  }
}

// What the transport notes is told too (it was shown nowhere): here, where
// the metrics are served when their port was left to the system.
TEST(CliSend, TheTransportsNotesAreTold) {
  PeerProcess sim(simulator());
  // With port 0 the system chooses, so the number is unknown here and the address is checked up to
  // its colon.
  Program send({"send", "+4917012345678", "x", "--set", "metrics_listen=127.0.0.1:0"},
               {portOf(sim)});
  EXPECT_EQ(send.Wait(), 0) << send.Out() << send.Err();
  EXPECT_THAT(send.Out(), HasSubstr("Note: "));
  EXPECT_THAT(send.Out(), HasSubstr("http://127.0.0.1:"));
}

// The engine's reason for a refusal is told beside the window's words, and
// load counts refusals by it.
TEST(CliSend, TheEnginesReasonForARefusalIsTold) {
  PeerProcess sim(simulator({"--refuse-latin1"}));
  Program send({"send", "+4917012345678", "cr\xC3\xAApe"}, {portOf(sim)});  // Latin-1: refused
  EXPECT_EQ(send.Wait(), 5) << send.Out();
  EXPECT_THAT(send.Out(), HasSubstr("Why it was rejected: ESME_RINVDCS (0x00000104). SMS ID: "));
  EXPECT_THAT(send.Out(), HasSubstr("SMS was rejected."));
  Program load({"load", "--to", "+4917012345678", "--messages", "20", "--text", "cr\xC3\xAApe",
                "--wait-after", "0s"},
               {portOf(sim)});
  EXPECT_EQ(load.Wait(), 0) << load.Err();
  EXPECT_THAT(load.Out(),
              HasSubstr("sent 20 = accepted 0 + refused 20 + unknown 0 + still waiting 0"));
  EXPECT_THAT(load.Out(), HasSubstr("refused: 20 ESME_RINVDCS (0x00000104)"));
}

// Text that is not UTF-8 would go out as U+FFFD: it is refused, naming
// where it stops being UTF-8, from the command line and from a pipe alike.
TEST(CliSend, TextThatIsNotUtf8IsRefusedAndNothingIsSent) {
  PeerProcess sim(simulator({"--stats"}));
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::string input;
  } rows[] = {
      {"an argument in Latin-1", {"send", "+1", "Gr\xFC\xDF"}, ""},
      {"a pipe", {"send", "+1", "-"}, "ok \xC3("},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Program send(row.args, {portOf(sim)}, row.input);
    EXPECT_EQ(send.Wait(), 2);
    EXPECT_THAT(send.Err(), HasSubstr("is not UTF-8 (byte"));
    EXPECT_THAT(send.Err(), HasSubstr("nothing was sent"));
  }
  EXPECT_EQ(submitsSoFar(sim), "0");
}

// --server and --user name the engine and the account; a setting that cannot
// be used stops the command before it connects (exit 1), naming the
// variable or option, instead of connecting with other settings than the
// user's.
TEST(CliSettings, TheEngineIsNamedAndABadSettingStopsBeforeConnecting) {
  PeerProcess sim(simulator({"--stats"}));
  const std::string server = "127.0.0.1:" + std::to_string(sim.Port());
  {
    Program send({"send", "+4917012345678", "x", "--server", server, "--user", "admin"},
                 {"TALVO_SERVER_PORT=1"});
    EXPECT_EQ(send.Wait(), 0) << send.Out() << send.Err();
  }
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::vector<std::string> env;
    const char* said;
  } rows[] = {
      {"a port out of range",
       {"send", "+1", "x", "--server", server},
       {"TALVO_SMPP_OPTIONS=window=0"},
       "TALVO_SMPP_OPTIONS: transport option window must be a whole number from 1 to 1000"},
      {"metrics on every address unasked",
       {"send", "+1", "x", "--server", server, "--set", "metrics_listen=0.0.0.0:0"},
       {},
       "metrics_listen must be a loopback address"},
      {"a bad variable", {"send", "+1", "x"}, {"TALVO_SERVER_PORT=99999"}, "TALVO_SERVER_PORT"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Program send(row.args, row.env);
    EXPECT_EQ(send.Wait(), 1) << send.Out() << send.Err();
    EXPECT_THAT(send.Err(), HasSubstr("the settings cannot be used, so nothing was connected"));
    EXPECT_THAT(send.Err(), HasSubstr(row.said));
  }
  Program bad({"send", "+1", "x", "--server", "nohost"}, {});
  EXPECT_EQ(bad.Wait(), 2);
  EXPECT_EQ(submitsSoFar(sim), "1") << "only the good one";
}

// A receiver listens while a transmitter of the same account sends to the
// echo number: the echo comes to the listener, one JSON object a line. A
// second sender ends before its message's receipt comes: the listener,
// sharing the receipt store, tells that receipt under the sender's SMS id.
TEST(CliListen, JsonLinesUntilCtrlCThenUnbindsAndEndsWell) {
  PeerProcess sim(simulator({"--deliver-ms", "1500"}));
  // The shipped file store (the test run keeps receipts in memory
  // otherwise), in a folder of the test's own, as a user's would be.
  const fs::path state = fs::temp_directory_path() / ("talvo-listen-" + std::to_string(getpid()));
  fs::create_directories(state);
  const std::string ownState = "XDG_STATE_HOME=" + state.string();
  const std::string fileStore = "TALVO_SMPP_OPTIONS=receipt_store=file:receipts.db";
  Program listen({"listen", "--json", "--set", "bind=rx"}, {portOf(sim), ownState, fileStore});
  ASSERT_TRUE(peer::PollUntil([&] {
    return listen.Err().find("Connected to") != std::string::npos;
  })) << listen.Err();
  Program send({"send", "+10000000000", "to \"the\" listener", "--set", "bind=tx"},
               {portOf(sim), ownState, fileStore});
  ASSERT_EQ(send.Wait(), 0) << send.Err();
  Program gone({"send", "+4917012345678", "its receipt comes later"},
               {portOf(sim), ownState, fileStore});
  ASSERT_EQ(gone.Wait(), 0) << gone.Err();
  const std::string goneId = gone.Out().substr(
      gone.Out().find("SMS ID: ") + 8,
      gone.Out().find('\n', gone.Out().find("SMS ID: ")) - gone.Out().find("SMS ID: ") - 8);
  // The message, and the receipts of the sender's message (the listener is
  // the account's receiver).
  EXPECT_TRUE(peer::PollUntil([&] { return listen.Out().find("DELIVRD") != std::string::npos; }))
      << listen.Out();
  listen.Interrupt();
  EXPECT_EQ(listen.Wait(), 0) << listen.Err();
  std::istringstream lines(listen.Out());
  std::vector<nlohmann::json> objects;
  for (std::string line; std::getline(lines, line);) objects.push_back(nlohmann::json::parse(line));
  ASSERT_FALSE(objects.empty());
  const std::regex iso("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{2}:[0-9]{2}:[0-9]{2}[.][0-9]{3}Z");
  bool message = false, delivered = false;
  for (const auto& o : objects) {
    EXPECT_TRUE(std::regex_match(o["at"].get<std::string>(), iso)) << o.dump();
    if (o["type"] == "message") {
      message = true;
      EXPECT_EQ(o["from"], "+10000000000");
      EXPECT_EQ(o["to"], "+10000000001");
      EXPECT_EQ(o["text"], "to \"the\" listener");
      EXPECT_EQ(o["coding"], "SMS:TEXT");
    } else if (o["type"] == "receipt" && o["outcome"] == "delivered") {
      delivered = true;
      EXPECT_EQ(o["sms_id"], goneId);
      EXPECT_EQ(o["status"], "DELIVRD");
    }
  }
  EXPECT_TRUE(message) << listen.Out();
  EXPECT_TRUE(delivered) << listen.Out();
  EXPECT_THAT(listen.Err(), HasSubstr("Disconnected from"));
  fs::remove_all(state);
}

// With no receipts to come (none asked for, or a transmitter bind), load
// counts none as pending and send --wait delivered is refused at once
// rather than waited for until its timeout.
TEST(CliLoad, WithoutReceiptsNoneIsPendingAndNoneIsWaitedFor) {
  PeerProcess sim(simulator());
  const struct {
    const char* why;
    const char* set;
    const char* said;
  } rows[] = {
      {"none asked for", "registered_delivery=none",
       "no receipts are asked for (registered_delivery=none)"},
      {"a transmitter bind", "bind=tx", "a transmitter bind receives no receipts (bind=tx)"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Program load({"load", "--to", "+4917012345678", "--messages", "50", "--wait-after", "0s",
                  "--set", row.set},
                 {portOf(sim)});
    ASSERT_EQ(load.Wait(), 0) << load.Err();
    EXPECT_THAT(load.Out(),
                HasSubstr("sent 50 = accepted 50 + refused 0 + unknown 0 + still waiting 0"));
    EXPECT_THAT(load.Out(),
                HasSubstr(std::string("of the accepted: no receipt is awaited: ") + row.said));
    const auto started = std::chrono::steady_clock::now();
    Program send({"send", "+1", "x", "--wait", "delivered", "--set", row.set}, {portOf(sim)});
    EXPECT_EQ(send.Wait(), 2);
    EXPECT_THAT(send.Err(),
                HasSubstr(std::string("--wait delivered waits for a receipt, but ") + row.said));
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
  }
}

// Three sessions of the account: the report gives what each was handed,
// every message counted once among them, and that the three were bound.
TEST(CliLoad, WithSeveralSessionsTheReportGivesWhatEachWasHanded) {
  PeerProcess sim(simulator({"--max-sessions", "3"}));
  const fs::path json =
      fs::temp_directory_path() / ("talvo-load-sessions-" + std::to_string(getpid()) + ".json");
  // At a pace, so that the other two have bound long before the last.
  Program load({"load", "--messages", "300", "--rate", "300", "--to", "+4917012345678", "--report",
                json.string(), "--set", "sessions=3", "--wait-after", "5s"},
               {portOf(sim)});
  ASSERT_EQ(load.Wait(), 0) << load.Err();
  EXPECT_THAT(load.Out(), HasSubstr("sent 300 = accepted 300 + refused 0"));
  const auto figures = nlohmann::json::parse(slurp(json));
  ASSERT_TRUE(figures["sessions"].is_object()) << figures.dump();
  EXPECT_EQ(figures["sessions"]["bound"], 3);
  const auto& each = figures["sessions"]["messages"];
  ASSERT_EQ(each.size(), 3u);
  std::uint64_t sum = 0;
  for (const auto& n : each) {
    EXPECT_GT(n.get<std::uint64_t>(), 0u) << each.dump();
    sum += n.get<std::uint64_t>();
  }
  EXPECT_EQ(sum, 300u);
  fs::remove(json);
}

// A run whose counts are known: the summary, and the reports read as a
// program (the JSON) and a person (the page) would read them.
TEST(CliLoad, EveryMessageIsAccountedForInTheSummaryAndTheReports) {
  PeerProcess sim(simulator({"--undeliverable", "+4917000000666"}));
  const fs::path json =
      fs::temp_directory_path() / ("talvo-load-" + std::to_string(getpid()) + ".json");
  const fs::path page = fs::path(json).replace_extension(".html");
  Program load({"load", "--messages", "300", "--rate", "1000", "--to", "+4917000000666", "--report",
                json.string(), "--report", page.string(), "--window", "7"},
               {portOf(sim)});
  ASSERT_EQ(load.Wait(), 0) << load.Err();
  const std::string out = load.Out();
  EXPECT_THAT(out, HasSubstr("sent 300 = accepted 300 + refused 0 + unknown 0 + still waiting 0"));
  EXPECT_THAT(out, HasSubstr("of the accepted: delivered 0, undeliverable 300, receipt pending 0"));
  EXPECT_THAT(out, HasSubstr("undeliverable: 300 UNDELIV err:001"));
  EXPECT_THAT(out, HasSubstr(" s  sent ")) << "a line a second when not on a terminal";
  EXPECT_THAT(out, ::testing::ContainsRegex("p50 [0-9.]+ ms")) << "times in ms";

  const auto figures = nlohmann::json::parse(slurp(json));
  EXPECT_EQ(figures["format"], 3);
  EXPECT_EQ(figures["version"], TALVO_VERSION_TEXT);
  EXPECT_EQ(figures["engine"], "127.0.0.1:" + std::to_string(sim.Port()));
  EXPECT_EQ(figures["interrupted"], false);
  EXPECT_THAT(figures["started"].get<std::string>(),
              ::testing::MatchesRegex("[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9:]{8}Z"));
  EXPECT_THAT(figures["settings"].dump(), HasSubstr("window=7"));
  EXPECT_THAT(slurp(json), Not(HasSubstr("UserPassword"))) << "never a secret";
  EXPECT_EQ(figures["sent"], 300);
  EXPECT_EQ(figures["accepted"], 300);
  EXPECT_EQ(figures["undeliverable"], 300);
  EXPECT_EQ(figures["undeliverable_by_reason"]["UNDELIV err:001"], 300);
  EXPECT_EQ(figures["offered_per_s"], 1000);
  EXPECT_EQ(figures["interval_s"], 0.1) << "a short run: rows of a tenth of a second";
  std::uint64_t sent = 0, accepted = 0;
  double length = 0;
  for (const auto& row : figures["series"]) {
    sent += row["sent"].get<std::uint64_t>();
    accepted += row["accepted"].get<std::uint64_t>();
    length += row["length_s"].get<double>();
    EXPECT_NEAR(row["accepted_per_s"].get<double>(),
                row["accepted"].get<double>() / row["length_s"].get<double>(), 0.5)
        << "a rate over the row's real length";
    if (row["accepted"] == 0) {
      EXPECT_TRUE(row["accepted_p50_ms"].is_null()) << "a gap, not 0";
    }
  }
  EXPECT_EQ(sent, 300u);
  EXPECT_EQ(accepted, 300u);
  EXPECT_NEAR(length, figures["seconds"].get<double>(), 0.01) << "the rows cover the run";
  EXPECT_NEAR(figures["series"].back()["end_s"].get<double>(), figures["seconds"].get<double>(),
              0.01);

  const std::string html = slurp(page);
  EXPECT_THAT(html, HasSubstr("<th>sent</th><td>300</td>"));
  EXPECT_THAT(html, HasSubstr("<th>undeliverable</th><td>300</td>"));
  EXPECT_THAT(html, HasSubstr("<th>UNDELIV err:001</th><td>300</td>")) << "by status";
  EXPECT_THAT(html, HasSubstr("<th>offered</th><td>1000/s</td>"));
  EXPECT_THAT(html, HasSubstr("Latency distribution"));
  EXPECT_THAT(html,
              ::testing::ContainsRegex("p50 / p99 / p99.9</th><td>[0-9.]+ / [0-9.]+ / [0-9.]+ ms"));
  EXPECT_THAT(html, Not(HasSubstr(" µs"))) << "times in ms";
  EXPECT_THAT(html, Not(HasSubstr("<script"))) << "self-contained: nothing fetched, no script";
  EXPECT_THAT(html, Not(HasSubstr("http")));
  fs::remove(json);
  fs::remove(page);
}

// A report that cannot be written is found out before the run, not after.
TEST(CliLoad, AReportPathThatCannotBeWrittenStopsTheRunBeforeItStarts) {
  PeerProcess sim(simulator());
  Program load({"load", "--to", "+4917012345678", "--messages", "5", "--report",
                "/nonexistent/folder/run.json"},
               {portOf(sim)});
  EXPECT_EQ(load.Wait(), 1) << "a report that cannot be written, as the exit codes say";
  EXPECT_THAT(load.Err(), HasSubstr("cannot write /nonexistent/folder/run.json"));
  EXPECT_THAT(load.Out(), Not(HasSubstr("sent"))) << "nothing was sent";
}

// The conventions people type without thinking: --version, -h, --opt=value,
// and "-" for standard input in inspect as in send.
TEST(CliConventions, VersionShortHelpOptEqualsValueAndStandardInput) {
  PeerProcess sim(simulator());
  const std::string server = "127.0.0.1:" + std::to_string(sim.Port());
  // The inspect row expects 4 units for 5 bytes and a line break: the accented letter takes two
  // bytes in UTF-8 but counts as one unit, and the final line break is not counted.
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::string input;
    int code;
    const char* said;
  } rows[] = {
      {"--version", {"--version"}, "", 0, "talvo-sms 0."},
      {"-h", {"send", "-h"}, "", 0, "usage: talvo-sms send"},
      {"--opt=value",
       {"send", "+4917012345678", "x", "--wait=accepted", "--server=" + server},
       "",
       0,
       "SMS was accepted"},
      {"a flag given a value", {"listen", "--json=yes"}, "", 2, ""},
      {"inspect -", {"inspect", "-", "--json"}, "Caf\xC3\xA9\n", 0, "\"units\":4"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // No environment entry is passed, so the row that sends has to name the simulator by its
    // --server option.
    Program run(row.args, {}, row.input);
    EXPECT_EQ(run.Wait(), row.code) << run.Out() << run.Err();
    EXPECT_THAT(run.Out(), HasSubstr(row.said));
  }
}

// Every option a command's usage names is in the man page, so that the page
// cannot fall behind the program.
TEST(CliConventions, EveryOptionOfTheUsageIsInTheManPage) {
  const std::string page = slurp(fs::path(TALVO_MAN_DIR) / "talvo-sms.1");
  const std::regex option("--([a-z][a-z-]*)");
  for (const char* command : {"send", "listen", "load", "inspect", "replay", "probe"}) {
    SCOPED_TRACE(command);
    Program help({command, "--help"}, {});
    ASSERT_EQ(help.Wait(), 0);
    // The usage ends at the first blank line, and options mentioned after it are not checked.
    // Without a blank line find gives npos and the whole help text is kept.
    const std::string usage = help.Out().substr(0, help.Out().find("\n\n"));
    // The iterator refers to the string and the pattern without copying them, so both must be
    // named objects that outlive the loop.
    for (std::sregex_iterator m(usage.begin(), usage.end(), option), end; m != end; ++m) {
      // The page writes each '-' as "\-".
      std::string escaped;
      // An option such as --wait-after has to be searched for as \-\-wait\-after.
      for (const char c : m->str()) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
      EXPECT_THAT(page, HasSubstr(escaped)) << m->str() << " is not in the man page";
    }
  }
}

// What probe learns of each engine habit the simulator has, as the
// settings block it writes (and what that block must not say). The rows run
// a few side by side, each with an engine of its own.
TEST(CliProbe, EachEngineGetsTheSettingsThatFitIt) {
  // clang-format off
  const struct {
    const char* engine;
    std::vector<std::string> flags;
    std::vector<std::string> said;      // lines of the settings block, or findings
    std::vector<std::string> notSaid;
    std::vector<std::string> probe = {};  // more of probe's options
    int maxRateAtMost = 0;                // the max_rate said must not be above it
  } rows[] = {
      // Its ids 1 to 9 read the same in hex and in decimal.
      {"plain, echo carrying the text", {"--echo-as-text"},
       {"bind = trx\n", "receipt_ids = learn\n", "split_receipts = per_part\n", "latin1 = on\n",
        "long_messages = udh8\n", "default_alphabet = gsm7\n", "enquire_link_ms = 30000\n",
        "intermediate receipts (ENROUTE) come when asked for",
        "concatenation header: came back joined", "sar TLVs: came back in 2 messages that do not say",
        "message_payload: came back whole, in one message of 178 characters",
        "what data_coding 1 means: nothing came with data_coding 1",
        "data_sm: none came", "query_sm is answered with the message's state",
        "receipt_query_after_ms = 600000\n"},
       {"max_rate", "data_coding_1", "as data_sm"}},
      // Taken is not joined: the sar parts come back apart, the payload oversize.
      {"no concatenation header taken", {"--refuse-udh"},
       {"8-bit concatenation header: refused, ESME_RINVESMCLASS",
        "no way of sending long texts that the engine takes was seen to arrive joined"},
       {"long_messages = "}},
      {"a number that sends nothing back", {},
       {"long_messages = udh8\n", "whether long texts arrive joined: none came back"},
       {"came back joined"}, {"--to", "+4917012345678"}},
      {"ids that tell hex from decimal", {"--first-id", "100000000"},
       {"receipt_ids = as_given\n", "answers give hex, upper case, 7 characters"}, {}},
      {"small ids, decimal receipts", {"--receipt-id-format", "dec"},
       {"receipt_ids = learn\n", "that named an answer's id tells hex from decimal"},
       {"receipt_ids = as_given", "receipt_ids = other_base"}},
      {"text in place of ids", {"--one-id", "msg_id_not_implemented"},
       {"answers give text that is no number in hex or decimal ('msg_id_not_implemented')",
        "the engine gives one id to several messages"},
       {"answers give hex", "receipt_ids = as_given"}},
      {"data_coding 0 is Latin-1", {"--echo-as-text", "--data-coding-0", "latin1"},
       {"default_alphabet = latin1\n"}, {}},
      {"data_coding 0 is ASCII", {"--echo-as-text", "--data-coding-0", "ascii"},
       {"default_alphabet = ascii\n"}, {}},
      {"an echo that says nothing of data_coding 0", {},
       {"what data_coding 0 means: the text came back as it went"}, {"default_alphabet"}},
      {"decimal receipts, one a split message", {"--personality", "decimal-receipts", "--split-receipts", "one"},
       {"receipt_ids = other_base\n", "split_receipts = one\n", "they say what they say in the text only"}, {}},
      {"text-only receipts", {"--personality", "text-only"},
       {"they say what they say in the text only", "receipt_ids = as_given\n"}, {}},
      {"strict", {"--personality", "strict"},
       {"latin1 = off\n", "answers give UUIDs", "they say what they say in the TLVs only"}, {}},
      {"no transceiver binds", {"--bind-modes", "tx,rx"},
       {"bind = tx+rx\n", "trx: refused, ESME_RBINDFAIL"}, {}},
      // Each bind tried while the last connection is still closing, and
      // the links after them, are had by trying again.
      {"one connection at a time", {"--one-connection"},
       {"bind = trx\n", "split_receipts = per_part\n", "long_messages = udh8\n"}, {"not tried"}},
      {"one connection at a time, no transceiver", {"--one-connection", "--bind-modes", "tx,rx"},
       {"bind = tx\n", "a receiver beside the transmitter: no connection", "latin1 = on\n"},
       {"bind = tx+rx"}},
      {"throttling at 3 a second", {"--max-rate", "3"},
       {"throttling started while holding", "max_rate = "}, {}, {"--messages", "60"}, 3},
      {"throttling above 20 a second, counted over the last second", {"--max-rate", "20", "--max-rate-window"},
       {"throttling started while holding", "held for a second", "max_rate = "}, {},
       {"--messages", "150", "--max-rate", "100"}, 20},
      {"throttling above 20 a second, a second's worth let through at once", {"--max-rate", "20"},
       {"throttling started while holding", "held for a second", "max_rate = "}, {},
       {"--messages", "200", "--max-rate", "100"}, 20},
      {"no throttling before the messages run out", {"--max-rate", "1000"},
       {"where throttling starts: no throttling answer up to 4 messages a second, held for a second; "
        "8 a second needs 8 messages, only 7 left"}, {"max_rate"}},
      {"a GSM core network's SMSC", {"--personality", "gsm-core"},
       {"answered with bind_transmitter_resp", "the engine gives one id to several messages",
        "named ids that no answer gave", "default_alphabet = gsm7\n", "split_receipts = per_part\n",
        "query_sm is answered, but without the message's state"},
       {"receipt_ids", "receipt_query_after_ms"}},
      // Its receipts name ids no answer gave: they are counted as they came.
      {"a GSM core network's SMSC, one receipt a split message", {"--personality", "gsm-core", "--split-receipts", "one"},
       {"a split message gets one receipt (counted: 7 final receipts for 7 messages in 9 parts",
        "split_receipts = one\n"},
       {"none came for the split message"}},
      // An echo in GSM codes with data_coding 1: its '@' is 0x00.
      {"data_coding 1 in GSM codes", {"--echo-as-text", "--data-coding-1", "gsm7"},
       {"data_coding_1 = gsm7\n", "data_coding 1 is GSM 7-bit here"}, {"data_coding_1 = ascii"}},
      {"receipts in UCS-2, their text only", {"--receipt-coding", "ucs2", "--receipt-format", "text"},
       {"they say what they say in the text only", "split_receipts = per_part\n"},
       {"none came for the split message"}},
      {"incoming messages and receipts as data_sm", {"--data-sm", "all"},
       {"came as data_sm, the text in message_payload",
        "# the engine delivers incoming messages and receipts as data_sm", "split_receipts = per_part\n",
        "long_messages = udh8\n"},
       {"data_sm: none came"}},
      {"alerts", {"--scenario", TALVO_SCENARIOS_DIR "/alerts.json"},
       {"alert_notification comes (2 came)", "# the engine sends alert_notification"},
       {"whether alert_notification comes"}},
      {"query_sm records forgotten at once", {"--query-records", "0"},
       {"query_sm is answered, but without the message's state: the query for 1 was refused, ESME_RQUERYFAIL"},
       {"receipt_query_after_ms"}},
      {"query_sm not served", {"--no-query-sm"},
       {"query_sm is not served: the query for 1 was answered generic_nack, ESME_RINVCMDID"},
       {"receipt_query_after_ms"}},
  };
  // clang-format on
  struct Run {
    std::unique_ptr<PeerProcess> Sim;
    std::unique_ptr<Program> Probe;
    std::string Budget, To;
  };
  const auto startRow = [](const auto& row) {
    Run run;
    run.Sim = std::make_unique<PeerProcess>(simulator(row.flags));
    std::vector<std::string> args{"probe"};
    if (std::find(row.probe.begin(), row.probe.end(), "--to") == row.probe.end()) {
      args.insert(args.end(), {"--to", "+10000000000"});
    }
    args.insert(args.end(), row.probe.begin(), row.probe.end());
    const auto messages = std::find(row.probe.begin(), row.probe.end(), "--messages");
    run.Budget = messages == row.probe.end() ? "20" : *(messages + 1);
    run.To = *(std::find(args.begin(), args.end(), "--to") + 1);
    run.Probe = std::make_unique<Program>(args, std::vector{portOf(*run.Sim)});
    return run;
  };
  // A few at a time: the pace rows time what they send, and tests beside
  // this one time theirs.
  constexpr std::size_t kSideBySide = 4;
  const std::size_t count = std::size(rows);
  std::vector<Run> runs(count);
  std::size_t started = 0;
  for (std::size_t i = 0; i < count; ++i) {
    for (; started < std::min(count, i + kSideBySide); ++started) {
      runs[started] = startRow(rows[started]);
    }
    const auto& row = rows[i];
    Program& probe = *runs[i].Probe;
    SCOPED_TRACE(row.engine);
    const int code = probe.Wait();
    EXPECT_EQ(code, 0) << probe.Out() << probe.Err();
    const std::string out = probe.Out();
    const std::string told =
        "it will send at most " + runs[i].Budget + " messages, all to " + runs[i].To;
    runs[i] = Run();          // its engine ends too
    if (code != 0) continue;  // the other rows are still told
    EXPECT_THAT(out, HasSubstr(told));
    for (const auto& s : row.said) EXPECT_THAT(out, HasSubstr(s));
    for (const auto& s : row.notSaid) EXPECT_THAT(out, Not(HasSubstr(s)));
    if (row.maxRateAtMost) {
      std::smatch m;
      EXPECT_TRUE(std::regex_search(out, m, std::regex("\nmax_rate = ([0-9]+)\n"))) << out;
      if (!m.empty()) {
        EXPECT_LE(std::stoi(m[1]), row.maxRateAtMost) << out;
      }
    }
  }
}

// A third-party SMPP server (the node package): the probe speaks to it too.
TEST(CliProbe, AThirdPartyServerIsProbedToo) {
  PeerProcess smsc(peer::NodePeer("smsc_peer.js"));
  const fs::path report =
      fs::temp_directory_path() / ("talvo-probe-" + std::to_string(getpid()) + ".json");
  Program probe({"probe", "--to", "+4917012345678", "--messages", "5", "--report", report.string()},
                {"TALVO_SERVER_PORT=" + std::to_string(smsc.Port())});
  ASSERT_EQ(probe.Wait(), 0) << probe.Out() << probe.Err();
  EXPECT_THAT(probe.Out(), HasSubstr("bind = trx\n"));
  const auto json = nlohmann::json::parse(slurp(report));
  EXPECT_LE(json["messages_sent"].get<int>(), 5) << "never more than --messages";
  EXPECT_EQ(json["settings"]["bind"], "trx");
  EXPECT_FALSE(json["findings"].empty());
  EXPECT_EQ(fs::status(report).permissions(), fs::perms::owner_read | fs::perms::owner_write)
      << "its owner's alone: it names the account and the number";
  fs::remove(report);
  const fs::path page = fs::path(report).replace_extension(".html");
  Program again({"probe", "--to", "+4917012345678", "--messages", "1", "--report", page.string()},
                {"TALVO_SERVER_PORT=" + std::to_string(smsc.Port())});
  ASSERT_EQ(again.Wait(), 0) << again.Err();
  const std::string html = slurp(page);
  EXPECT_THAT(html, HasSubstr("<h2>Settings that fit</h2><pre>[transport]"));
  EXPECT_THAT(html, Not(HasSubstr("<script")));
  fs::remove(page);
}

// An engine that refuses every bind, and a probe interrupted midway.
TEST(CliProbe, RefusedEverywhereAndInterrupted) {
  PeerProcess sim(simulator({"--account", "someone:else"}));
  Program refused({"probe", "--to", "+1"}, {portOf(sim)});
  EXPECT_EQ(refused.Wait(), 3) << refused.Out() << refused.Err();
  EXPECT_THAT(refused.Out(), HasSubstr("trx: refused, ESME_RINVPASWD"));

  // Answers come 2 s late, so that the probe is midway for a while; binds
  // are answered at once. Interrupted once a bind was made (the simulator
  // counts it), so that there is something learnt to tell.
  PeerProcess slow(simulator({"--response-delay", "2000..2000", "--stats"}));
  Program interrupted({"probe", "--to", "+1"}, {portOf(slow)});
  ASSERT_TRUE(peer::PollUntil([&] {
    const auto stats = slow.Events("stats");
    return !stats.empty() && stats.back()["binds"] != "0";
  })) << interrupted.Out();
  interrupted.Interrupt();
  EXPECT_EQ(interrupted.Wait(), 130) << interrupted.Out() << interrupted.Err();
  EXPECT_THAT(interrupted.Out(), HasSubstr("interrupted: what was learnt so far"));
  EXPECT_THAT(interrupted.Out(), HasSubstr("binds\n"));
}

// The simulator's page lists every option its --help does, and each page
// has the sections people look for.
TEST(ManPages, TheSimulatorsPageHasEveryOptionAndEveryPageItsSections) {
  const std::string page = slurp(fs::path(TALVO_MAN_DIR) / "smsc-sim.1");
  std::string help;
  {
    FILE* out = popen((std::string(TALVO_SIM_PATH) + " --help").c_str(), "r");
    ASSERT_NE(out, nullptr);
    char chunk[4096];
    // fread returns 0 at the end of the output. The chunk has no terminating null, so the length
    // goes along to append.
    for (std::size_t n; (n = fread(chunk, 1, sizeof chunk, out)) > 0;) help.append(chunk, n);
    // pclose waits for the simulator and returns its wait status, which is 0 just when it exited
    // with code 0.
    ASSERT_EQ(pclose(out), 0);
  }
  // Digits are allowed here, unlike in the pattern for talvo-sms: without them --data-coding-0
  // would be cut to --data-coding- and its last character would go unchecked.
  const std::regex option("--([a-z0-9][a-z0-9-]*)");
  for (std::sregex_iterator m(help.begin(), help.end(), option), end; m != end; ++m) {
    std::string escaped;
    for (const char c : m->str()) escaped += c == '-' ? std::string("\\-") : std::string(1, c);
    EXPECT_THAT(page, HasSubstr(escaped)) << m->str() << " is not in smsc-sim.1";
  }
  for (const char* name : {"talvo-sms.1", "smsc-sim.1", "talvo-demo.1"}) {
    const std::string text = slurp(fs::path(TALVO_MAN_DIR) / name);
    for (const char* section : {".SH OPTIONS", ".SH ENVIRONMENT", ".SH FILES", ".SH EXIT STATUS"}) {
      EXPECT_THAT(text, HasSubstr(section)) << name;
    }
  }
}

// Line breaks: inspect shows what send sends; both say once when they are
// removed (as from every text sent in 8 bits), and --keep-line-breaks sends
// such a text as UCS-2, where they stay.
TEST(CliLineBreaks, InspectShowsWhatSendSendsAndBothSaySo) {
  PeerProcess sim(simulator());
  const char* kNote = "line breaks were removed";
  // clang-format off
  const struct {
    // The same input, a line break between a and b, goes to all rows. Removed, it leaves the
    // octets 61 62; kept, the text goes as UCS-2 with two octets a character, 0061 000A 0062.
    std::vector<std::string> args;
    std::string out;
    bool told;
  } rows[] = {
      {{"inspect", "-", "--json"},                       "\"octets\":\"6162\"",          true},
      {{"inspect", "-", "--json", "--keep-line-breaks"}, "\"octets\":\"0061000A0062\"",  false},
      {{"inspect", "-", "--json", "--keep-line-breaks", "--set", "default_alphabet=latin1"}, "\"data_coding\":8", false},
      {{"send", "+1", "-"},                              "SMS was accepted",              true},
      {{"send", "+1", "-", "--keep-line-breaks"},        "SMS was accepted",              false},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(::testing::PrintToString(row.args));
    Program program(row.args, {portOf(sim)}, "a\nb");
    EXPECT_EQ(program.Wait(), 0) << program.Err();
    EXPECT_THAT(program.Out(), HasSubstr(row.out));
    if (row.told) {
      // The notice belongs on standard error, which leaves the JSON on standard output readable
      // for a program.
      EXPECT_THAT(program.Err(), HasSubstr(kNote));
    } else {
      EXPECT_THAT(program.Err(), Not(HasSubstr(kNote)));
    }
  }
}

// The long texts sit right at the limits of a message. 152 letters, a brace and 7 more letters are
// 152 + 2 + 7 = 161 units, as the brace needs an escape, so they no longer fit into 160. A part
// with the short header holds 153 units; after 152 letters just the escape would fit, so part 1
// stops at 152 and the brace moves on whole. 161 plain letters are likewise one too many for a
// single message.
TEST(CliInspect, ShowsTheCodingItsReasonThePartsAndTheirOctets) {
  // clang-format off
  const struct {
    std::vector<std::string> args;
    std::string said;
  } rows[] = {
      {{"inspect", "Hi @"},
       "{\"data_coding\":0,\"coding\":\"GSM 7-bit (data_coding 0)\",\"why\":\"every character has a code in it\",\"parts\":[{\"header\":\"\",\"octets\":\"48692000\",\"units\":4}],\"left_in_last_part\":156,\"notes\":[]}"},
      {{"inspect", "d\xC3\xA2t"},
       "\"data_coding\":3,\"coding\":\"Latin-1 (data_coding 3)\",\"why\":\"'\xC3\xA2' (U+00E2, character 2) has no code in the default alphabet\""},
      {{"inspect", "d\xC3\xA2t", "--set", "latin1=off"},
       "\"why\":\"'\xC3\xA2' (U+00E2, character 2) needs Latin-1, which latin1=off refuses\""},
      {{"inspect", "@", "--set", "default_alphabet=latin1"},
       "\"octets\":\"40\""},
      {{"inspect", std::string(152, 'a') + "{bbbbbbb", "--set", "long_messages=udh8"},
       "\"header\":\"050003010201\""},
      {{"inspect", std::string(152, 'a') + "{bbbbbbb"},
       "\"notes\":[\"part 1 ends one short so as not to cut a GSM escape from its character\"]"},
      {{"inspect", std::string(161, 'a'), "--set", "long_messages=udh16"},
       "\"header\":\"06080400010201\""},
  };
  // clang-format on
  for (const auto& row : rows) {
    SCOPED_TRACE(row.said);
    auto args = row.args;
    // Added here once, so that the rows show just what differs between them.
    args.push_back("--json");
    Program inspect(args);
    ASSERT_EQ(inspect.Wait(), 0) << inspect.Err();
    EXPECT_THAT(inspect.Out(), HasSubstr(row.said));
  }
}

// A conversation recorded on one engine, replayed on another: the same
// engine answers the same (ids, times and sequence numbers aside); one that
// refuses Latin-1 is caught, whichever side recorded the trace.
// What is no trace is refused at once, whatever it is: a device that never
// ends, or a file of other lines.
TEST(CliReplay, WhatIsNoTraceIsRefusedAtOnce) {
  const fs::path lines = fs::temp_directory_path() / ("talvo-notrace-" + std::to_string(getpid()));
  {
    std::ofstream out(lines);
    // Far more lines than the 100 the message speaks of, so reading on to the end would be wasted
    // work.
    for (int i = 0; i < 100000; ++i) out << "a line of something else " << i << "\n";
  }
  const struct {
    const char* why;
    std::string path;
    const char* said;
  } rows[] = {
      {"a device", "/dev/zero", "/dev/zero is not a trace file (not a regular file)"},
      {"other lines", lines.string(),
       "is not a trace: none of its first 100 lines is a trace line"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    // Exit code 2, and not the 4 for a failed connection, shows that the file is judged before the
    // address is tried.
    Program replay({"replay", row.path, "--to", "127.0.0.1:9"}, {});
    EXPECT_EQ(replay.Wait(), 2);
    EXPECT_THAT(replay.Err(), HasSubstr(row.said));
  }
  fs::remove(lines);
}

TEST(CliReplay, TheSameEngineMatchesAndAnotherPersonalityIsCaught) {
  const fs::path dir = fs::temp_directory_path() / ("talvo-replay-" + std::to_string(getpid()));
  fs::create_directories(dir);
  // One conversation written down from both ends, by the simulator and by the client, so that
  // replay is tried on either kind of trace.
  const std::string engineSide = dir / "engine.trace", clientSide = dir / "client.trace";
  {
    PeerProcess recorded(simulator({"--record", engineSide}));
    // The literal is broken after \x87 because a hex escape takes in all hex digits that follow,
    // and the letter a is one. The û is missing from the GSM alphabet, so the text goes out as
    // Latin-1, which the strict engine below refuses. Waiting for delivery brings the receipt into
    // the traces.
    Program send({"send", "+4917012345678",
                  "\xC3\x87"
                  "a co\xC3\xBB"
                  "te",
                  "--wait", "delivered", "--set", "trace=" + clientSide},
                 {portOf(recorded)});
    ASSERT_EQ(send.Wait(), 0) << send.Err();
  }
  // Both engines start after the recording has ended, so neither has seen the original message;
  // what they answer comes from the replay.
  PeerProcess same(simulator()), strict(simulator({"--refuse-latin1"}));
  const auto to = [](const PeerProcess& sim) { return "127.0.0.1:" + std::to_string(sim.Port()); };
  for (const std::string& trace : {engineSide, clientSide}) {
    SCOPED_TRACE(trace);
    Program matching({"replay", trace, "--to", to(same)});
    EXPECT_EQ(matching.Wait(), 0) << matching.Out() << matching.Err();
    EXPECT_THAT(matching.Out(), HasSubstr("replay: 3 requests; the answers match"));

    // The refused message gets no receipt, so the replay would wait for the recorded one; the
    // timeout keeps that to a second.
    Program differing({"replay", trace, "--to", to(strict), "--timeout", "1s"});
    // 8 is the code for answers that differ, apart from 2 for bad arguments or an unreadable trace
    // and 4 for no connection.
    EXPECT_EQ(differing.Wait(), 8) << differing.Err();
    // Which field differs, recorded then now; not two whole PDUs.
    EXPECT_THAT(differing.Out(),
                HasSubstr("submit_sm: the answer differs\n"
                          "  status: ESME_ROK (0x00000000) → ESME_RINVDCS (0x00000104)\n"));
    EXPECT_THAT(differing.Out(), HasSubstr("stat:DELIVRD")) << "the receipt that never came";
  }

  Program noTo({"replay", engineSide});
  EXPECT_EQ(noTo.Wait(), 2);
  EXPECT_THAT(noTo.Err(), HasSubstr("--to takes HOST:PORT"));
  Program noTrace({"replay", (dir / "missing").string(), "--to", to(same)});
  EXPECT_EQ(noTrace.Wait(), 2);
  EXPECT_THAT(noTrace.Err(), HasSubstr("cannot read"));
  Program nobody({"replay", engineSide, "--to", "127.0.0.1:1"});
  EXPECT_EQ(nobody.Wait(), 4);
  fs::remove_all(dir);
}

TEST(CliHelp, EverySubCommandHasHelpWithAnExample) {
  for (const char* command : {"send", "listen", "load", "inspect", "replay", "probe"}) {
    SCOPED_TRACE(command);
    // No simulator is started and no port is given: help has to work without an engine.
    Program help({command, "--help"});
    EXPECT_EQ(help.Wait(), 0);
    EXPECT_THAT(help.Out(), HasSubstr(std::string("usage: talvo-sms ") + command));
    EXPECT_THAT(help.Out(), HasSubstr("example: talvo-sms " + std::string(command)));
  }
}

// The engine holds its answers. Ctrl-C (or a dropped link) before they
// come: the message may well be with the engine, so it is told as of
// unknown outcome, with an exit code of its own, and not as refused.
TEST(CliOutcomes, AnAnswerThatNeverCameIsAnUnknownOutcomeNotARefusal) {
  const struct {
    const char* why;
    bool interrupt;  // else the engine drops the link
  } rows[] = {{"Ctrl-C before the answer", true}, {"the link dropped before the answer", false}};
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    PeerProcess sim(simulator({"--response-delay", "30000..30000"}));
    Program send(
        {"send", "+4917012345678", "held", "--wait", "accepted", "--set", "reconnect_min_ms=60000"},
        {portOf(sim)});
    for (int i = 0; i < 1000 && send.Out().find("SMS was created") == std::string::npos; ++i) {
      usleep(10'000);
    }
    ASSERT_THAT(send.Out(), HasSubstr("SMS was created"));
    if (row.interrupt) {
      send.Interrupt();
    } else {
      ASSERT_EQ(kill(sim.Pid(), SIGUSR1), 0);
    }
    EXPECT_EQ(send.Wait(), 9) << send.Out() << send.Err();
    EXPECT_THAT(send.Out(), HasSubstr("is unknown"));
    EXPECT_THAT(send.Out(), HasSubstr("it was not sent again, and may have been delivered"));
    EXPECT_THAT(send.Out(), Not(HasSubstr("rejected")));
  }
}

// Ctrl-C with a window of answers outstanding: the summary and the report
// add up, counted after the disconnect, and what the engine took is
// accepted or unknown, never refused.
TEST(CliOutcomes, LoadInterruptedWithAnswersOutstandingAddsUp) {
  PeerProcess sim(simulator({"--response-delay", "1000..1000", "--stats"}));
  const fs::path json =
      fs::temp_directory_path() / ("talvo-load-stop-" + std::to_string(getpid()) + ".json");
  Program load({"load", "--messages", "100000", "--window", "50", "--to", "+4917012345678",
                "--report", json.string()},
               {portOf(sim)});
  // A line a second: the first comes with the window full.
  for (int i = 0; i < 1000 && load.Out().find(" s  sent ") == std::string::npos; ++i) {
    usleep(10'000);
  }
  ASSERT_THAT(load.Out(), HasSubstr(" s  sent "));
  load.Interrupt();
  EXPECT_EQ(load.Wait(), 130) << load.Err();
  const std::string out = load.Out();
  std::smatch m;
  std::regex_search(out, m,
                    std::regex("sent ([0-9]+) = accepted ([0-9]+) \\+ refused ([0-9]+) \\+ "
                               "unknown ([0-9]+) \\+ still waiting ([0-9]+)"));
  ASSERT_EQ(m.size(), 6u) << load.Out();
  const auto n = [&](int i) { return std::stoull(m[i].str()); };
  EXPECT_EQ(n(1), n(2) + n(3) + n(4) + n(5)) << load.Out();
  EXPECT_EQ(n(5), 0u) << "nothing is left waiting once the link is gone";
  EXPECT_GT(n(2) + n(4), 0u) << load.Out();
  const auto figures = nlohmann::json::parse(slurp(json));
  EXPECT_EQ(figures["interrupted"], true);
  EXPECT_EQ(figures["sent"], n(1));
  EXPECT_EQ(figures["accepted"], n(2));
  EXPECT_EQ(figures["refused"], n(3));
  EXPECT_EQ(figures["unknown"], n(4));
  EXPECT_EQ(figures["still_waiting"], n(5));
  // What was refused never reached the engine: the simulator took exactly
  // the accepted and the unknown.
  std::size_t took = 0;
  for (int i = 0; i < 300; ++i) {
    const auto stats = sim.Events("stats");
    if (!stats.empty()) took = std::stoull(stats.back()["submits"]);
    if (took == n(2) + n(4)) break;
    usleep(10'000);
  }
  EXPECT_EQ(took, n(2) + n(4));
  for (const auto& [reason, count] : figures["refused_by_reason"].items()) {
    EXPECT_THAT(reason, HasSubstr("before it was sent")) << count;
  }
  fs::remove(json);
}

// An engine that gives every message the same id: no receipt can name one
// of them, so none is awaited, and load counts them apart rather than as
// pending, and does not wait for them.
TEST(CliOutcomes, MessagesThatCanAwaitNoReceiptAreNotPending) {
  PeerProcess sim(simulator({"--one-id", "SAME"}));
  const fs::path json =
      fs::temp_directory_path() / ("talvo-load-noreceipt-" + std::to_string(getpid()) + ".json");
  Program load({"load", "--messages", "20", "--to", "+4917012345678", "--wait-after", "600s",
                "--report", json.string()},
               {portOf(sim)});
  ASSERT_EQ(load.Wait(), 0) << load.Err() << "\n(it must not wait for receipts none can bring)";
  EXPECT_THAT(load.Out(), HasSubstr("sent 20 = accepted 20 + refused 0 + unknown 0"));
  EXPECT_THAT(load.Out(), HasSubstr("receipt pending 0, no receipt to await 20"));
  const auto figures = nlohmann::json::parse(slurp(json));
  EXPECT_EQ(figures["receipt_pending"], 0);
  EXPECT_EQ(figures["no_receipt_to_await"], 20);
  fs::remove(json);
}

// Accepted, then the engine is gone: waiting for its receipt ends saying
// the link is down, with the code for no connection, not as a timeout.
TEST(CliOutcomes, WaitingForAReceiptWithTheLinkGoneSaysSo) {
  PeerProcess sim(simulator({"--deliver-ms", "600000"}));
  Program send({"send", "+4917012345678", "x", "--wait", "delivered", "--timeout", "3s", "--set",
                "reconnect_min_ms=60000"},
               {portOf(sim)});
  for (int i = 0; i < 1000 && send.Out().find("accepted") == std::string::npos; ++i) {
    usleep(10'000);
  }
  ASSERT_THAT(send.Out(), HasSubstr("accepted"));
  ASSERT_EQ(kill(sim.Pid(), SIGUSR1), 0);  // the link drops; no reconnect before the timeout
  EXPECT_EQ(send.Wait(), 4) << send.Out() << send.Err();
  EXPECT_THAT(send.Err(), HasSubstr("the link to the message engine is down"));
}

}  // namespace
