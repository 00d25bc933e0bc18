#pragma once

// A Redis Cluster of the test's own on 127.0.0.1: masters, and replicas of
// each, every one a redis-server on free ports with its files in a folder of
// its own, nothing saved, made a cluster by redis-cli --cluster create; its
// nodes ended by their PIDs, singly (a master that dies) or all at the end.
// The password, when there is one, lies in each node's settings file and in
// redis-cli's environment, never on a command line.

#include <arpa/inet.h>
#include <fcntl.h>
#include <hiredis/hiredis.h>
#include <netinet/in.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "tests/integration/poll_until.h"
#include "transport/stores/redis_cluster.h"

namespace peer {

class RedisClusterServers {
 public:
  struct Node {
    int Port = 0;
    pid_t Pid = -1;
  };

  RedisClusterServers(int masters, int replicasEach, std::string password = "")
      : m_password(std::move(password)) {
    char folder[] = "/tmp/talvo-cluster-XXXXXX";
    if (!mkdtemp(folder)) throw std::runtime_error("no folder for the cluster");
    m_folder = folder;
    for (int i = 0; i < masters * (1 + replicasEach); ++i) m_nodes.push_back(start());
    for (const Node& node : m_nodes) {
      if (!PollUntil([&] { return !Ask(node.Port, {"PING"}).empty(); }, std::chrono::seconds(10))) {
        throw std::runtime_error("a redis-server of the cluster does not answer");
      }
    }
    create(replicasEach);
    const bool ready = PollUntil([&] { return healthy(masters, replicasEach); },
                                 std::chrono::seconds(30), std::chrono::milliseconds(50));
    if (!ready) throw std::runtime_error("the cluster did not come up");
  }

  ~RedisClusterServers() {
    for (Node& node : m_nodes) Kill(node.Port);
    std::error_code ignored;
    std::filesystem::remove_all(m_folder, ignored);
  }
  RedisClusterServers(const RedisClusterServers&) = delete;
  RedisClusterServers& operator=(const RedisClusterServers&) = delete;

  const std::vector<Node>& Nodes() const { return m_nodes; }

  // A command's answer as text (an array's elements a line each, an
  // integer in decimal, an error as Redis words it); empty when the node
  // does not answer.
  std::string Ask(int port, const std::vector<std::string>& command) const {
    const timeval bound{5, 0};
    std::unique_ptr<redisContext, decltype(&redisFree)> c(
        redisConnectWithTimeout("127.0.0.1", port, bound), &redisFree);
    if (!c || c->err) return {};
    redisSetTimeout(c.get(), bound);
    if (!m_password.empty() && !run(*c, {"AUTH", m_password})) return {};
    const auto reply = run(*c, command);
    return reply ? asText(*reply) : std::string();
  }

  // The master of slot, and the masters, as the first node alive answers.
  int MasterOf(std::uint16_t slot) const {
    for (const smpp::SlotRange& range : slots(alive())) {
      if (range.First <= slot && slot <= range.Last) return range.Master.Port;
    }
    return 0;
  }
  std::vector<int> Masters() const {
    std::vector<int> masters;
    for (const smpp::SlotRange& range : slots(alive())) {
      if (std::find(masters.begin(), masters.end(), range.Master.Port) == masters.end()) {
        masters.push_back(range.Master.Port);
      }
    }
    return masters;
  }

  // The port of a replica of master, as the master sees it; 0 for none.
  int ReplicaOf(int master) const {
    const std::string replication = Ask(master, {"INFO", "replication"});
    const auto at = replication.find("slave0:ip=127.0.0.1,port=");
    if (at == std::string::npos) return 0;
    return std::atoi(replication.c_str() + at + std::string("slave0:ip=127.0.0.1,port=").size());
  }

  // Unresponsive while paused, its data kept.
  void Pause(int port) { signal(port, SIGSTOP); }
  void Resume(int port) { signal(port, SIGCONT); }

  void Kill(int port) {
    for (Node& node : m_nodes) {
      if (node.Port != port || node.Pid <= 0) continue;
      kill(node.Pid, SIGKILL);
      waitpid(node.Pid, nullptr, 0);
      node.Pid = -1;
    }
  }

