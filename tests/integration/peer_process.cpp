/*
 * Starts a child with its standard input and output on two pipes, and turns each output line into
 * an Event. A reader thread appends those events to m_events under m_mutex and signals m_changed;
 * the waiting methods sleep on that signal in the caller's thread. Events are kept until the
 * object goes, so a wait also finds what came before it began. End of output sets m_ended, which
 * cuts waits short.
 */
#include "tests/integration/peer_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <sstream>
#include <stdexcept>

#include "tests/integration/poll_until.h"

extern char** environ;

namespace peer {

// An absent key reads as empty and, unlike std::map's own operator[], adds nothing.
std::string Event::operator[](const std::string& key) const {
  const auto it = Fields.find(key);
  return it == Fields.end() ? std::string() : it->second;
}

// Two hex digits make one byte: "4f4b" gives "OK". An odd last digit is dropped.
std::string Event::Text(const std::string& key) const {
  const std::string hex = (*this)[key];
  std::string text;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
    text += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
  }
  return text;
}

PeerProcess::PeerProcess(std::vector<std::string> argv) {
  int in[2], out[2];
  // Close-on-exec leaves the child only the copies made by dup2. Holding the write end of its own
  // input, it would never see that input close.
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    throw std::runtime_error("pipe failed");
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], 0);
  posix_spawn_file_actions_adddup2(&actions, out[1], 1);
  // Its errors come with its events, so that nothing of it outlives this
  // process on an inherited descriptor.
  posix_spawn_file_actions_adddup2(&actions, out[1], 2);
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const int rc = posix_spawnp(&m_pid, args[0], &actions, nullptr, args.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  // With out[1] still open here, readLoop would never reach end of file and the destructor's join
  // would hang.
  close(in[0]);
  close(out[1]);
  if (rc != 0) {
    close(in[1]);
    close(out[0]);
    throw std::runtime_error("cannot start " + argv[0] + ": " + std::strerror(rc));
  }
  m_stdin = in[1];
  m_reader = std::thread([this, fd = out[0]] { readLoop(fd); });
  const auto listening = WaitFor("listening", 1, std::chrono::seconds(30));
  if (listening.empty()) throw std::runtime_error("the peer did not start listening");
  m_port = std::stoi(listening.front()["port"]);
}

PeerProcess::~PeerProcess() {
  if (m_stdin >= 0) close(m_stdin);  // the peer ends when its input closes
  if (m_pid > 0) {
    // A second to end by itself, then it is made to.
    if (PollUntil([&] { return waitpid(m_pid, nullptr, WNOHANG) == m_pid; },
                  std::chrono::seconds(1), std::chrono::milliseconds(20))) {
      // Already reaped, so its number may be reused: the kill below must not run.
      m_pid = -1;
    }
    if (m_pid > 0) {
      kill(m_pid, SIGKILL);
      waitpid(m_pid, nullptr, 0);
    }
  }
  // Joined last, since the reader stops only when the child's end of the pipe has closed.
  if (m_reader.joinable()) m_reader.join();
}

void PeerProcess::Command(const std::string& json) {
  const std::string line = json + "\n";
  if (write(m_stdin, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    throw std::runtime_error("cannot write to the peer");
  }
}

void PeerProcess::readLoop(int fd) {
  std::string buffer;
  char chunk[4096];
  for (;;) {
    const ssize_t n = read(fd, chunk, sizeof chunk);
    if (n <= 0) break;
    // A read may end in mid-line; the rest waits in buffer for its newline.
    buffer.append(chunk, static_cast<std::size_t>(n));
    std::size_t nl;
    while ((nl = buffer.find('\n')) != std::string::npos) {
      Event e;
      e.Line = buffer.substr(0, nl);
      buffer.erase(0, nl + 1);
      std::istringstream words(e.Line);
      words >> e.Word;
      std::string field;
      while (words >> field) {
        const auto eq = field.find('=');
        // Split at the first '=': "a=b=c" gives a the value "b=c".
        if (eq != std::string::npos) e.Fields[field.substr(0, eq)] = field.substr(eq + 1);
      }
      std::lock_guard lock(m_mutex);
      m_events.push_back(std::move(e));
      m_changed.notify_all();
    }
  }
  close(fd);
  // Set after the last event is stored, so whoever sees m_ended sees them all.
  std::lock_guard lock(m_mutex);
  m_ended = true;
  m_changed.notify_all();
}

// On timeout or end of output the result may hold fewer than count, so callers check its size.
std::vector<Event> PeerProcess::WaitFor(const std::string& word, std::size_t count,
                                        std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  // Counted, not copied, at each new line, and only the lines not yet
  // looked at: the reader waits on this lock, and the peer on its reader.
  std::size_t seen = 0;
  std::size_t matched = 0;
  m_changed.wait_for(lock, timeout, [&] {
    for (; seen < m_events.size(); ++seen) matched += m_events[seen].Word == word;
    return m_ended || matched >= count;
  });
  std::vector<Event> found;
  for (const auto& e : m_events) {
    if (e.Word == word) found.push_back(e);
  }
  return found;
}

// With 3 events before and count 2, it waits for 5 and drops the first 3. Events that arrive
// before the call are not counted as new.
std::vector<Event> PeerProcess::WaitForMore(const std::string& word, std::size_t count,
                                            std::chrono::milliseconds timeout) {
  const std::size_t before = Events(word).size();
  auto all = WaitFor(word, before + count, timeout);
  all.erase(all.begin(), all.begin() + static_cast<std::ptrdiff_t>(std::min(before, all.size())));
  return all;
}

bool PeerProcess::WaitForEnd(std::chrono::milliseconds timeout) {
  std::unique_lock lock(m_mutex);
  return m_changed.wait_for(lock, timeout, [&] { return m_ended; });
}

std::vector<Event> PeerProcess::Events(const std::string& word) const {
  std::lock_guard lock(m_mutex);
  std::vector<Event> found;
  for (const auto& e : m_events) {
    if (e.Word == word) found.push_back(e);
  }
  return found;
}

std::vector<std::string> NodePeer(const std::string& script, std::vector<std::string> options) {
  // Options follow the script's path, so node hands them to the script.
  std::vector<std::string> argv{"node", std::string(TALVO_PEERS_DIR) + "/" + script};
  argv.insert(argv.end(), options.begin(), options.end());
  return argv;
}

}  // namespace peer
