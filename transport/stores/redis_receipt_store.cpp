#include "transport/stores/redis_receipt_store.h"

#include <hiredis/hiredis.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <random>
#include <stdexcept>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "common/no_receipt.h"
#include "transport/smpp/message_ids.h"
#include "transport/stores/redis_run_scripts.h"
#include "transport/stores/redis_scripts.h"
#include "transport/stores/redis_store_parts.h"

namespace smpp {

namespace redis_store {

// A reply's text: a string, a status, or an error's message (which was
// dropped before, leaving reports such as "SCRIPT LOAD: ").
std::string text(const redisReply* r) {
  return r && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS ||
               r->type == REDIS_REPLY_ERROR)
             ? std::string(r->str, r->len)
             : std::string();
}

std::string PackRecord(const std::string& sms, std::uint32_t parts, std::int64_t at,
                       std::uint64_t owner) {
  std::string packed = sms;
  for (const std::string& item :
       {std::to_string(parts), std::to_string(at), std::to_string(owner)}) {
    packed.append(1, '\0').append(item);
  }
  return packed;
}

RunRecord UnpackRecord(std::string_view packed) {
  RunRecord record;
  std::string* fixed[] = {&record.Sms, &record.Parts, &record.At, &record.Owner};
  std::size_t item = 0;
  for (std::size_t from = 0; from <= packed.size(); ++item) {
    const std::size_t end = std::min(packed.find('\0', from), packed.size());
    const std::string_view value = packed.substr(from, end - from);
    from = end + 1;
    if (item < 4) {
      fixed[item]->assign(value);
    } else if (value.starts_with('i')) {
      record.Ids.emplace_back(value.substr(1));
    } else if (value.starts_with('t')) {
      record.Telling.assign(value.substr(1));
    }
  }
  return record;
}

}  // namespace redis_store

using redis_store::kAliveMark;
using redis_store::nowMilliseconds;
using redis_store::readWhole;
using redis_store::text;
namespace {

// A program marks itself alive every 2 s for 6 s; the others look for
// programs no longer alive every 3 s.
constexpr auto kAliveEvery = std::chrono::seconds(2);
constexpr auto kAliveFor = std::chrono::seconds(6);
constexpr auto kTakeOverEvery = std::chrono::seconds(3);
constexpr auto kRetryAlive = std::chrono::seconds(1);
constexpr auto kRetryReceipts = std::chrono::milliseconds(200);
// Receipts (and ids) one script call takes at most. A call costs Redis
// more than its size: ten thousand receipts in one took 27 us of its CPU a
// message, calls of 64 about 17 (Lua's collector walks what a call holds).
constexpr std::size_t kReceiptsPerCall = 64;
// How long a told message's ids are kept (a receipt repeated gets nothing,
// a request sent again its answer).
constexpr auto kToldKept = std::chrono::seconds(60);

// Names what one Redis holds, from the time it was first written to.
std::string newGeneration() {
  std::random_device random;
  return std::to_string(random()) + "-" + std::to_string(random());
}

const char* outcomeLetter(std::uint32_t outcome) {
  switch (static_cast<DeliveryOutcome>(outcome)) {
    case DeliveryOutcome::EnRoute:
      return "E";
    case DeliveryOutcome::Delivered:
      return "D";
    case DeliveryOutcome::Failed:
      break;
  }
  return "F";
}

}  // namespace

const RedisReceiptStore::Layout RedisReceiptStore::kLayout{"waiting", "m:", true};
const RedisReceiptStore::Layout RedisReceiptStore::kEarlierLayout{"records", "r:", false};

RedisReceiptStore::RedisReceiptStore(RedisLocation where, std::string password, std::string account,
                                     std::chrono::seconds maxAge, std::size_t capacity,
                                     std::chrono::milliseconds receiptHold, Report report,
                                     Resolved resolved, Orphans orphans, ReceiptIds ids)
    : BatchedJournal("redis://" + where.Host + ":" + std::to_string(where.Port) + "/" +
                         std::to_string(where.Database),
                     std::move(report)),
      m_where(std::move(where)),
      m_password(std::move(password)),
      m_account(std::move(account)),
      m_maxAge(maxAge),
      m_capacity(capacity),
      m_receiptHold(receiptHold),
      m_resolved(std::move(resolved)),
      m_orphans(std::move(orphans)),
      m_ids(ids) {
  connect();
  claimInstance();
  markAlive();
  SetNextRecord((m_instance << 32) + 1);
  // What programs no longer alive left is taken over by the store's
  // thread at once, so that however much it is, the link need not wait.
  m_nextTakeOver = std::chrono::steady_clock::now();
  Start();
}

