#include "transport/stores/redis_receipt_store.h"

#include <hiredis/hiredis.h>
#include <sys/time.h>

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
#include "transport/stores/redis_scripts.h"

namespace smpp {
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
// A program's mark of life says which version of the records it writes:
// the earlier version marked itself with "1".
constexpr const char* kAliveMark = "2";
constexpr const char* kEarlierAliveMark = "1";

// A whole number that is all of text; false for anything else.
template <class Number>
bool readWhole(const std::string& text, Number& out) {
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc() && end == text.data() + text.size() && !text.empty();
}

// Names what one Redis holds, from the time it was first written to.
std::string newGeneration() {
  std::random_device random;
  return std::to_string(random()) + "-" + std::to_string(random());
}

std::int64_t nowMilliseconds() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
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

// A reply's text: a string, a status, or an error's message (which was
// dropped before, leaving reports such as "SCRIPT LOAD: ").
std::string text(const redisReply* r) {
  return r && (r->type == REDIS_REPLY_STRING || r->type == REDIS_REPLY_STATUS ||
               r->type == REDIS_REPLY_ERROR)
             ? std::string(r->str, r->len)
             : std::string();
}

}  // namespace

// Where the two versions keep a message: the sorted set of those waiting,
// and the hash of each.
struct RedisReceiptStore::Layout {
  const char* Waiting;
  const char* Record;
  bool IdsInRecord;  // as i:ID fields; the earlier version kept them in p:RECORD
};
const RedisReceiptStore::Layout RedisReceiptStore::kLayout{"waiting", "m:", true};
const RedisReceiptStore::Layout RedisReceiptStore::kEarlierLayout{"records", "r:", false};

void RedisReceiptStore::ReplyFree::operator()(redisReply* r) const { freeReplyObject(r); }
void RedisReceiptStore::ContextFree::operator()(redisContext* c) const { redisFree(c); }

RedisReceiptStore::RedisReceiptStore(RedisLocation where, std::string password, std::string account,
                                     std::chrono::seconds maxAge, std::size_t capacity,
                                     std::chrono::milliseconds receiptHold, Report report,
                                     Resolved resolved, Orphans orphans, ReceiptIds ids)
    : BatchedJournal("redis://" + where.Host + ":" + std::to_string(where.Port) + "/" +
                         std::to_string(where.Database),
                     std::move(report)),
      m_where(std::move(where)),
      m_password(std::move(password)),
      m_prefix("talvo:{" + account + "}:"),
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
  timeval timeout{2, 0};
  m_redis.reset(redisConnectWithTimeout(m_where.Host.c_str(), m_where.Port, timeout));
  if (!m_redis) throw std::runtime_error("out of memory");
  if (m_redis->err) {
    const std::string why = m_redis->errstr;
    m_redis.reset();
    throw std::runtime_error(why);
  }
  redisSetTimeout(m_redis.get(), timeout);
  if (!m_password.empty()) {
    const Reply auth = command({"AUTH", m_password});
    if (auth->type == REDIS_REPLY_ERROR) {
      m_redis.reset();
      throw std::runtime_error("the password was refused");  // never the password itself
    }
  }
  if (m_where.Database != 0) {
    const Reply select = command({"SELECT", std::to_string(m_where.Database)});
    if (select->type == REDIS_REPLY_ERROR) {
      const std::string why = text(select.get());
      m_redis.reset();
      throw std::runtime_error(why);
    }
  }
  // Sent once a connection, then named by their digests.
  namespace lua = redis_scripts;
  for (auto [script, sha] : {std::pair{lua::kSettle, &m_settle}, std::pair{lua::kAccept, &m_accept},
                             std::pair{lua::kResolve, &m_resolve}, std::pair{lua::kClaim, &m_claim},
                             std::pair{lua::kExpire, &m_expire}}) {
    const Reply loaded = command({"SCRIPT", "LOAD", std::string(lua::kCommon) + script});
    if (loaded->type != REDIS_REPLY_STRING) {
      const std::string why = text(loaded.get());
      m_redis.reset();
      throw std::runtime_error("SCRIPT LOAD: " + why);
    }
    *sha = text(loaded.get());
  }
  markAlive();  // and sees whether this Redis still holds what it held
}

