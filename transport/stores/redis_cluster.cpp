/*
 * Sends pipelines of commands to the masters of a Redis Cluster, or to one plain Redis node, and
 * follows slots as they move. A key hashes to a slot, m_owner turns the slot into an index in
 * m_masters, and m_connections holds one connection per node name. Pipeline() works in rounds: the
 * commands for every node are written first, then the replies are read, and what was redirected or
 * lost goes into the next round. Errors that cast doubt on the map set m_stale, and learnMap()
 * rebuilds it between rounds. The methods share this state without a lock, so one thread at a time
 * may use an object.
 */
#include "transport/stores/redis_cluster.h"

#include <hiredis/hiredis.h>
#include <sys/time.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>
#include <thread>
#include <utility>

namespace smpp {
namespace {

// Marks a slot in m_owner that no master serves; other values there are indexes into m_masters.
constexpr std::uint16_t kNoMaster = 0xFFFF;
// A pipeline gives up after this many redirections (a slot that keeps
// moving while it is asked),
constexpr int kMostRedirects = 16;
// and at the second round that could not reach a master, or found the
// cluster down: the first goes again at once with a fresh map (a failover
// over by then); one still under way is left to the caller to try again.
constexpr int kMostFailures = 2;

// The CRC16 of Redis Cluster's keys: polynomial 0x1021, no reflection,
// starting at 0, a byte at a time.
constexpr std::array<std::uint16_t, 256> crcTable() {
  std::array<std::uint16_t, 256> table{};
  for (unsigned byte = 0; byte < 256; ++byte) {
    unsigned crc = byte << 8;
    // Bits above the sixteenth pile up harmlessly, since only 0x8000 is tested and the cast below
    // cuts them off. For byte 1, 0x0100 shifts to 0x8000 in seven steps, and the eighth gives
    // 0x11021, stored as 0x1021.
    for (int bit = 0; bit < 8; ++bit) crc = (crc & 0x8000) ? (crc << 1) ^ 0x1021 : crc << 1;
    table[byte] = static_cast<std::uint16_t>(crc);
  }
  return table;
}
constexpr auto kCrcTable = crcTable();

// Empty for a null reply and for types without text, such as integers and arrays. The length is
// taken from the reply, so zero bytes inside it survive.
std::string text(const redisReply* r) {
  return r && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS ||
               r->type == REDIS_REPLY_ERROR)
             ? std::string(r->str, r->len)
             : std::string();
}

bool startsWith(std::string_view text, std::string_view head) {
  return text.substr(0, head.size()) == head;
}

template <class Number>
bool readWhole(std::string_view text, Number& out) {
  // The whole text has to be the number: "12a", an empty text and a value too large for Number are
  // all refused. out may have been changed even when the result is false.
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return !text.empty() && ec == std::errc() && end == text.data() + text.size();
}

bool isPort(long long port) { return port > 0 && port < 65536; }

timeval asTimeval(std::chrono::milliseconds ms) {
  // 1500 ms becomes 1 second and 500000 microseconds.
  return timeval{static_cast<time_t>(ms.count() / 1000),
                 static_cast<suseconds_t>(ms.count() % 1000 * 1000)};
}

// One command's reply on a connection; null when the connection failed.
RedisCluster::Reply call(redisContext& c, const std::vector<std::string>& args) {
  // These pointers lead into the strings of args, which must stay unchanged until the call below
  // returns. The lengths go along so that keys and values may hold any bytes, zeros included.
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  for (const auto& a : args) {
    argv.push_back(a.data());
    lengths.push_back(a.size());
  }
  return RedisCluster::Reply(static_cast<redisReply*>(
      redisCommandArgv(&c, static_cast<int>(argv.size()), argv.data(), lengths.data())));
}

void append(redisContext& c, const std::vector<std::string>& args) {
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  for (const auto& a : args) {
    argv.push_back(a.data());
    lengths.push_back(a.size());
  }
  // Only fills the connection's output buffer; flush() sends it. Each appended command owes one
  // reply, to be taken with nextReply() in the same order.
  redisAppendCommandArgv(&c, static_cast<int>(argv.size()), argv.data(), lengths.data());
}

// What was appended goes out now, so that every master works on its part
// while the first is read.
bool flush(redisContext& c) {
  int done = 0;
  while (!done) {
    // One call may write only part of the buffer; done turns nonzero once it is empty.
    if (redisBufferWrite(&c, &done) == REDIS_ERR) return false;
  }
  return true;
}

RedisCluster::Reply nextReply(redisContext& c) {
  void* raw = nullptr;
  // Null means the connection itself failed and cannot be read further. An error answered by the
  // server is a reply like others.
  if (redisGetReply(&c, &raw) != REDIS_OK) return nullptr;
  return RedisCluster::Reply(static_cast<redisReply*>(raw));
}

RedisNode readNode(const redisReply& entry, const RedisNode& asked) {
  if (entry.type != REDIS_REPLY_ARRAY || entry.elements < 2 ||
      entry.element[1]->type != REDIS_REPLY_INTEGER || !isPort(entry.element[1]->integer)) {
    throw std::runtime_error("CLUSTER SLOTS named a node without a port");
  }
  const redisReply& endpoint = *entry.element[0];
  if (endpoint.type != REDIS_REPLY_STRING && endpoint.type != REDIS_REPLY_NIL) {
    throw std::runtime_error("CLUSTER SLOTS named a node without an address");
  }
  // No endpoint of its own ("", "?" or none): behind the address asked.
  std::string host = text(&endpoint);
  if (host.empty() || host == "?") host = asked.Host;
  return RedisNode{std::move(host), static_cast<int>(entry.element[1]->integer)};
}

}  // namespace

