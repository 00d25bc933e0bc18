// One settings file, TALVO_SMPP_OPTIONS and --set, read alike by every
// program that reads them: inspect, send (its check and the library behind
// the component) and load's report. Each later source wins option by option;
// a bad line of the file is ignored by what only shows, and stops what
// connects.

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <nlohmann/json.hpp>

#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/peer_process.h"

namespace {

using peer::PeerProcess;
using ::testing::HasSubstr;
using ::testing::Not;

namespace fs = std::filesystem;

std::string slurp(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream s;
  s << file.rdbuf();
  return s.str();
}

// One run of talvo-sms with these variables set, its output kept in files.
class Program {
 public:
  Program(std::vector<std::string> args, std::vector<std::string> env)
      : m_dir(fs::temp_directory_path() / ("talvo-cli-settings-" + std::to_string(::getpid()) +
                                           "-" + std::to_string(++s_runs))) {
    fs::create_directories(m_dir);
    args.insert(args.begin(), TALVO_CLI_PATH);
    m_pid = fork();
    if (m_pid == 0) {
      for (auto& e : env) putenv(e.data());
      const int in = open("/dev/null", O_RDONLY);
      const int out = open((m_dir / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      const int err = open((m_dir / "err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      dup2(in, 0);
      dup2(out, 1);
      dup2(err, 2);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execv(argv[0], argv.data());
      _exit(127);
    }
  }
  ~Program() {
    if (m_pid > 0 && !m_status) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
    fs::remove_all(m_dir);
  }
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // The exit code, or -1 when it did not end in a minute.
  int Wait() {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!m_status) {
      int status = 0;
      if (waitpid(m_pid, &status, WNOHANG) == m_pid) {
        m_status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
      } else if (std::chrono::steady_clock::now() > deadline) {
        return -1;
      } else {
        usleep(10'000);
      }
    }
    return *m_status;
  }
  std::string Out() const { return slurp(m_dir / "out"); }
  std::string Err() const { return slurp(m_dir / "err"); }

 private:
  static inline int s_runs = 0;
  fs::path m_dir;
  pid_t m_pid = -1;
  std::optional<int> m_status;
};

// A settings file of the test's own, with a [transport] section, in a
// folder where the traces its options name go.
class SettingsSources : public ::testing::Test {
 protected:
  SettingsSources()
      : m_dir(fs::temp_directory_path() / ("talvo-sources-" + std::to_string(::getpid()))),
        m_sim({TALVO_SIM_PATH, "--listen", "127.0.0.1:0", "--deliver-ms", "20", "--max-seconds",
               "300"}) {
    fs::create_directories(m_dir);
  }
  ~SettingsSources() override { fs::remove_all(m_dir); }

  // The file's transport lines after the engine and the account.
  void WriteFile(const std::string& transport) {
    std::ofstream(m_dir / "talvo.conf")
        << "ServerIP = 127.0.0.1\nServerPort = " << m_sim.Port()
        << "\nUserName = admin\nUserPassword = tkw586\n[transport]\n"
        << transport;
    // It holds a password: readable by its owner alone, or that is a problem too.
    fs::permissions(m_dir / "talvo.conf", fs::perms::owner_read | fs::perms::owner_write);
  }
  std::vector<std::string> Env(const std::string& variable) const {
    return {"TALVO_CONFIG=" + (m_dir / "talvo.conf").string(), "TALVO_SMPP_OPTIONS=" + variable};
  }
  std::string Path(const std::string& name) const { return (m_dir / name).string(); }

  const fs::path m_dir;
  PeerProcess m_sim;
};

// The file says how data_coding 0 reads and where the trace goes, the
// variable overrides how long texts go and the trace, and --set the trace
// again: each program reads the same.
TEST_F(SettingsSources, EachProgramReadsTheFileThenTheVariableThenSet) {
  WriteFile("default_alphabet = latin1\nlong_messages = sar\ntrace = " + Path("file.trace") +
            "\nreceipt_store = memory\n");
  const std::string variable = "long_messages=udh16;trace=" + Path("variable.trace");
  {
    Program inspect({"inspect", std::string(161, 'a'), "--json", "--set", "trace=" + Path("x")},
                    Env(variable));
    ASSERT_EQ(inspect.Wait(), 0) << inspect.Err();
    const auto shown = nlohmann::json::parse(inspect.Out());
    EXPECT_EQ(shown["coding"], "the engine's default alphabet, Latin-1 here (data_coding 0)")
        << "the file's";
    EXPECT_EQ(shown["parts"][0]["header"], "06080400010201") << "the variable's, over the file's";
  }
  {
    Program send({"send", "+4917012345678", "x", "--set", "trace=" + Path("set.trace")},
                 Env(variable));
    ASSERT_EQ(send.Wait(), 0) << send.Err();
    EXPECT_THAT(slurp(Path("set.trace")), HasSubstr("bind_transceiver")) << "--set's, last";
    EXPECT_FALSE(fs::exists(Path("file.trace")) || fs::exists(Path("variable.trace")));
  }
  {
    Program load({"load", "--to", "+4917012345678", "--messages", "1", "--wait-after", "0s",
                  "--report", Path("run.json"), "--set", "trace=" + Path("load.trace")},
                 Env(variable));
    ASSERT_EQ(load.Wait(), 0) << load.Err();
    EXPECT_EQ(nlohmann::json::parse(slurp(Path("run.json")))["settings"],
              nlohmann::json::array({"default_alphabet=latin1", "long_messages=sar",
                                     "trace=" + Path("file.trace"), "receipt_store=memory",
                                     "long_messages=udh16", "trace=" + Path("variable.trace"),
                                     "trace=" + Path("load.trace"), "window=10"}))
        << "what was applied, in the order applied";
    EXPECT_TRUE(fs::exists(Path("load.trace")));
  }
}

// A bad line of the file is ignored by the library, and by inspect, which
// shows what it would send; a command that connects stops (exit 1) rather
// than connect with settings other than the user's. A bad option asked for
// by name stops each of them.
TEST_F(SettingsSources, WhatCannotBeUsedIsToldTheSameWayByEachProgram) {
  WriteFile("window = 0\nlong_messages = udh16\n");
  const std::string badLine = Path("talvo.conf") +
                              ":6: transport option window must be a whole number from 1 to 1000, "
                              "not '0'; the line is ignored";
  // A command that stops ignores nothing, and says so.
  const std::string stopped = badLine.substr(0, badLine.find("; the line is ignored"));
  const std::string text(161, 'a');
  const struct {
    const char* why;
    std::vector<std::string> args;
    std::string variable;
    int exit;
    std::string said;  // on standard error
  } rows[] = {
      {"inspect ignores the line and shows the rest", {"inspect", text, "--json"}, "", 0, badLine},
      {"send stops", {"send", "+4917012345678", "x"}, "", 1, stopped + "\n"},
      {"a bad variable stops inspect",
       {"inspect", "x"},
       "window=0",
       1,
       "TALVO_SMPP_OPTIONS: transport option window must be a whole number from 1 to 1000"},
      {"a library option checked as the library checks it",
       {"inspect", "x", "--set", "metrics_listen=nowhere"},
       "",
       2,
       "--set: transport option metrics_listen must be an IP address and a port"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.why);
    Program program(row.args, Env(row.variable));
    EXPECT_EQ(program.Wait(), row.exit) << program.Err();
    EXPECT_THAT(program.Err(), HasSubstr(row.said));
    EXPECT_THAT(program.Err(), Not(HasSubstr("tkw586"))) << "never the password";
    if (row.exit == 0) {
      EXPECT_EQ(nlohmann::json::parse(program.Out())["parts"][0]["header"], "06080400010201")
          << "the file's next line still applies";
    }
  }
}

}  // namespace