RedisReceiptStore::Reply RedisReceiptStore::command(const std::vector<std::string>& args) {
  if (!m_redis) connect();
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  for (const auto& a : args) {
    argv.push_back(a.data());
    lengths.push_back(a.size());
  }
  Reply reply(static_cast<redisReply*>(
      redisCommandArgv(m_redis.get(), static_cast<int>(argv.size()), argv.data(), lengths.data())));
  if (!reply) {
    const std::string why = m_redis->errstr;
    m_redis.reset();
    throw std::runtime_error(why);
  }
  return reply;
}

std::vector<RedisReceiptStore::Reply> RedisReceiptStore::commands(
    const std::vector<std::vector<std::string>>& list) {
  if (!m_redis) connect();
  pipeline(list);
  std::vector<Reply> replies;
  replies.reserve(list.size());
  for (std::size_t i = 0; i < list.size(); ++i) {
    void* raw = nullptr;
    if (redisGetReply(m_redis.get(), &raw) != REDIS_OK || !raw) {
      const std::string why = m_redis->errstr;
      m_redis.reset();
      throw std::runtime_error(why);
    }
    replies.emplace_back(static_cast<redisReply*>(raw));
  }
  return replies;
}

// The mark of life (once the program has its number), and the generation
// of what Redis holds: set by whichever program sees it missing first.
void RedisReceiptStore::markAlive() {
  std::vector<std::vector<std::string>> list{{"SET", key("generation"), newGeneration(), "NX"},
                                             {"GET", key("generation")}};
  if (m_instance != 0) {
    list.push_back({"SET", key("alive:" + std::to_string(m_instance)), kAliveMark, "PX",
                    std::to_string(std::chrono::milliseconds(kAliveFor).count())});
  }
  const auto replies = commands(list);
  m_nextAlive = std::chrono::steady_clock::now() + kAliveEvery;
  checkGeneration(*replies[1]);
}

void RedisReceiptStore::checkGeneration(const redisReply& generation) {
  const std::string now = text(&generation);
  if (m_generation.empty()) {
    m_generation = now;
  } else if (now != m_generation) {
    m_generation = now;
    lostEverything();
  }
}

// Redis no longer holds our records: the receipts of those messages will
// match nothing, so each is told now as of unknown outcome, once.
void RedisReceiptStore::lostEverything() {
  // Its counter starts again: moved past our number, so that no program
  // starting now takes it.
  command({"EVAL",
           "if tonumber(redis.call('GET', KEYS[1]) or '0') < tonumber(ARGV[1]) then "
           "redis.call('SET', KEYS[1], ARGV[1]) end return 1",
           "1", key("instances"), std::to_string(m_instance)});
  m_lostWhileFailing = true;
  std::vector<std::pair<std::uint64_t, std::string>> lost(m_own.begin(), m_own.end());
  m_own.clear();
  std::sort(lost.begin(), lost.end());
  m_report(true, "The receipt store " + m_storeName +
                     " lost what it held (restarted without saving, or emptied): the receipts "
                     "of " +
                     std::to_string(lost.size()) +
                     " messages handed over before can no longer be matched");
  for (const auto& [record, sms] : lost) {
    m_report(true, "The outcome of SMS ID " + sms + " is unknown: the receipt store " +
                       m_storeName + " lost its record, so its receipt cannot be matched");
  }
}

void RedisReceiptStore::rememberWritten(const std::vector<Change>& changes) {
  for (const Change& c : changes) {
    if (c.What == Change::Kind::Handed) {
      m_own.emplace(c.Record, c.Text);
    } else if (c.What == Change::Kind::Settled) {
      m_own.erase(c.Record);
    }
  }
}

// What programs no longer alive left: each record is taken by one program.
// A record's number names the program that handed it over, and while that
// program is alive the record stays with it (or, rarely, with whoever took
// it while its mark had run out): only the records of programs gone are
// read, a thousand to a round trip, and handed on as each batch is taken.
// Our own are never taken, even when our mark has run out because a long
// write held this thread up.
void RedisReceiptStore::takeOver() {
  std::unordered_set<std::uint64_t> waiting;
  for (const Layout& layout : {kLayout, kEarlierLayout}) {
    const Reply members = command({"ZRANGE", key(layout.Waiting), "0", "-1"});
    if (members->type != REDIS_REPLY_ARRAY) continue;
    std::vector<std::string> left;
    for (std::size_t i = 0; i < members->elements; ++i) {
      const std::string record = text(members->element[i]);
      std::uint64_t number = 0;
      if (!readWhole(record, number)) continue;
      waiting.insert(number);
      if (!isAlive(number >> 32)) left.push_back(record);
    }
    constexpr std::size_t kAtOnce = 1000;
    for (std::size_t from = 0; from < left.size(); from += kAtOnce) {
      if (std::chrono::steady_clock::now() >= m_nextAlive) markAlive();  // a long pass
      const std::vector<std::string> batch(
          left.begin() + static_cast<std::ptrdiff_t>(from),
          left.begin() + static_cast<std::ptrdiff_t>(std::min(left.size(), from + kAtOnce)));
      takeOverRecords(layout, batch);
    }
  }
  // Ours no longer waiting were told, or given up, by whichever program.
  std::erase_if(m_own, [&](const auto& own) { return !waiting.contains(own.first); });
  m_alive.clear();
}

