#pragma once

// talvo-sms run as a child process with its standard input, output and
// error in files, for the tests that run it as a user would.

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "tests/integration/peer_process.h"

namespace cli_test {

namespace fs = std::filesystem;

inline std::string Slurp(const fs::path& path) {
  std::ifstream file(path);
  std::stringstream s;
  s << file.rdbuf();
  return s.str();
}

// Lines of text that contain part.
inline std::vector<std::string> LinesWith(const std::string& text, const std::string& part) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) {
    if (line.find(part) != std::string::npos) lines.push_back(line);
  }
  return lines;
}

class Program {
 public:
  // args after the program's name; env as NAME=value; input its standard
  // input. program: another of ours (smsc-sim), else talvo-sms.
  Program(std::vector<std::string> args, std::vector<std::string> env = {},
          const std::string& input = "", const std::string& program = TALVO_CLI_PATH)
      : m_dir(fs::temp_directory_path() /
              ("talvo-cli-op-" + std::to_string(::getpid()) + "-" + std::to_string(++s_runs))) {
    fs::create_directories(m_dir);
    std::ofstream(m_dir / "in") << input;
    args.insert(args.begin(), program);
    m_pid = fork();
    if (m_pid == 0) {
      for (const auto& e : env) putenv(const_cast<char*>(e.c_str()));
      const int in = open((m_dir / "in").c_str(), O_RDONLY);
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

  void Interrupt() { kill(m_pid, SIGINT); }
  // The exit code, or -1 when it did not end in time (then it is killed).
  int Wait(std::chrono::seconds timeout = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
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
  // Waits (a generous while) until its standard output holds part.
  bool WaitForOut(const std::string& part) const {
    for (int i = 0; i < 3000; ++i) {
      if (Out().find(part) != std::string::npos) return true;
      usleep(10'000);
    }
    return false;
  }
  std::string Out() const { return Slurp(m_dir / "out"); }
  std::string Err() const { return Slurp(m_dir / "err"); }
  fs::path Dir() const { return m_dir; }

 private:
  static inline int s_runs = 0;
  fs::path m_dir;
  pid_t m_pid = -1;
  std::optional<int> m_status;
};

inline std::vector<std::string> Simulator(std::vector<std::string> more = {}) {
  std::vector<std::string> argv{TALVO_SIM_PATH, "--listen", "127.0.0.1:0",   "--deliver-ms", "20",
                                "--enroute-ms", "5",        "--max-seconds", "300"};
  argv.insert(argv.end(), more.begin(), more.end());
  return argv;
}

inline std::string PortOf(const peer::PeerProcess& sim) {
  return "TALVO_SERVER_PORT=" + std::to_string(sim.Port());
}

}  // namespace cli_test