// A number no live program holds: after Redis lost what it held, its
// counter starts again below the numbers of programs still running, and
// their marks of life say which are taken.
void RedisReceiptStore::claimInstance() {
  for (int tries = 0; tries < 1000; ++tries) {
    const Reply instance = command({"INCR", key("instances")});
    if (instance->type != REDIS_REPLY_INTEGER) throw std::runtime_error("INCR failed");
    m_instance = static_cast<std::uint64_t>(instance->integer);
    const Reply mine =
        command({"SET", key("alive:" + std::to_string(m_instance)), kAliveMark, "PX",
                 std::to_string(std::chrono::milliseconds(kAliveFor).count()), "NX"});
    if (mine->type == REDIS_REPLY_STATUS) return;
  }
  throw std::runtime_error("no free program number");
}

RedisReceiptStore::~RedisReceiptStore() {
  Stop();
  if (m_redis) {
    try {
      command({"DEL", key("alive:" + std::to_string(m_instance))});
    } catch (const std::exception&) {
      // Gone already: its mark runs out on its own.
    }
  }
}

void RedisReceiptStore::connect() {
  RedisCluster::Options options;
  options.Seed = {m_where.Host, m_where.Port};
  options.Password = m_password;  // refused in those words, never shown
  options.Database = m_where.Database;
  auto redis = std::make_unique<RedisCluster>(std::move(options));
  // Loaded on every master, then named by their digests.
  namespace lua = redis_scripts;
  for (auto [script, sha] :
       {std::pair{lua::kSettle, &m_settle}, std::pair{lua::kAccept, &m_accept},
        std::pair{lua::kResolve, &m_resolve}, std::pair{lua::kClaim, &m_claim},
        std::pair{lua::kExpire, &m_expire}, std::pair{lua::kClaimHeld, &m_claimHeld},
        std::pair{lua::kHandOver, &m_handOver}, std::pair{lua::kClaimInRun, &m_claimInRun},
        std::pair{lua::kToHashes, &m_toHashes}}) {
    *sha = redis->AddScript(std::string(lua::kCommon) + lua::kRuns + lua::kCommonRecords + script);
  }
  if (!m_groups) m_groups.emplace(m_account, redis->IsCluster());
  m_redis = std::move(redis);
  markAlive();  // and sees whether this Redis still holds what it held
}

// A lost connection is found again by the client itself, on the master
// that serves the slot by then.
RedisReceiptStore::Reply RedisReceiptStore::command(const std::vector<std::string>& args) {
  if (!m_redis) connect();
  return m_redis->Run(args);
}

std::vector<RedisReceiptStore::Reply> RedisReceiptStore::commands(
    const std::vector<std::vector<std::string>>& list) {
  if (!m_redis) connect();
  return m_redis->Pipeline(list);
}