bool RedisReceiptStore::isAlive(std::uint64_t program) {
  if (program == m_instance) return true;
  const auto [at, asked] = m_alive.try_emplace(program, true);
  if (asked) {
    const Reply mark = command({"GET", key("alive:" + std::to_string(program))});
    at->second = mark->type == REDIS_REPLY_STRING;
    if (text(mark.get()) == kEarlierAliveMark && !m_earlierVersionTold) {
      m_earlierVersionTold = true;
      m_report(true, "A program of an earlier version uses the receipt store " + m_storeName +
                         " for this account too: receipts it gets for messages this version "
                         "sent cannot be matched by it. Run one version for an account");
    }
  }
  return at->second;
}

void RedisReceiptStore::takeOverRecords(const Layout& layout,
                                        const std::vector<std::string>& records) {
  std::vector<std::vector<std::string>> reads;
  for (const std::string& record : records) {
    reads.push_back({"HMGET", key(layout.Record + record), "sms", "parts", "at", "owner", "told"});
  }
  const std::vector<Reply> fields = commands(reads);
  // Claimed in one round trip, with the parts' ids.
  std::vector<std::vector<std::string>> claims;
  std::vector<std::size_t> claimed;  // the index of each claim's record
  for (std::size_t i = 0; i < records.size(); ++i) {
    const redisReply& f = *fields[i];
    if (f.type != REDIS_REPLY_ARRAY || f.elements != 5 ||
        f.element[0]->type != REDIS_REPLY_STRING || f.element[4]->type == REDIS_REPLY_STRING) {
      claims.push_back({"ZREM", key(layout.Waiting), records[i]});  // run out, or told
      continue;
    }
    const std::string owner = text(f.element[3]);
    std::uint64_t ownerNumber = 0;
    std::from_chars(owner.data(), owner.data() + owner.size(), ownerNumber);
    if (isAlive(ownerNumber)) continue;
    claimed.push_back(i);
    claims.push_back({"EVALSHA", m_claim, "0", m_prefix, key(layout.Record + records[i]), owner,
                      std::to_string(m_instance)});
    claims.push_back(layout.IdsInRecord
                         ? std::vector<std::string>{"HKEYS", key(layout.Record + records[i])}
                         : std::vector<std::string>{"GET", key("p:" + records[i])});
  }
  if (claims.empty()) return;
  const std::vector<Reply> answers = commands(claims);
  std::vector<StoredMessage> taken;
  std::size_t answer = 0;
  for (const std::size_t i : claimed) {
    while (claims[answer][0] == "ZREM") ++answer;  // what was dropped
    const redisReply& won = *answers[answer];
    const redisReply& ids = *answers[answer + 1];
    answer += 2;
    if (won.type != REDIS_REPLY_INTEGER || won.integer != 1) continue;
    const redisReply& f = *fields[i];
    StoredMessage m;
    readWhole(records[i], m.Record);
    m.SmsId = text(f.element[0]);
    std::int64_t at = 0;
    if (!readWhole(text(f.element[1]), m.Parts) || m.Parts == 0 ||
        !readWhole(text(f.element[2]), at)) {
      // Written by hand, or by another program's fault: nothing in it can
      // be trusted, and reading it again would fail again.
      m_report(true, "A record of the receipt store " + m_storeName + " (SMS ID " + m.SmsId +
                         ") cannot be read: it is dropped, and that message's outcome is "
                         "not told");
      command({"EVALSHA", m_settle, "0", m_prefix, records[i]});
      continue;
    }
    m.HandedOver = std::chrono::system_clock::time_point(std::chrono::milliseconds(at));
    if (!layout.IdsInRecord) {
      m.PartIds = PartIdsFromText(text(&ids));
    } else if (ids.type == REDIS_REPLY_ARRAY) {
      for (std::size_t k = 0; k < ids.elements; ++k) {
        const std::string field = text(ids.element[k]);
        if (field.rfind("i:", 0) == 0) m.PartIds.push_back(field.substr(2));
      }
    }
    taken.push_back(std::move(m));
  }
  if (!taken.empty()) m_orphans(std::move(taken));
}