std::uint16_t Crc16(std::string_view bytes) {
  unsigned crc = 0;
  for (const char c : bytes) {
    // The mask keeps crc within 16 bits from one byte to the next. Bytes 1 and 0 give 0x1021
    // first, then 0x2100 ^ kCrcTable[0x10], which is 0x2100 ^ 0x1231 = 0x3331.
    crc = ((crc << 8) ^ kCrcTable[((crc >> 8) ^ static_cast<unsigned char>(c)) & 0xFF]) & 0xFFFF;
  }
  return static_cast<std::uint16_t>(crc);
}

// Only the part between the first '{' and the next '}' is hashed, when it is not empty, so
// "{acc}:1" and "{acc}:2" share the slot of "acc". "{}x" and "{acc" are hashed whole. Keys used
// together in one script depend on this to live on one master.
std::uint16_t KeySlot(std::string_view key) {
  const auto open = key.find('{');
  if (open != std::string_view::npos) {
    const auto close = key.find('}', open + 1);
    if (close != std::string_view::npos && close != open + 1) {
      key = key.substr(open + 1, close - open - 1);
    }
  }
  return static_cast<std::uint16_t>(Crc16(key) % kClusterSlots);
}

// Each entry reads [first, last, master, replica...], with both slots inclusive. One malformed
// entry throws away the whole answer, so the caller does not route by half a map.
std::vector<SlotRange> ReadClusterSlots(const redisReply& reply, const RedisNode& asked) {
  if (reply.type != REDIS_REPLY_ARRAY) throw std::runtime_error("CLUSTER SLOTS gave no list");
  std::vector<SlotRange> ranges;
  for (std::size_t i = 0; i < reply.elements; ++i) {
    const redisReply& r = *reply.element[i];
    if (r.type != REDIS_REPLY_ARRAY || r.elements < 3 ||
        r.element[0]->type != REDIS_REPLY_INTEGER || r.element[1]->type != REDIS_REPLY_INTEGER) {
      throw std::runtime_error("CLUSTER SLOTS gave a range without its slots and master");
    }
    const long long first = r.element[0]->integer, last = r.element[1]->integer;
    // Checked while still long long: the casts below would otherwise wrap a bad number into a
    // valid-looking slot, and useMap() indexes m_owner with it unchecked.
    if (first < 0 || last < first || last >= static_cast<long long>(kClusterSlots)) {
      throw std::runtime_error("CLUSTER SLOTS gave the slots " + std::to_string(first) + "-" +
                               std::to_string(last));
    }
    SlotRange range{static_cast<std::uint16_t>(first),
                    static_cast<std::uint16_t>(last),
                    readNode(*r.element[2], asked),
                    {}};
    for (std::size_t k = 3; k < r.elements; ++k) {
      range.Replicas.push_back(readNode(*r.element[k], asked));
    }
    ranges.push_back(std::move(range));
  }
  return ranges;
}

