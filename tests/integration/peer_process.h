#pragma once

// Runs a peer program (an SMSC script on node, or the simulator) as a child
// process: reads its event lines on a background thread, writes commands to
// its standard input, and ends it by PID when done.

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace peer {

// One event line: its first word and key=value fields.
struct Event {
  std::string Word;
  std::map<std::string, std::string> Fields;
  std::string Line;

  std::string operator[](const std::string& key) const;
  // A hex field as the text it encodes.
  std::string Text(const std::string& key) const;
};

class PeerProcess {
 public:
  // argv[0] is looked up on PATH. Waits for a "listening port=N" line.
  explicit PeerProcess(std::vector<std::string> argv);
  ~PeerProcess();
  PeerProcess(const PeerProcess&) = delete;
  PeerProcess& operator=(const PeerProcess&) = delete;

  int Port() const { return m_port; }
  pid_t Pid() const { return m_pid; }

  // A JSON command line for the script.
  void Command(const std::string& json);

  // Waits (at most timeout) until count events with this word have come;
  // returns all of them so far.
  std::vector<Event> WaitFor(const std::string& word, std::size_t count = 1,
                             std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits (at most timeout) until count more events with this word have
  // come than had come when it was called; returns those that came since.
  std::vector<Event> WaitForMore(const std::string& word, std::size_t count = 1,
                                 std::chrono::milliseconds timeout = std::chrono::seconds(20));
  // Waits (at most timeout) until its output has closed: it has ended, and
  // every line it wrote is among the events. False when it had not.
  bool WaitForEnd(std::chrono::milliseconds timeout = std::chrono::seconds(20));
  std::vector<Event> Events(const std::string& word) const;

 private:
  void readLoop(int fd);

  pid_t m_pid = -1;
  int m_stdin = -1;
  int m_port = 0;
  mutable std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Event> m_events;
  bool m_ended = false;
  std::thread m_reader;
};

// The node script under tests/peers, with its options.
std::vector<std::string> NodePeer(const std::string& script, std::vector<std::string> options = {});

}  // namespace peer