// Told as the session tells what it stops waiting for.
void RedisReceiptStore::giveUpOld() {
  const auto oldest = std::chrono::duration_cast<std::chrono::milliseconds>(
      (std::chrono::system_clock::now() - m_maxAge).time_since_epoch());
  const auto toldBefore = std::chrono::milliseconds(nowMilliseconds()) - kToldKept;
  const Reply dropped = command({"EVALSHA", m_expire, "0", m_prefix, std::to_string(oldest.count()),
                                 std::to_string(m_capacity), std::to_string(toldBefore.count())});
  if (dropped->type != REDIS_REPLY_ARRAY) return;
  for (std::size_t i = 0; i + 1 < dropped->elements; i += 2) {
    const std::string sms = text(dropped->element[i + 1]);
    m_report(false, text(dropped->element[i]) == "age" ? talvo::NoReceiptCameText(sms)
                                                       : talvo::NoReceiptRoomText(sms, m_capacity));
  }
}

bool RedisReceiptStore::Tick(std::string& error) {
  const auto now = std::chrono::steady_clock::now();
  if (!m_later.empty() && now >= m_nextRetry) {
    for (auto& change : m_later) queue(std::move(change));
    m_later.clear();
  }
  try {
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
  };
  std::vector<std::vector<std::string>> Commands;
  std::vector<Receipts> Resolves;
  std::size_t End = 0;  // the changes these commands write end here
};

bool RedisReceiptStore::Write(const std::vector<Change>& changes, std::string& error) {
  try {
    if (!m_redis) connect();
  } catch (const std::exception& e) {
    error = e.what();
    return false;
  }
  std::size_t from = 0;
  do {
    const Batch batch = commandsFor(changes, from);
    pipeline(batch.Commands);
    if (!readReplies(batch, changes, error)) return false;
    from = batch.End;
  } while (from < changes.size());
  rememberWritten(changes);
  return true;
}

// Hand-overs and ids first, each kind in as few commands as it can take
// (a record's hand-over, then its ids, come before anything that settles
// it); receipts and settlements after, in their order, those of a kind in
// a row taken together. Hand-overs and ids all go in the first round.
RedisReceiptStore::Batch RedisReceiptStore::commandsFor(const std::vector<Change>& changes,
                                                        std::size_t from) const {
  Batch batch;
  batch.End = changes.size();
  auto& commands = batch.Commands;
  // A script's call on this account with the arguments gathered for it.
  auto scriptCall = [&](const std::string& sha, std::vector<std::string>& arguments) {
    std::vector<std::string> eval{"EVALSHA", sha, "0", m_prefix};
    eval.insert(eval.end(), std::make_move_iterator(arguments.begin()),
                std::make_move_iterator(arguments.end()));
    arguments.clear();
    return eval;
  };
  if (from == 0) {
    std::vector<std::string> indexed{"ZADD", key(kLayout.Waiting)};
    std::vector<std::string> accepted;
    for (const Change& c : changes) {
      const std::string record = std::to_string(c.Record);
      if (c.What == Change::Kind::Handed) {
        commands.push_back({"HSET", key(kLayout.Record + record), "sms", c.Text, "parts",
                            std::to_string(c.Parts), "at", std::to_string(c.When), "owner",
                            std::to_string(m_instance)});
        indexed.push_back(std::to_string(c.When));
        indexed.push_back(record);
      } else if (c.What == Change::Kind::Accepted) {
        accepted.push_back(record);
        accepted.push_back(CanonicalId(c.Text));
        if (accepted.size() >= 2 * kReceiptsPerCall)
          commands.push_back(scriptCall(m_accept, accepted));
      }
    }
    if (indexed.size() > 2) commands.push_back(std::move(indexed));
    if (!accepted.empty()) commands.push_back(scriptCall(m_accept, accepted));
  }
  std::vector<std::string> settling;
  auto settle = [&] {
    if (!settling.empty()) commands.push_back(scriptCall(m_settle, settling));
  };
  std::vector<std::string> resolving;
  std::vector<std::size_t> resolvingChanges;
  auto resolve = [&] {
    if (resolving.empty()) return false;
    batch.Resolves.push_back({commands.size(), std::exchange(resolvingChanges, {})});
    commands.push_back(scriptCall(m_resolve, resolving));
    return true;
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
      settling.push_back(std::to_string(c.Record));
    } else if (c.What == Change::Kind::Resolve) {
      settle();
      if (resolving.empty()) {
        resolving.push_back(std::to_string(nowMilliseconds()));
        resolving.push_back(sent);
      }
      auto readings = CanonicalReadings(c.Text, m_ids);
      resolving.push_back(outcomeLetter(c.Parts));
      resolving.push_back(std::to_string(m_instance) + ":" + std::to_string(c.Serial));
      resolving.push_back(std::to_string(readings.size()));
      for (auto& r : readings) resolving.push_back(std::move(r));
      resolvingChanges.push_back(n);
      if (resolvingChanges.size() >= kReceiptsPerCall && resolve() && learning) {
        batch.End = n + 1;
        return batch;
      }
    }
  }
  resolve();
  settle();
  return batch;
}