// A replica's line names its master by id and may come before the master's own line, so both are
// collected first and joined at the end. The result is keyed by "host:port", which has to match
// RedisNode::Name() for useMap() to find it. A master without a usable replica is absent, not
// present with 0.
std::map<std::string, int> ReadReplicaCounts(std::string_view nodes, const RedisNode& asked) {
  std::map<std::string, std::string> masters;  // by id
  std::map<std::string, int> replicasOf;       // by their master's id
  while (!nodes.empty()) {
    std::string_view line = nodes.substr(0, nodes.find('\n'));
    // The last line may lack its newline, and then line.size() + 1 would pass the end.
    nodes.remove_prefix(std::min(nodes.size(), line.size() + 1));
    // id address flags master ...
    std::vector<std::string_view> fields;
    while (!line.empty() && fields.size() < 4) {
      const auto space = line.find(' ');
      fields.push_back(line.substr(0, space));
      line.remove_prefix(space == std::string_view::npos ? line.size() : space + 1);
    }
    if (fields.size() < 4) continue;
    // Commas at both ends let a flag be matched whole: "slave,fail?" does not count as "fail", so
    // a replica only suspected of failing is still counted.
    const std::string flags = "," + std::string(fields[2]) + ",";
    const auto has = [&](const char* flag) {
      return flags.find("," + std::string(flag) + ",") != std::string::npos;
    };
    if (has("master")) {
      // "host:6379@16379" is cut to "host:6379"; what follows the '@' is not the port clients use.
      const std::string_view address = fields[1].substr(0, fields[1].find('@'));
      const auto colon = address.rfind(':');
      if (colon == std::string_view::npos) continue;
      const std::string host(address.substr(0, colon));
      masters[std::string(fields[0])] =
          (host.empty() ? asked.Host : host) + std::string(address.substr(colon));
    } else if (has("slave") && !has("fail") && !has("noaddr") && !has("handshake")) {
      ++replicasOf[std::string(fields[3])];
    }
  }
  std::map<std::string, int> counts;
  for (const auto& [id, count] : replicasOf) {
    if (const auto master = masters.find(id); master != masters.end()) {
      counts[master->second] = count;
    }
  }
  return counts;
}

// "MOVED 3999 host:6381" gives slot 3999 and host:6381; "MOVED 3999 :6381" keeps the host that was
// asked. Anything else, an empty text included, gives nothing, which lets readFrom() pass the text
// of every reply through here. A redirect that cannot be read reaches the caller as an ordinary
// error.
std::optional<Redirect> ReadRedirect(std::string_view error, const RedisNode& asked) {
  Redirect redirect;
  if (startsWith(error, "ASK ")) {
    redirect.Ask = true;
    error.remove_prefix(4);
  } else if (startsWith(error, "MOVED ")) {
    error.remove_prefix(6);
  } else {
    return std::nullopt;
  }
  const auto space = error.find(' ');
  if (space == std::string_view::npos) return std::nullopt;
  unsigned slot = 0;
  if (!readWhole(error.substr(0, space), slot) || slot >= kClusterSlots) return std::nullopt;
  redirect.Slot = static_cast<std::uint16_t>(slot);
  const std::string_view where = error.substr(space + 1);
  // The last colon: an IPv6 address has others.
  const auto colon = where.rfind(':');
  long long port = 0;
  if (colon == std::string_view::npos || !readWhole(where.substr(colon + 1), port) ||
      !isPort(port)) {
    return std::nullopt;
  }
  redirect.To.Host = colon == 0 ? asked.Host : std::string(where.substr(0, colon));
  redirect.To.Port = static_cast<int>(port);
  return redirect;
}