  // A copy of what a node holds, read again when it is started again.
  bool Save(int port) const { return Ask(port, {"SAVE"}) == "OK"; }

  // Started again on its port, once killed, with its place in the cluster
  // and what it saved last (nothing, if it never saved).
  void StartAgain(int port) {
    for (Node& node : m_nodes) {
      if (node.Port == port && node.Pid <= 0) {
        node.Pid = spawn(m_folder + "/" + std::to_string(port) + ".conf");
      }
    }
  }

  // Until every node sees the cluster whole again.
  bool WaitWhole() const {
    return PollUntil(
        [&] {
          for (const Node& node : m_nodes) {
            if (Ask(node.Port, {"CLUSTER", "INFO"}).find("cluster_state:ok") == std::string::npos) {
              return false;
            }
          }
          return true;
        },
        std::chrono::seconds(30), std::chrono::milliseconds(50));
  }

  // A slot set moving from its master to another, its keys still where
  // they were: the source asks a client for a key it no longer has to go
  // to the target.
  void StartMoving(std::uint16_t slot, int to) {
    const int from = MasterOf(slot);
    const std::string s = std::to_string(slot);
    Ask(to, {"CLUSTER", "SETSLOT", s, "IMPORTING", id(from)});
    Ask(from, {"CLUSTER", "SETSLOT", s, "MIGRATING", id(to)});
  }

  // Its keys moved, and every master told that the target serves it.
  void FinishMoving(std::uint16_t slot, int to) {
    const int from = MasterOf(slot);
    const std::string s = std::to_string(slot);
    for (;;) {
      const std::string keys = Ask(from, {"CLUSTER", "GETKEYSINSLOT", s, "100"});
      if (keys.empty()) break;
      std::vector<std::string> migrate{"MIGRATE", "127.0.0.1", std::to_string(to), "", "0", "5000"};
      if (!m_password.empty()) migrate.insert(migrate.end(), {"AUTH", m_password});
      migrate.push_back("KEYS");
      for (std::size_t at = 0, end; at < keys.size(); at = end + 1) {
        end = keys.find('\n', at);
        if (end == std::string::npos) end = keys.size();
        migrate.push_back(keys.substr(at, end - at));
      }
      Ask(from, migrate);
    }
    const std::string target = id(to);
    Ask(to, {"CLUSTER", "SETSLOT", s, "NODE", target});
    Ask(from, {"CLUSTER", "SETSLOT", s, "NODE", target});
    for (const int master : Masters()) Ask(master, {"CLUSTER", "SETSLOT", s, "NODE", target});
  }

  void MoveSlot(std::uint16_t slot, int to) {
    StartMoving(slot, to);
    FinishMoving(slot, to);
  }

 private:
  using Reply = std::unique_ptr<redisReply, decltype(&freeReplyObject)>;

  void signal(int port, int what) {
    for (const Node& node : m_nodes) {
      if (node.Port == port && node.Pid > 0) kill(node.Pid, what);
    }
  }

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

  // Each node's own settings file: its bus port is named, since the usual
  // port + 10000 may be taken or past 65535. A short node timeout makes a
  // failover take seconds, and any replica may take over; a replica's
  // first copy starts at once, not after the 5 s Redis waits for others.
  // Its copy, when saved, is a file of its own.
  Node start() {
    Node node{freePort(), -1};
    int bus = freePort();
    while (bus == node.Port) bus = freePort();
    const std::string settings = m_folder + "/" + std::to_string(node.Port) + ".conf";
    {
      std::ofstream out(settings);
      out << "port " << node.Port << "\ncluster-port " << bus << "\nbind 127.0.0.1\n"
          << "dir " << m_folder << "\ndbfilename dump-" << node.Port << ".rdb\n"
          << "cluster-enabled yes\ncluster-config-file nodes-" << node.Port
          << ".conf\ncluster-node-timeout 1000\n"
          << "cluster-replica-validity-factor 0\nrepl-diskless-sync-delay 0\nsave \"\"\nappendonly "
             "no\ndaemonize no\n";
      if (!m_password.empty()) {
        out << "requirepass " << m_password << "\nmasterauth " << m_password << "\n";
      }
    }
    node.Pid = spawn(settings);
    return node;
  }