// Every command goes out in one write.
void RedisReceiptStore::pipeline(const std::vector<std::vector<std::string>>& list) {
  std::vector<const char*> argv;
  std::vector<std::size_t> lengths;
  for (const auto& args : list) {
    argv.clear();
    lengths.clear();
    for (const auto& a : args) {
      argv.push_back(a.data());
      lengths.push_back(a.size());
    }
    redisAppendCommandArgv(m_redis.get(), static_cast<int>(argv.size()), argv.data(),
                           lengths.data());
  }
}

// Replies in order; a receipt's is told as soon as it is read, so that a
// batch cut short is not told twice when it goes again (the script finds
// nothing to tell the second time).
bool RedisReceiptStore::readReplies(const Batch& batch, const std::vector<Change>& changes,
                                    std::string& error) {
  std::size_t nextResolve = 0;
  for (std::size_t i = 0; i < batch.Commands.size(); ++i) {
    void* raw = nullptr;
    if (redisGetReply(m_redis.get(), &raw) != REDIS_OK || !raw) {
      error = m_redis->errstr;
      m_redis.reset();
      return false;
    }
    const Reply reply(static_cast<redisReply*>(raw));
    if (reply->type == REDIS_REPLY_ERROR) {
      error = text(reply.get());
      // The replies still to come would answer the batch written again;
      // and a server that lost its scripts (restarted, or flushed) gets
      // them again from the next connection.
      m_redis.reset();
      return false;
    }
    if (nextResolve < batch.Resolves.size() && batch.Resolves[nextResolve].Command == i) {
      const auto& decided = batch.Resolves[nextResolve++].Changes;
      // An answer for each receipt, then the readings that count now.
      if (reply->type != REDIS_REPLY_ARRAY || reply->elements != decided.size() + 1) {
        error = "the receipt script answered " + std::to_string(reply->elements) + " of " +
                std::to_string(decided.size()) + " receipts";
        m_redis.reset();
        return false;
      }
      for (std::size_t k = 0; k < decided.size(); ++k) {
        receiptDecided(changes[decided[k]], *reply->element[k]);
      }
      const std::string way = text(reply->element[decided.size()]);
      if (way == "G") m_ids = ReceiptIds::AsGiven;
      if (way == "O") m_ids = ReceiptIds::OtherBase;
    }
  }
  return true;
}

// What the receipt script decided for one receipt: its outcome to tell, an
// id nobody awaits, or not known yet (tried again for a while).
void RedisReceiptStore::receiptDecided(const Change& c, const redisReply& reply) {
  ResolvedReceipt result;
  result.Token = c.Record;
  if (reply.type == REDIS_REPLY_INTEGER && reply.integer == 0) {
    // Not known yet: its answer or its part's id may still be on the way.
    Change later = c;
    if (later.When == 0) later.When = nowMilliseconds() + m_receiptHold.count();
    if (nowMilliseconds() < later.When) {
      m_later.push_back(std::move(later));
      m_nextRetry = std::chrono::steady_clock::now() + kRetryReceipts;
      return;
    }
    result.UnknownId = c.Text;
  } else if (reply.type == REDIS_REPLY_ARRAY && reply.elements == 2) {
    ReceiptReport report;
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