// Nothing means the command has no key, and route() then sends it to the master of slot 0. The
// view points into command, which must outlive it.
std::optional<std::string_view> RoutingKey(const std::vector<std::string>& command) {
  if (command.size() < 2) return std::nullopt;
  std::string name = command[0];
  std::transform(name.begin(), name.end(), name.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  if (name == "EVAL" || name == "EVALSHA" || name == "EVAL_RO" || name == "EVALSHA_RO" ||
      name == "FCALL" || name == "FCALL_RO") {
    // The layout is name, script, number of keys, first key: {"EVALSHA", digest, "2", "{a}:1",
    // "{a}:2"} is routed by "{a}:1". The other keys are not looked at, so the caller has to keep
    // them in the same slot.
    unsigned keys = 0;
    if (command.size() < 4 || !readWhole(command[2], keys) || keys == 0) return std::nullopt;
    return command[3];
  }
  for (const char* keyless : {"PING", "WAIT", "SCRIPT", "INFO", "CLUSTER", "AUTH", "SELECT",
                              "CONFIG", "CLIENT", "COMMAND", "ECHO", "TIME", "DBSIZE", "FLUSHALL",
                              "FLUSHDB", "ASKING", "READONLY", "READWRITE"}) {
    if (name == keyless) return std::nullopt;
  }
  // Takes the second word for the key. A command that keeps its key elsewhere needs a case of its
  // own above, or it is routed by the wrong word.
  return command[1];
}

void RedisCluster::ReplyFree::operator()(redisReply* r) const { freeReplyObject(r); }
void RedisCluster::ContextFree::operator()(redisContext* c) const { redisFree(c); }

RedisCluster::RedisCluster(Options options) : m_options(std::move(options)) {
  m_owner.fill(kNoMaster);
  m_known.push_back(m_options.Seed);
  // Throws when no node gives a map, so an object that exists has learnt one at least once.
  learnMap();
}

RedisCluster::~RedisCluster() = default;

// Gives a default RedisNode when the slot has no master. The remainder keeps an oversized slot
// inside the array.
RedisNode RedisCluster::MasterOf(std::uint16_t slot) const {
  const std::uint16_t at = m_owner[slot % kClusterSlots];
  return at == kNoMaster ? RedisNode{} : m_masters[at];
}

// Connects and makes the connection ready for any command: password first, since a protected
// server refuses the rest without it, then the database, then the scripts. Every failure throws
// with the node's name in front, and the half-ready connection is closed as it leaves scope.
RedisCluster::Context RedisCluster::open(const RedisNode& node) const {
  const timeval timeout = asTimeval(m_options.Timeout);
  Context c(redisConnectWithTimeout(node.Host.c_str(), node.Port, timeout));
  if (!c) throw std::runtime_error("out of memory");
  if (c->err) throw std::runtime_error(node.Name() + ": " + c->errstr);
  // The connect timeout ends with the connect; this one bounds each later read and write, so a
  // silent node cannot block the caller forever.
  redisSetTimeout(c.get(), timeout);
  if (!m_options.Password.empty()) {
    const Reply auth = call(*c, {"AUTH", m_options.Password});
    if (!auth) throw std::runtime_error(node.Name() + ": " + c->errstr);
    // Never the password itself.
    if (auth->type == REDIS_REPLY_ERROR) {
      throw std::runtime_error(node.Name() + ": the password was refused");
    }
  }
  // A new connection starts in database 0, so SELECT would add nothing there.
  if (m_options.Database != 0) {
    const Reply select = call(*c, {"SELECT", std::to_string(m_options.Database)});
    if (!select) throw std::runtime_error(node.Name() + ": " + c->errstr);
    if (select->type == REDIS_REPLY_ERROR) {
      throw std::runtime_error(node.Name() + ": " + text(select.get()));
    }
  }
  loadScripts(*c, node);
  return c;
}

void RedisCluster::loadScripts(redisContext& c, const RedisNode& node) const {
  // The digest depends on the script's text alone, so the one returned here need not be compared
  // with the one kept.
  for (const auto& [script, digest] : m_scripts) {
    const Reply loaded = call(c, {"SCRIPT", "LOAD", script});
    if (!loaded) throw std::runtime_error(node.Name() + ": " + c.errstr);
    if (loaded->type != REDIS_REPLY_STRING) {
      throw std::runtime_error(node.Name() + ": SCRIPT LOAD: " + text(loaded.get()));
    }
  }
}

// The map owns the connection, and the pointer holds only until drop(), useMap() or a failed
// script load removes it. When open() throws, nothing is stored and the next call connects afresh.
redisContext* RedisCluster::connection(const RedisNode& node) {
  const auto at = m_connections.find(node.Name());
  if (at != m_connections.end()) return at->second.get();
  return m_connections.emplace(node.Name(), open(node)).first->second.get();
}

void RedisCluster::drop(const RedisNode& node) {
  // Counts only connections that were open; a node that could not be connected to is not a lost
  // one.
  if (m_connections.erase(node.Name()) != 0) ++m_seen.Lost;
}

std::string RedisCluster::AddScript(const std::string& script) {
  // SCRIPT has no key, so this reaches only the master of slot 0.
  const Reply loaded = Run({"SCRIPT", "LOAD", script});
  if (loaded->type != REDIS_REPLY_STRING) {
    throw std::runtime_error("SCRIPT LOAD: " + text(loaded.get()));
  }
  std::string digest = text(loaded.get());
  // Kept before the loop below, so that any connection opened from now on loads it in open().
  m_scripts.emplace_back(script, digest);
  // Connections open already: a master of the map other than slot 0's.
  for (auto at = m_connections.begin(); at != m_connections.end();) {
    const Reply again = call(*at->second, {"SCRIPT", "LOAD", script});
    if (!again || again->type != REDIS_REPLY_STRING) {
      at = m_connections.erase(at);  // it loads every script when it opens again
    } else {
      ++at;
    }
  }
  return digest;
}

void RedisCluster::learnMap() {
  // Masters connected first (no connect to wait for), then the seed and the
  // rest of the last map: a failed master's replica may answer.
  std::vector<RedisNode> candidates;
  // The candidates are copies: a successful learnFrom() rewrites m_masters and m_known through
  // useMap(), and references into those would dangle.
  auto add = [&](const RedisNode& node) {
    if (std::find(candidates.begin(), candidates.end(), node) == candidates.end()) {
      candidates.push_back(node);
    }
  };
  for (const RedisNode& master : m_masters) {
    if (m_connections.contains(master.Name())) add(master);
  }
  add(m_options.Seed);
  for (const RedisNode& node : m_known) add(node);
  std::string why;
  for (const RedisNode& node : candidates) {
    if (learnFrom(node, why)) {
      m_stale = false;
      ++m_seen.MapsLearnt;
      return;
    }
  }
  // Only the last candidate's reason is told. m_stale stays as it was, so a map already marked
  // stale is asked for again by the next pipeline.
  throw std::runtime_error(why);
}

// True once a usable map is in place; false with the reason in why, so that learnMap() goes on to
// the next candidate. Exceptions from connecting or from reading the answer end here too.
bool RedisCluster::learnFrom(const RedisNode& node, std::string& why) {
  try {
    redisContext* c = connection(node);
    const Reply slots = call(*c, {"CLUSTER", "SLOTS"});
    if (!slots) {
      why = node.Name() + ": " + c->errstr;
      drop(node);
      return false;
    }
    if (slots->type == REDIS_REPLY_ERROR) {
      const std::string error = text(slots.get());
      // A node still loading its data answers with an error as well, and must not be mistaken for
      // one without cluster support. Its connection is fine and is kept.
      if (startsWith(error, "LOADING")) {
        why = node.Name() + ": " + error;
        return false;
      }
      // Without cluster support (or without the right to ask): one node.
      m_cluster = false;
      // One range over all slots lets the rest of the code route as in a cluster. It names no
      // replicas, so waitForReplicas() skips this node.
      useMap({SlotRange{0, static_cast<std::uint16_t>(kClusterSlots - 1), node, {}}}, {});
      return true;
    }
    const std::vector<SlotRange> ranges = ReadClusterSlots(*slots, node);
    if (ranges.empty()) {
      why = node.Name() + ": the cluster has no slots assigned yet";
      return false;
    }
    const Reply nodes = call(*c, {"CLUSTER", "NODES"});
    if (!nodes) {
      why = node.Name() + ": " + c->errstr;
      drop(node);
      return false;
    }
    m_cluster = true;
    // c may be gone after this call: useMap() closes the connection when the node that answered is
    // a replica. If CLUSTER NODES was refused, only the replicas listed by CLUSTER SLOTS count.
    useMap(ranges, nodes->type == REDIS_REPLY_STRING ? ReadReplicaCounts(text(nodes.get()), node)
                                                     : std::map<std::string, int>{});
    return true;
  } catch (const std::exception& e) {
    why = e.what();
    drop(node);
    return false;
  }
}

void RedisCluster::useMap(const std::vector<SlotRange>& ranges,
                          const std::map<std::string, int>& replicas) {
  // Indexes in m_owner mean nothing without the m_masters they were made for, so all of it is
  // rebuilt together. masterIndex() keeps m_masters and m_replicated the same length.
  m_masters.clear();
  m_replicated.clear();
  m_known.clear();
  m_owner.fill(kNoMaster);
  auto know = [&](const RedisNode& node) {
    if (std::find(m_known.begin(), m_known.end(), node) == m_known.end()) m_known.push_back(node);
  };
  for (const SlotRange& range : ranges) {
    const std::size_t master = masterIndex(range.Master);
    // Either source naming a replica is enough for WAIT to be asked of this master.
    if (!range.Replicas.empty() || replicas.contains(range.Master.Name())) {
      m_replicated[master] = true;
    }
    // Last is inclusive, hence the + 1: the range 0-5460 fills 5461 entries.
    std::fill(m_owner.begin() + range.First, m_owner.begin() + range.Last + 1,
              static_cast<std::uint16_t>(master));
    know(range.Master);
    for (const RedisNode& replica : range.Replicas) know(replica);
  }
  // A node no longer a master keeps no connection of ours.
  std::erase_if(m_connections, [&](const auto& connection) {
    return std::none_of(m_masters.begin(), m_masters.end(),
                        [&](const RedisNode& m) { return m.Name() == connection.first; });
  });
}

// New masters go to the end, so indexes already in m_owner stay right. One added by a MOVED has no
// known replica until the next map is learnt.
std::size_t RedisCluster::masterIndex(const RedisNode& node) {
  const auto at = std::find(m_masters.begin(), m_masters.end(), node);
  if (at != m_masters.end()) return static_cast<std::size_t>(at - m_masters.begin());
  m_masters.push_back(node);
  m_replicated.push_back(false);
  return m_masters.size() - 1;
}

std::optional<RedisNode> RedisCluster::route(const Command& command) const {
  const auto key = RoutingKey(command);
  const std::uint16_t master = m_owner[key ? KeySlot(*key) : 0];
  if (master == kNoMaster) return std::nullopt;
  return m_masters[master];
}

// One command on its way: ASKING goes before it at the node an ASK named.
struct RedisCluster::Sent {
  // Position in both commands and replies, so that a command sent again still answers in its own
  // place.
  std::size_t Index;
  std::optional<RedisNode> AskAt;
};

// A pipeline's progress: what goes in this round, per node, and what goes
// again in the next.
struct RedisCluster::Round {
  std::vector<Sent> Pending;
  std::vector<Sent> Next;
  std::map<std::string, std::pair<RedisNode, std::vector<Sent>>> ByNode;
  std::vector<RedisNode> Written;   // masters that answered some command
  std::vector<std::string> Reload;  // nodes that lost their scripts
  int Redirects = 0;
  int Failures = 0;
  bool Failed = false;  // this round
  bool Wait = false;    // a slot busy moving: a moment before the next
  std::string Why;

  // Moves the commands from the given one to the last into the next round and out of this one.
  // Iterators into sent from that point on are no longer valid afterwards.
  void fail(const RedisNode& node, const std::string& why, std::vector<Sent>::iterator from,
            std::vector<Sent>& sent) {
    // Messages thrown by open() already begin with the node's name; it is not put there twice.
    Why = why.rfind(node.Name(), 0) == 0 ? why : node.Name() + ": " + why;
    Failed = true;
    Next.insert(Next.end(), from, sent.end());
    sent.erase(from, sent.end());
  }
};

// Replies come back in the order of the commands, none of them null, since the loop ends only when
// each has an answer. The order of execution is weaker: different masters work side by side, and a
// command sent again may run after later ones, or twice if its connection broke. Errors not
// handled by readFrom() are returned as replies for the caller to check. When this throws, some
// commands may have run already.
std::vector<RedisCluster::Reply> RedisCluster::Pipeline(const std::vector<Command>& commands,
                                                        Copies copies) {
  std::vector<Reply> replies(commands.size());
  Round round;
  for (std::size_t i = 0; i < commands.size(); ++i) round.Pending.push_back({i, std::nullopt});
  while (!round.Pending.empty()) {
    if (round.Failures >= kMostFailures) throw std::runtime_error(round.Why);
    if (round.Redirects > kMostRedirects) {
      throw std::runtime_error("still redirected after " + std::to_string(kMostRedirects) +
                               " tries (" + round.Why + ")");
    }
    // After 2 redirections this waits 10 ms; the check above keeps it to 80 ms at most.
    if (round.Wait) std::this_thread::sleep_for(std::chrono::milliseconds(5 * round.Redirects));
    // Only between rounds, because a new map may close connections that a round is using.
    if (m_stale) learnMap();
    runRound(round, commands, replies);
  }
  if (copies == Copies::Replica) waitForReplicas(round.Written);
  return replies;
}

RedisCluster::Reply RedisCluster::Run(const Command& command) {
  return std::move(Pipeline({command})[0]);
}

void RedisCluster::runRound(Round& round, const std::vector<Command>& commands,
                            std::vector<Reply>& replies) {
  round.ByNode.clear();
  round.Failed = round.Wait = false;
  for (const Sent& sent : round.Pending) {
    // A node named by an ASK goes before the map, which still gives the slot to the old master.
    const auto node = sent.AskAt ? sent.AskAt : route(commands[sent.Index]);
    if (!node) {
      const auto key = RoutingKey(commands[sent.Index]);
      round.Why = "no master serves slot " + std::to_string(key ? KeySlot(*key) : 0);
      // Counts as a failed round: the map is fetched again, and the pipeline gives up if a second
      // round fails as well.
      round.Failed = m_stale = true;
      round.Next.push_back(sent);
      continue;
    }
    auto& [where, list] = round.ByNode[node->Name()];
    where = *node;
    list.push_back(sent);
  }
  round.Pending.clear();
  // Two separate passes: writing to all nodes before reading from the first lets them work at the
  // same time.
  for (auto& [name, part] : round.ByNode) sendTo(round, part.first, commands);
  for (auto& [name, part] : round.ByNode) readFrom(round, part.first, replies);
  for (const std::string& name : round.Reload) {
    if (const auto at = m_connections.find(name); at != m_connections.end()) {
      try {
        // SCRIPT LOAD reads its own reply at once, so the node must have no other replies
        // outstanding.
        loadScripts(*at->second, round.ByNode[name].first);
      } catch (const std::exception&) {
        m_connections.erase(at);  // loads them when it opens again
      }
    }
  }
  round.Reload.clear();
  if (round.Failed) {
    // Once per round, however many nodes failed in it: two masters lost together leave one more
    // try, while a second failed round ends the pipeline.
    ++round.Failures;
    m_stale = true;
  }
  round.Pending = std::move(round.Next);
  // A vector that was moved from has no promised content; the next round needs it empty.
  round.Next.clear();
}

void RedisCluster::sendTo(Round& round, const RedisNode& node,
                          const std::vector<Command>& commands) {
  auto& sent = round.ByNode[node.Name()].second;
  redisContext* c = nullptr;
  try {
    c = connection(node);
  } catch (const std::exception& e) {
    // Nothing was sent and no connection stored, so the whole part goes again and there is nothing
    // to drop.
    round.fail(node, e.what(), sent.begin(), sent);
    return;
  }
  for (const Sent& s : sent) {
    // ASKING holds for just the next command on the connection, so the two must stay next to each
    // other.
    if (s.AskAt) append(*c, {"ASKING"});
    append(*c, commands[s.Index]);
  }
  if (!flush(*c)) {
    // Called before drop(), which frees the context that errstr belongs to. It also empties sent,
    // which tells readFrom() to leave this node alone.
    round.fail(node, c->errstr, sent.begin(), sent);
    drop(node);
  }
}

void RedisCluster::readFrom(Round& round, const RedisNode& node, std::vector<Reply>& replies) {
  auto& sent = round.ByNode[node.Name()].second;
  // Empty after a failed sendTo(), when there may be no connection and at() below would throw.
  if (sent.empty()) return;
  redisContext& c = *m_connections.at(node.Name());
  bool answered = false;
  for (auto s = sent.begin(); s != sent.end(); ++s) {
    // A command sent after ASKING has two replies, and the first is replaced by the second. If the
    // first cannot be read, the second is not tried and the failure is handled once, below.
    Reply reply = s->AskAt ? nextReply(c) : nullptr;
    if (!s->AskAt || reply) reply = nextReply(c);
    if (!reply) {
      // It may have run, or not: it goes again, with what followed it.
      round.fail(node, c.errstr, s, sent);
      drop(node);
      break;
    }
    // This view looks into reply, so the branches below copy the text into Why while reply still
    // owns it.
    const std::string_view error = reply->type == REDIS_REPLY_ERROR
                                       ? std::string_view(reply->str, reply->len)
                                       : std::string_view();
    if (const auto redirect = ReadRedirect(error, node)) {
      ++round.Redirects;
      round.Why = node.Name() + ": " + std::string(error);
      if (redirect->Ask) {
        ++m_seen.Asked;
        // The map is left alone: the old master keeps the slot while it is moving, and only this
        // command goes elsewhere.
        round.Next.push_back({s->Index, redirect->To});
      } else {
        ++m_seen.Moved;
        // Corrects this one slot at once, while m_stale has the whole map learnt again before the
        // next round, since other slots have probably moved too.
        m_owner[redirect->Slot] = static_cast<std::uint16_t>(masterIndex(redirect->To));
        m_stale = true;
        round.Next.push_back({s->Index, std::nullopt});
      }
    } else if (startsWith(error, "TRYAGAIN")) {
      // Keys of one command split by a slot on the move, for a moment.
      ++round.Redirects;
      round.Wait = true;
      round.Why = node.Name() + ": " + std::string(error);
      // Routed by the map again, without any earlier ASK; if the slot is still moving, a new ASK
      // will say so.
      round.Next.push_back({s->Index, std::nullopt});
    } else if (startsWith(error, "CLUSTERDOWN") || startsWith(error, "LOADING") ||
               startsWith(error, "MASTERDOWN")) {
      round.Failed = true;
      round.Why = node.Name() + ": " + std::string(error);
      round.Next.push_back({s->Index, std::nullopt});
    } else if (startsWith(error, "NOSCRIPT")) {
      // Restarted, or its scripts flushed: loaded again once this node's
      // replies are all read.
      ++round.Redirects;
      if (std::find(round.Reload.begin(), round.Reload.end(), node.Name()) == round.Reload.end()) {
        round.Reload.push_back(node.Name());
      }
      // Keeps its ASK target, unlike the branches above: the node was right and only lacked the
      // script.
      round.Next.push_back(*s);
    } else {
      replies[s->Index] = std::move(reply);
      answered = true;
    }
  }
  // A node that answered in several rounds is listed once, so it gets a single WAIT.
  if (answered &&
      std::find(round.Written.begin(), round.Written.end(), node) == round.Written.end()) {
    round.Written.push_back(node);
  }
}

// Each master written to that the map says has a replica: the writes count
// once one replica holds them, so that a failover to it keeps them.
void RedisCluster::waitForReplicas(const std::vector<RedisNode>& written) {
  std::vector<std::pair<RedisNode, redisContext*>> asked;
  for (const RedisNode& node : written) {
    const auto at = std::find(m_masters.begin(), m_masters.end(), node);
    const auto connection = m_connections.find(node.Name());
    // Skips nodes that the current map no longer calls masters, those without a known replica and
    // those whose connection is gone.
    if (at == m_masters.end() || !m_replicated[static_cast<std::size_t>(at - m_masters.begin())] ||
        connection == m_connections.end()) {
      continue;
    }
    // ReplicaWait has to stay below the connection's Timeout, or reading the answer gives up first
    // and the connection is dropped. To Redis, 0 means no limit.
    append(*connection->second, {"WAIT", "1", std::to_string(m_options.ReplicaWait.count())});
    asked.emplace_back(node, connection->second.get());
  }
  std::string why;
  for (auto& [node, c] : asked) {
    // All the WAITs go out before any answer is read, so the masters wait side by side and the
    // total is about one ReplicaWait rather than their sum.
    if (!flush(*c)) {
      why = node.Name() + ": " + c->errstr;
      drop(node);
      // drop() freed the context; null keeps the loop below from reading it.
      c = nullptr;
    }
  }
  // Every answer is read before any failure is thrown, so that no
  // connection is left with one unread.
  for (const auto& [node, c] : asked) {
    if (!c) continue;
    const Reply copies = nextReply(*c);
    if (!copies) {
      why = node.Name() + ": " + c->errstr;
      drop(node);
    } else if (copies->type != REDIS_REPLY_INTEGER || copies->integer < 1) {
      why = node.Name() + ": no replica holds the writes after " +
            std::to_string(m_options.ReplicaWait.count()) + " ms";
    }
  }
  if (!why.empty()) {
    m_stale = true;  // the replica may have failed meanwhile
    throw std::runtime_error(why);
  }
}

}  // namespace smpp