// The mark of life (once the program has its number), the generation of
// what Redis holds (set by whichever program sees it missing first), and
// the count of writes it holds. On a cluster each group has its generation
// and its count (a master of them may lose what it held alone), and the
// account's own keys have a generation.
void RedisReceiptStore::markAlive() {
  std::vector<std::string> prefixes;
  for (std::size_t g = 0; g < m_groups->Count(); ++g) prefixes.push_back(m_groups->Prefix(g));
  if (prefixes[0] != m_groups->Account()) prefixes.push_back(m_groups->Account());
  std::vector<std::vector<std::string>> list;
  for (const std::string& prefix : prefixes) {
    list.push_back({"SET", prefix + "generation", newGeneration(), "NX"});
    list.push_back({"GET", prefix + "generation"});
    list.push_back({"GET", prefix + "seq"});
  }
  if (m_instance != 0) {
    list.push_back({"SET", key("alive:" + std::to_string(m_instance)), kAliveMark, "PX",
                    std::to_string(std::chrono::milliseconds(kAliveFor).count())});
  }
  const auto replies = commands(list);
  // A cluster coming back whole answers some keys and not yet others
  // (CLUSTERDOWN, TRYAGAIN): nothing is judged of what it holds till all
  // answer, as an error read as a generation or a count made a master that
  // lost everything look unchanged.
  for (const Reply& reply : replies) {
    if (reply->type == REDIS_REPLY_ERROR) throw std::runtime_error(text(reply.get()));
  }
  m_nextAlive = m_nextMark = std::chrono::steady_clock::now() + kAliveEvery;
  m_count.resize(m_groups->Count(), 0);
  std::vector<std::size_t> lost;
  std::vector<long long> counts(prefixes.size(), 0);
  for (std::size_t at = 0; at < prefixes.size(); ++at) {
    readWhole(text(replies[3 * at + 2].get()), counts[at]);
    if (generationChanged(at, *replies[3 * at + 1])) lost.push_back(at);
  }
  if (!lost.empty()) lostEverything(lost);
  for (std::size_t g = 0; g < m_groups->Count(); ++g) {
    if (std::find(lost.begin(), lost.end(), g) != lost.end()) {
      m_count[g] = counts[g];  // all it held is told already
    } else {
      checkCount(g, counts[g]);
    }
  }
  findPreviousLayout();
}

// The mark of life alone, between the round trips of a long write: a
// batch of receipts still learning which ids count goes a round trip a
// group, and a thousand of them outlasted the mark, so that another
// program took over our messages as we sent them.
void RedisReceiptStore::keepMarked() {
  const auto now = std::chrono::steady_clock::now();
  if (m_instance == 0 || now < m_nextMark) return;
  command({"SET", key("alive:" + std::to_string(m_instance)), kAliveMark, "PX",
           std::to_string(std::chrono::milliseconds(kAliveFor).count())});
  m_nextMark = now + kAliveEvery;
}

// Told as the session tells what it stops waiting for.
void RedisReceiptStore::giveUpOld() {
  const auto oldest = std::chrono::duration_cast<std::chrono::milliseconds>(
      (std::chrono::system_clock::now() - m_maxAge).time_since_epoch());
  const auto toldBefore = std::chrono::milliseconds(nowMilliseconds()) - kToldKept;
  // On a cluster each group keeps its share of the capacity: runs of
  // records go to the groups in turn, so that they fill alike.
  const std::size_t groups = m_groups->Count();
  std::vector<std::vector<std::string>> calls;
  for (std::size_t g = 0; g < groups; ++g) {
    const std::string& prefix = m_groups->Prefix(g);
    calls.push_back({"EVALSHA", m_expire, "1", prefix, prefix, std::to_string(oldest.count()),
                     std::to_string((m_capacity + groups - 1) / groups),
                     std::to_string(toldBefore.count())});
  }
  for (const Reply& dropped : commands(calls)) {
    if (dropped->type != REDIS_REPLY_ARRAY || dropped->elements != 2) continue;
    const redisReply& given = *dropped->element[0];
    for (std::size_t i = 0; given.type == REDIS_REPLY_ARRAY && i + 1 < given.elements; i += 2) {
      const std::string sms = text(given.element[i + 1]);
      m_report(false, text(given.element[i]) == "age" ? talvo::NoReceiptCameText(sms)
                                                      : talvo::NoReceiptRoomText(sms, m_capacity));
    }
    reportUnreadable(*dropped->element[1]);
  }
}

// Records the scripts could not read, and dropped: record and SMS id ('' if
// that could not be read either), in pairs.
void RedisReceiptStore::reportUnreadable(const redisReply& records) {
  for (std::size_t i = 0; records.type == REDIS_REPLY_ARRAY && i + 1 < records.elements; i += 2) {
    const std::string sms = text(records.element[i + 1]);
    m_report(true, "A record of the receipt store " + m_storeName + " (" +
                       (sms.empty() ? "record " + text(records.element[i]) : "SMS ID " + sms) +
                       ") cannot be read: it is dropped, and that message's outcome is not told");
  }
}

