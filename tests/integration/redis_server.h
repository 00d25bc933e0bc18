#pragma once

// A redis-server of the test's own on 127.0.0.1 and a free port, nothing
// saved to disk unless asked (SAVE, with a folder to keep the copy in, read
// again when it is started again); stopped (and started again on the same
// port) at will, and ended by its PID.

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/integration/poll_until.h"

namespace peer {

class RedisServer {
 public:
  explicit RedisServer(std::string folder = "") : m_port(freePort()), m_folder(std::move(folder)) {
    Start();
  }
  ~RedisServer() { Stop(); }
  RedisServer(const RedisServer&) = delete;
  RedisServer& operator=(const RedisServer&) = delete;

  int Port() const { return m_port; }
  pid_t Pid() const { return m_pid; }
  std::string Url() const { return "redis://127.0.0.1:" + std::to_string(m_port); }

  void Start() {
    const std::string port = std::to_string(m_port);
    // Made before the fork: the child of a process with threads may not
    // allocate.
    std::vector<const char*> argv{"redis-server", "--port",      port.c_str(), "--bind",
                                  "127.0.0.1",    "--save",      "",           "--appendonly",
                                  "no",           "--daemonize", "no"};
    if (!m_folder.empty()) {
      argv.insert(argv.end(), {"--dir", m_folder.c_str(), "--dbfilename", "dump.rdb"});
    }
    argv.push_back(nullptr);
    m_pid = fork();
    if (m_pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      execvp("redis-server", const_cast<char* const*>(argv.data()));
      _exit(127);
    }
    if (!PollUntil([this] { return accepts(); }, std::chrono::seconds(10))) {
      throw std::runtime_error("no redis-server");
    }
  }

  // A command's integer answer, for a test to read what a program wrote;
  // nullopt for any other answer, or none within 5 s.
  std::optional<long long> Integer(const std::vector<std::string>& command) const {
    const std::string answer = Answer(command);
    if (answer.size() < 2 || answer[0] != ':') return std::nullopt;
    return std::stoll(answer.substr(1));
  }

  // A copy of what it holds, in its folder, read again when it is started
  // again.
  bool Save() const { return Answer({"SAVE"}) == "+OK"; }

  // The first line of a command's answer; empty for none within 5 s.
  std::string Answer(const std::vector<std::string>& command) const {
    const int fd = connected();
    if (fd < 0) return {};
    // Appended, not "*" + std::to_string(…): GCC 12 at -O3 warns falsely on
    // that (-Wrestrict).
    std::string request(1, '*');
    request += std::to_string(command.size());
    request += "\r\n";
    for (const auto& word : command) {
      request += '$';
      request += std::to_string(word.size());
      request += "\r\n";
      request += word;
      request += "\r\n";
    }
    std::string answer;
    if (send(fd, request.data(), request.size(), MSG_NOSIGNAL) ==
        static_cast<ssize_t>(request.size())) {
      char chunk[256];
      while (answer.find("\r\n") == std::string::npos) {
        const ssize_t n = recv(fd, chunk, sizeof chunk, 0);
        if (n <= 0) break;
        answer.append(chunk, static_cast<std::size_t>(n));
      }
    }
    close(fd);
    if (answer.find("\r\n") == std::string::npos) return {};
    return answer.substr(0, answer.find("\r\n"));
  }

  // Unresponsive while paused, its data kept.
  void Pause() { kill(m_pid, SIGSTOP); }
  void Resume() { kill(m_pid, SIGCONT); }

  void Stop() {
    if (m_pid <= 0) return;
    kill(m_pid, SIGKILL);
    // Waits until the process is really gone and leaves no zombie; the -1 then makes a second
    // Stop, such as the destructor's, do nothing.
    waitpid(m_pid, nullptr, 0);
    m_pid = -1;
  }

 private:
  // sin_port stays 0, so the kernel picks the port and getsockname reads it back.
  static int freePort() {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    socklen_t length = sizeof a;
    getsockname(fd, reinterpret_cast<sockaddr*>(&a), &length);
    close(fd);
    return ntohs(a.sin_port);
  }

  bool accepts() const {
    const int fd = connected();
    if (fd >= 0) close(fd);
    return fd >= 0;
  }

  // A connection to it that gives up reading after 5 s; -1 when refused.
  int connected() const {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(m_port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
      close(fd);
      return -1;
    }
    const timeval bound{5, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &bound, sizeof bound);
    return fd;
  }

  const int m_port;
  const std::string m_folder;
  pid_t m_pid = -1;
};

}  // namespace peer