  pid_t spawn(const std::string& settings) {
    const pid_t pid = fork();
    if (pid == 0) {
      // Ended with the test, however it ends (a crash, a timeout's kill).
      prctl(PR_SET_PDEATHSIG, SIGKILL);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 1);
      dup2(null, 2);
      execlp("redis-server", "redis-server", settings.c_str(), nullptr);
      _exit(127);
    }
    return pid;
  }

  void create(int replicasEach) {
    std::vector<std::string> args{"redis-cli", "--cluster", "create"};
    for (const Node& node : m_nodes) args.push_back("127.0.0.1:" + std::to_string(node.Port));
    args.insert(args.end(), {"--cluster-replicas", std::to_string(replicasEach), "--cluster-yes"});
    const pid_t pid = fork();
    if (pid == 0) {
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      if (!m_password.empty()) setenv("REDISCLI_AUTH", m_password.c_str(), 1);
      std::vector<char*> argv;
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      execvp("redis-cli", argv.data());
      _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
      throw std::runtime_error("redis-cli --cluster create failed");
    }
  }

  // Every node sees the cluster whole, and every master has its replicas
  // in step.
  bool healthy(int masters, int replicasEach) const {
    for (const Node& node : m_nodes) {
      if (Ask(node.Port, {"CLUSTER", "INFO"}).find("cluster_state:ok") == std::string::npos) {
        return false;
      }
    }
    const std::vector<int> ports = Masters();
    if (static_cast<int>(ports.size()) != masters) return false;
    for (const int master : ports) {
      const std::string replication = Ask(master, {"INFO", "replication"});
      if (replication.find("connected_slaves:" + std::to_string(replicasEach)) ==
          std::string::npos) {
        return false;
      }
      for (int r = 0; r < replicasEach; ++r) {
        if (replication.find("slave" + std::to_string(r) + ":") == std::string::npos ||
            replication.find("state=online") == std::string::npos) {
          return false;
        }
      }
    }
    return true;
  }

  std::vector<smpp::SlotRange> slots(int asked) const {
    const timeval bound{5, 0};
    std::unique_ptr<redisContext, decltype(&redisFree)> c(
        redisConnectWithTimeout("127.0.0.1", asked, bound), &redisFree);
    if (!c || c->err) return {};
    if (!m_password.empty() && !run(*c, {"AUTH", m_password})) return {};
    const auto reply = run(*c, {"CLUSTER", "SLOTS"});
    if (!reply) return {};
    try {
      return smpp::ReadClusterSlots(*reply, smpp::RedisNode{"127.0.0.1", asked});
    } catch (const std::exception&) {
      return {};
    }
  }

  std::string id(int port) const { return Ask(port, {"CLUSTER", "MYID"}); }

  int alive() const {
    for (const Node& node : m_nodes) {
      if (node.Pid > 0) return node.Port;
    }
    return 0;
  }

  static Reply run(redisContext& c, const std::vector<std::string>& args) {
    std::vector<const char*> argv;
    std::vector<std::size_t> lengths;
    for (const auto& a : args) {
      argv.push_back(a.data());
      lengths.push_back(a.size());
    }
    return Reply(static_cast<redisReply*>(redisCommandArgv(&c, static_cast<int>(argv.size()),
                                                           argv.data(), lengths.data())),
                 &freeReplyObject);
  }

  static std::string asText(const redisReply& r) {
    switch (r.type) {
      case REDIS_REPLY_INTEGER:
        return std::to_string(r.integer);
      case REDIS_REPLY_ARRAY: {
        std::string lines;
        for (std::size_t i = 0; i < r.elements; ++i) {
          lines += (i ? "\n" : "") + asText(*r.element[i]);
        }
        return lines;
      }
      case REDIS_REPLY_NIL:
        return "(nil)";
      default:
        return std::string(r.str, r.len);
    }
  }

  const std::string m_password;
  std::string m_folder;
  std::vector<Node> m_nodes;
};

}  // namespace peer