bool RedisReceiptStore::Tick(std::string& error) {
  const auto now = std::chrono::steady_clock::now();
  try {
    if (!m_later.empty() && now >= m_nextRetry) {
      checkTellers();
      for (auto& change : m_later) queue(std::move(change));
      m_later.clear();
    }
    keepHeld();
    if (now >= m_nextAlive) markAlive();
    if (now >= m_nextTakeOver) {
      m_nextTakeOver = now + kTakeOverEvery;
      takeOver();
      giveUpOld();
    }
  } catch (const std::exception& e) {
    // Tried again a little later, not at every wake-up: a Redis that does
    // not answer at all takes the connect timeout each time.
    m_nextAlive = now + kRetryAlive;
    error = e.what();
    return false;
  }
  return true;
}

// One batch of changes as Redis commands, which of them decide a receipt
// (by the index of its change), and where the next round starts.
struct RedisReceiptStore::Batch {
  struct Receipts {
    std::size_t Command;
    std::vector<std::size_t> Changes;  // in the order of the command's answers
    bool Learns = true;                // what the call says counts now is taken
  };
  std::vector<std::vector<std::string>> Commands;
  std::vector<Receipts> Resolves;
  std::size_t End = 0;  // the changes these commands write end here
  // The commands, last, that count the write in each group it writes to:
  // by their index, and the group's.
  std::vector<std::pair<std::size_t, std::size_t>> Counts;
};

// Each group the commands write to counts the write, by a command of its
// own at the end (on one Redis, the one group).
void RedisReceiptStore::countWrites(Batch& batch) const {
  std::vector<bool> written(m_groups->Count(), false);
  for (const auto& command : batch.Commands) {
    const std::size_t at = command[0] == "EVALSHA" ? 3 : 1;
    if (command.size() <= at) continue;
    for (std::size_t g = 0; g < written.size(); ++g) {
      if (command[at].rfind(m_groups->Prefix(g), 0) == 0) written[g] = true;
    }
  }
  for (std::size_t g = 0; g < written.size(); ++g) {
    if (!written[g]) continue;
    batch.Counts.emplace_back(batch.Commands.size(), g);
    batch.Commands.push_back({"INCR", groupKey(g, "seq")});
  }
}

