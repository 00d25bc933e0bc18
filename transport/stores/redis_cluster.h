#pragma once

// Redis Cluster on hiredis, which routes nothing itself. A key belongs to
// one of 16384 slots (CRC16 of its hash tag, the text between its first {
// and the first } after it, when that is not empty; else of the whole key);
// the map of slots to masters is learnt from CLUSTER SLOTS of whichever
// known node answers, and each master has one connection. A MOVED answer
// means the map was stale: the slot is noted and the whole map learnt again
// before the next round. An ASK answer is for one key of a slot on the move:
// ASKING, then the command, at the node named, without changing the map.
//
// A pipeline is split per master, written to all of them before any is
// read, and its replies are put back in the order of its commands. A master
// that cannot be reached is looked up again in a fresh map from any node
// that answers, and what it was sent goes again: it may have run, so what a
// pipeline sends must bear being run twice. What still cannot be done is
// thrown, never dropped. A write that must survive a failover waits until a
// replica of each master written to holds it (WAIT), where the map names
// one.
//
// A Redis without cluster support is one node serving every slot.
// Not thread-safe: one thread at a time.

#include <array>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// hiredis's handles, declared as its header does, so that users of the
// client do not need that header.
struct redisContext;
struct redisReply;

namespace smpp {

inline constexpr std::size_t kClusterSlots = 16384;

// CRC16/XMODEM, the checksum Redis Cluster hashes keys with.
std::uint16_t Crc16(std::string_view bytes);
// The slot of a key, by its hash tag when it has one.
std::uint16_t KeySlot(std::string_view key);

struct RedisNode {
  std::string Host;
  int Port = 0;
  std::string Name() const { return Host + ":" + std::to_string(Port); }
  bool operator==(const RedisNode&) const = default;
};

struct SlotRange {
  std::uint16_t First = 0;
  std::uint16_t Last = 0;
  RedisNode Master;
  std::vector<RedisNode> Replicas;  // those not failed
};

// CLUSTER SLOTS's answer, asked of asked: a node without an endpoint of its
// own is at asked's host. Throws std::runtime_error on one it cannot read.
std::vector<SlotRange> ReadClusterSlots(const redisReply& reply, const RedisNode& asked);

// CLUSTER NODES's text, asked of asked: how many replicas each master has,
// by its name (host:port), failed ones aside. CLUSTER SLOTS leaves out a
// replica that has copied nothing yet, which a failover promotes all the
// same.
std::map<std::string, int> ReadReplicaCounts(std::string_view nodes, const RedisNode& asked);

// A MOVED or ASK error's text, from the node asked; nullopt for any other.
struct Redirect {
  bool Ask = false;
  std::uint16_t Slot = 0;
  RedisNode To;
};
std::optional<Redirect> ReadRedirect(std::string_view error, const RedisNode& asked);

// The key a command is routed by: the first key of EVAL and EVALSHA, the
// first argument of other commands; nullopt for a command that names none
// (PING, WAIT, SCRIPT, INFO, ...), which goes to the master of slot 0.
std::optional<std::string_view> RoutingKey(const std::vector<std::string>& command);

class RedisCluster {
 public:
  struct ReplyFree {
    void operator()(redisReply* r) const;
  };
  using Reply = std::unique_ptr<redisReply, ReplyFree>;
  using Command = std::vector<std::string>;

  struct Options {
    RedisNode Seed;
    std::string Password;  // empty: none; never shown
    int Database = 0;      // a Redis Cluster has database 0 only
    std::chrono::milliseconds Timeout{2000};
    // How long a write that asks for it waits for a replica to hold it.
    std::chrono::milliseconds ReplicaWait{1000};
  };

  // Connects to the seed and learns the map; throws std::runtime_error
  // saying why it cannot.
  explicit RedisCluster(Options options);
  ~RedisCluster();
  RedisCluster(const RedisCluster&) = delete;
  RedisCluster& operator=(const RedisCluster&) = delete;

  // A script loaded on every connection opened from now on (and again on a
  // node that lost it); returns its digest. Throws as a command does.
  std::string AddScript(const std::string& text);

  bool IsCluster() const { return m_cluster; }
  std::size_t Masters() const { return m_masters.size(); }
  // The master the map says serves slot; empty when none does.
  RedisNode MasterOf(std::uint16_t slot) const;

  // Master: answered by the masters. Replica: also held by a replica of
  // each master written to, where the map names one, before this returns.
  enum class Copies : std::uint8_t { Master, Replica };
  // Replies in the order of the commands; errors other than the cluster's
  // redirections are replies. Throws std::runtime_error when some command
  // could not be carried out.
  std::vector<Reply> Pipeline(const std::vector<Command>& commands, Copies copies = Copies::Master);
  Reply Run(const Command& command);

  // What routing met so far, for tests and the bench.
  struct Counts {
    std::uint64_t Moved = 0;
    std::uint64_t Asked = 0;
    std::uint64_t MapsLearnt = 0;
    std::uint64_t Lost = 0;  // connections that failed
  };
  const Counts& Seen() const { return m_seen; }

 private:
  struct ContextFree {
    void operator()(redisContext* c) const;
  };
  using Context = std::unique_ptr<redisContext, ContextFree>;
  struct Sent;
  struct Round;

  redisContext* connection(const RedisNode& node);  // throws
  Context open(const RedisNode& node) const;        // throws
  void loadScripts(redisContext& c, const RedisNode& node) const;
  void drop(const RedisNode& node);
  void learnMap();  // throws when no node known answers
  bool learnFrom(const RedisNode& node, std::string& why);
  void useMap(const std::vector<SlotRange>& ranges, const std::map<std::string, int>& replicas);
  std::size_t masterIndex(const RedisNode& node);
  std::optional<RedisNode> route(const Command& command) const;
  void runRound(Round& round, const std::vector<Command>& commands, std::vector<Reply>& replies);
  void sendTo(Round& round, const RedisNode& node, const std::vector<Command>& commands);
  void readFrom(Round& round, const RedisNode& node, std::vector<Reply>& replies);
  void waitForReplicas(const std::vector<RedisNode>& written);

  const Options m_options;
  bool m_cluster = false;
  bool m_stale = false;  // learn the map again before the next round
  std::vector<RedisNode> m_masters;
  std::vector<bool> m_replicated;                      // by master: the map names a replica of it
  std::array<std::uint16_t, kClusterSlots> m_owner{};  // master index by slot
  std::vector<RedisNode> m_known;                      // every node the last map named
  std::map<std::string, Context> m_connections;        // by node name
  std::vector<std::pair<std::string, std::string>> m_scripts;  // text, digest
  Counts m_seen;
};

}  // namespace smpp