bool RedisReceiptStore::Write(const std::vector<Change>& changes, std::string& error) {
  try {
    if (!m_redis) connect();
    // On a cluster receipts are looked for in every group first, which
    // the batch's own hand-overs and ids must have reached.
    const bool looked =
        m_groups->Count() > 1 && std::any_of(changes.begin(), changes.end(), [](const Change& c) {
          return c.What == Change::Kind::Resolve;
        });
    // Of each group written to, the count of writes as this write left it.
    std::vector<std::pair<std::size_t, long long>> counted;
    auto send = [&](Batch& batch) {
      keepMarked();
      countWrites(batch);
      const auto replies = m_redis->Pipeline(batch.Commands, RedisCluster::Copies::Replica);
      if (!readReplies(batch, replies, changes, error)) return false;
      for (const auto& [command, group] : batch.Counts) {
        if (replies[command]->type == REDIS_REPLY_INTEGER) {
          counted.emplace_back(group, replies[command]->integer);
        }
      }
      return true;
    };
    if (looked) {
      Batch first;
      handOvers(changes, first.Commands);
      if (!first.Commands.empty() && !send(first)) return false;
    }
    // The lengths our answers' ids have: a receipt whose id has none of
    // them may teach the other base, as it can be no program's answer.
    for (const Change& c : changes) {
      if (c.What == Change::Kind::Accepted) m_answerForms.Saw(c.Text);
    }
    std::size_t from = 0;
    do {
      Batch batch = commandsFor(changes, from, receiptGroups(changes, from), !looked);
      if (!send(batch)) return false;
      from = batch.End;
    } while (from < changes.size());
    rememberWritten(changes);
    try {
      for (const auto& [group, count] : counted) checkCount(group, count);
    } catch (const std::exception& e) {
      error = e.what();  // written, all the same: only the check is tried again
    }
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  return true;
}

// On a cluster, the group of each receipt from from on, by the index of
// its change: where the message its id names lies.
std::vector<ReceiptHome> RedisReceiptStore::receiptGroups(const std::vector<Change>& changes,
                                                          std::size_t from) {
  if (m_groups->Count() == 1) return {};
  std::vector<std::vector<std::string>> readings;
  std::vector<std::string> askers;
  std::vector<std::size_t> receipts;
  for (std::size_t n = from; n < changes.size(); ++n) {
    if (changes[n].What != Change::Kind::Resolve) continue;
    readings.push_back(CanonicalReadings(changes[n].Text, m_ids));
    askers.push_back(asker(changes[n]));
    receipts.push_back(n);
  }
  std::vector<ReceiptHome> homes(changes.size());
  if (receipts.empty()) return homes;
  const auto found =
      FindReceiptGroups(*m_redis, *m_groups, readings, m_ids != ReceiptIds::OtherBase, askers);
  for (std::size_t i = 0; i < receipts.size(); ++i) homes[receipts[i]] = found[i];
  return homes;
}

// A script's call on a group with the arguments gathered for it; its
// prefix is the key that routes it.
std::vector<std::string> RedisReceiptStore::scriptCall(const std::string& sha, std::size_t group,
                                                       std::vector<std::string>& arguments) const {
  const std::string& prefix = m_groups->Prefix(group);
  std::vector<std::string> eval{"EVALSHA", sha, "1", prefix, prefix};
  eval.insert(eval.end(), std::make_move_iterator(arguments.begin()),
              std::make_move_iterator(arguments.end()));
  arguments.clear();
  return eval;
}

// Hand-overs and ids first, each kind in as few commands as it can take
// (a record's hand-over, then its ids, come before anything that settles
// it); receipts and settlements after, in their order, those of a kind in
// a row taken together. Hand-overs and ids all go in the first round. On a
// cluster each kind goes in a command per group.
RedisReceiptStore::Batch RedisReceiptStore::commandsFor(const std::vector<Change>& changes,
                                                        std::size_t from,
                                                        const std::vector<ReceiptHome>& homes,
                                                        bool withHandOvers) const {
  Batch batch{{}, {}, changes.size(), {}};
  if (from == 0 && withHandOvers) handOvers(changes, batch.Commands);
  auto& commands = batch.Commands;
  const std::size_t groups = m_groups->Count();
  std::vector<std::vector<std::string>> settling(groups), resolving(groups);
  auto settle = [&](std::size_t least = 1) {
    for (std::size_t g = 0; g < groups; ++g) {
      if (settling[g].size() >= least) commands.push_back(scriptCall(m_settle, g, settling[g]));
    }
  };
  std::vector<std::vector<std::size_t>> resolvingChanges(groups);
  auto resolve = [&] {
    bool any = false;
    for (std::size_t g = 0; g < groups; ++g) {
      if (resolving[g].empty()) continue;
      batch.Resolves.push_back({commands.size(), std::exchange(resolvingChanges[g], {})});
      commands.push_back(scriptCall(m_resolve, g, resolving[g]));
      any = true;
    }
    return any;
  };
  const bool learning = m_ids == ReceiptIds::Learn;
  const char* sent = learning ? "L" : m_ids == ReceiptIds::AsGiven ? "G" : "O";
  for (std::size_t n = from; n < changes.size(); ++n) {
    const Change& c = changes[n];
    if (c.What == Change::Kind::Settled) {
      if (resolve() && learning) {
        batch.End = n;  // it opens the next round; none waits, as receipts came last
        return batch;
      }
      settling[m_groups->Of(c.Record)].push_back(std::to_string(c.Record));
      settle(kReceiptsPerCall);  // a call's cost grows faster than its size
    } else if (c.What == Change::Kind::Resolve) {
      settle();
      const ReceiptHome home = homes.empty() ? ReceiptHome{} : homes[n];
      const std::size_t g = home.Group;
      // While learning, a round's receipts are of one group (one call), and
      // one whose readings name messages in two groups goes alone.
      if (learning && (resolvingChanges[g].empty() || home.Split) && resolve()) {
        batch.End = n;
        return batch;
      }
      if (resolving[g].empty()) {
        resolving[g].push_back(std::to_string(nowMilliseconds()));
        resolving[g].push_back(sent);
        resolving[g].push_back(m_goneTellers);
      }
      auto readings = CanonicalReadings(c.Text, m_ids);
      // Two messages fit, in two groups: not guessed, as the tracker tells
      // none; unless the id has hex letters, which teaches the id as given
      // (the tracker's rule): its script then sees that reading alone.
      const bool split = learning && home.Split;
      const bool lettered = split && AnswerForms::HasHexLetters(c.Text);
      if (split) readings.resize(lettered ? 1 : 0);
      resolving[g].push_back(outcomeLetter(c.Parts));
      resolving[g].push_back(asker(c));
      resolving[g].push_back(learning && !m_answerForms.CouldBeAnswer(c.Text) ? "1" : "0");
      resolving[g].push_back(std::to_string(readings.size()));
      for (auto& r : readings) resolving[g].push_back(std::move(r));
      resolvingChanges[g].push_back(n);
      if (split) {
        // Its group's script sees one of the two messages, and would learn
        // from it what the other forbids: nothing is learnt, as the
        // tracker learns nothing when both readings name a message of an
        // id of digits alone.
        resolve();
        batch.Resolves.back().Learns = lettered;
        batch.End = n + 1;
        return batch;
      }
      if (resolvingChanges[g].size() >= kReceiptsPerCall && resolve() && learning) {
        batch.End = n + 1;
        return batch;
      }
    }
  }
  resolve();
  settle();
  return batch;
}

void RedisReceiptStore::handOvers(const std::vector<Change>& changes,
                                  std::vector<std::vector<std::string>>& commands) const {
  const std::size_t groups = m_groups->Count();
  std::vector<std::vector<std::string>> handed(groups), accepted(groups);
  for (const Change& c : changes) {
    const std::string record = std::to_string(c.Record);
    const std::size_t g = m_groups->Of(c.Record);
    if (c.What == Change::Kind::Handed && m_previousAlive) {
      // As a program of the previous layout reads them.
      commands.push_back({"HSET", groupKey(g, kLayout.Record + record), "sms", c.Text, "parts",
                          std::to_string(c.Parts), "at", std::to_string(c.When), "owner",
                          std::to_string(m_instance)});
      commands.push_back({"ZADD", groupKey(g, kLayout.Waiting), std::to_string(c.When), record});
    } else if (c.What == Change::Kind::Handed) {
      handed[g].push_back(record);
      handed[g].push_back(std::to_string(c.When));
      handed[g].push_back(redis_store::PackRecord(c.Text, c.Parts, c.When, m_instance));
      if (handed[g].size() >= 3 * kReceiptsPerCall) {
        commands.push_back(scriptCall(m_handOver, g, handed[g]));
      }
    } else if (c.What == Change::Kind::Accepted) {
      accepted[g].push_back(record);
      accepted[g].push_back(CanonicalId(c.Text));
      if (accepted[g].size() >= 2 * kReceiptsPerCall) {
        // After the hand-overs gathered so far: an id of a record not yet
        // written is dropped, as that of a record gone.
        if (!handed[g].empty()) commands.push_back(scriptCall(m_handOver, g, handed[g]));
        commands.push_back(scriptCall(m_accept, g, accepted[g]));
      }
    }
  }
  for (std::size_t g = 0; g < groups; ++g) {
    if (!handed[g].empty()) commands.push_back(scriptCall(m_handOver, g, handed[g]));
  }
  for (std::size_t g = 0; g < groups; ++g) {
    if (!accepted[g].empty()) commands.push_back(scriptCall(m_accept, g, accepted[g]));
  }
}

// Replies in order; a receipt's is told as soon as it is read, so that a
// batch cut short is not told twice when it goes again (the script finds
// nothing to tell the second time).
bool RedisReceiptStore::readReplies(const Batch& batch, const std::vector<Reply>& replies,
                                    const std::vector<Change>& changes, std::string& error) {
  std::size_t nextResolve = 0;
  for (std::size_t i = 0; i < batch.Commands.size(); ++i) {
    const Reply& reply = replies[i];
    if (reply->type == REDIS_REPLY_ERROR) {
      error = text(reply.get());
      // Connected again, and the scripts loaded again, for the batch
      // written again.
      m_redis.reset();
      return false;
    }
    if (nextResolve < batch.Resolves.size() && batch.Resolves[nextResolve].Command == i) {
      const auto& decided = batch.Resolves[nextResolve++].Changes;
      // An answer for each receipt, the readings that count now, and the
      // records found unreadable.
      if (reply->type != REDIS_REPLY_ARRAY || reply->elements != decided.size() + 2) {
        error = "the receipt script answered " + std::to_string(reply->elements) + " of " +
                std::to_string(decided.size()) + " receipts";
        m_redis.reset();
        return false;
      }
      for (std::size_t k = 0; k < decided.size(); ++k) {
        receiptDecided(changes[decided[k]], *reply->element[k]);
      }
      const std::string way = text(reply->element[decided.size()]);
      if (way == "G" && batch.Resolves[nextResolve - 1].Learns) m_ids = ReceiptIds::AsGiven;
      if (way == "O" && batch.Resolves[nextResolve - 1].Learns) m_ids = ReceiptIds::OtherBase;
      reportUnreadable(*reply->element[decided.size() + 1]);
    } else if (reply->type == REDIS_REPLY_ARRAY) {
      reportUnreadable(*reply);  // the ids' script: the records it found unreadable
    }
  }
  return true;
}

// What the receipt script decided for one receipt: its outcome to tell, an
// id nobody awaits, or not known yet (tried again for a while).
void RedisReceiptStore::receiptDecided(const Change& c, const redisReply& reply) {
  ResolvedReceipt result;
  result.Token = c.Record;
  result.Serial = c.Serial;
  const bool unknown = reply.type == REDIS_REPLY_INTEGER && reply.integer == 0;
  // Told by a program that has not handled it yet: a repeat once that one
  // settles it, ours to tell once it is found gone (its mark of life runs
  // out within kAliveFor, which the hold outlasts however short).
  std::uint64_t teller = 0;
  const bool awaitsTeller = reply.type == REDIS_REPLY_STRING && text(&reply).starts_with("T") &&
                            readWhole(text(&reply).substr(1), teller);
  if (awaitsTeller) m_tellers.insert(teller);
  if (unknown || awaitsTeller) {
    // Not known yet: its answer or its part's id may still be on the way.
    Change later = c;
    if (later.When == 0) later.When = nowMilliseconds() + m_receiptHold.count();
    if (awaitsTeller) {
      later.When =
          std::max(later.When,
                   nowMilliseconds() + std::chrono::milliseconds(kAliveFor + kAliveEvery).count());
    }
    if (nowMilliseconds() < later.When) {
      if (c.When == 0) m_newlyHeld.push_back(later);
      m_later.push_back(std::move(later));
      m_nextRetry = std::chrono::steady_clock::now() + kRetryReceipts;
      return;
    }
  }
  // Decided: a receipt held meanwhile is let go in Redis too.
  if (c.When != 0) m_heldGone.push_back(asker(c));
  if (unknown) {
    result.UnknownId = c.Text;
  } else if (reply.type == REDIS_REPLY_ARRAY && (reply.elements == 2 || reply.elements == 3)) {
    // Told (the record comes with a final outcome): not ours to tell
    // again, whatever Redis loses.
    std::uint64_t record = 0;
    if (reply.elements == 3 && readWhole(text(reply.element[2]), record)) m_own.erase(record);
    ReceiptReport report;
    report.Record = record;  // settled once handled
    report.SmsId = text(reply.element[0]);
    report.Outcome = static_cast<DeliveryOutcome>(c.Parts);
    if (report.Outcome == DeliveryOutcome::Failed) report.Reason = c.Reason;
    // A record written by another program, or by hand, may hold anything:
    // its hand-over time, unreadable, is taken as now rather than throwing
    // out of the store's thread.
    const std::string at = text(reply.element[1]);
    std::int64_t ms = 0;
    const auto [end, ec] = std::from_chars(at.data(), at.data() + at.size(), ms);
    const auto handedOver =
        ec == std::errc() && end == at.data() + at.size()
            ? std::chrono::system_clock::time_point(std::chrono::milliseconds(ms))
            : std::chrono::system_clock::now();
    report.Since = Clock::now() - std::chrono::duration_cast<Clock::duration>(
                                      std::chrono::system_clock::now() - handedOver);
    result.Report = std::move(report);
  }
  m_resolved(std::move(result));
}

}  // namespace smpp
