#pragma once

// The receipt journal in Redis, shared by every program that uses one
// account (the usual way past one host): each message from hand-over until
// its outcome, and the SMSC's ids of its parts, so that a receipt is matched
// by whichever program's session it reaches, and its outcome told by that
// program alone, once: the decision is one Lua script, atomic in Redis.
// Each program marks itself alive; every program takes over, in the
// background, the records of programs no longer alive, one taker each.
// A generation key tells a Redis that lost what it held (restarted without
// persistence, or flushed): the program then tells each of its messages
// whose record went as of unknown outcome, once.
//
// A receipt's id counts as receipt_ids says: as given, in the other base, or
// (learn) as each program learns from its first receipts, as the tracker
// does.
//
// Messages past receipt_max_age_s, or the oldest beyond receipt_capacity,
// are given up by whichever program looks first, and told as driver events.
// A record that cannot be read is reported and dropped: it never fails the
// batch it is in.
//
// Keys, under talvo:{host:port/user}: (one hash slot an account): instances
// (a counter), generation, alive:N, and each message's keys as
// redis_scripts.h describes them. On a Redis Cluster (any node named) the
// messages' keys lie in groups of their own slots instead, each with its
// generation (redis_key_groups.h), and a write counts once a replica of
// each master written to holds it. Records are the program's number times
// 2^32 plus a count.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <unordered_map>
#include <unordered_set>
#include <vector>

#include "transport/smpp/message_ids.h"
#include "transport/smpp/session_settings.h"
#include "transport/stores/batched_journal.h"
#include "transport/stores/receipt_store_settings.h"
#include "transport/stores/redis_cluster.h"
#include "transport/stores/redis_key_groups.h"

namespace smpp {

class RedisReceiptStore final : public BatchedJournal {
 public:
  using Resolved = std::function<void(ResolvedReceipt)>;
  // Records taken over from a program found no longer alive while this one
  // runs (called from the store's thread).
  using Orphans = std::function<void(std::vector<StoredMessage>)>;

  // Connects (the password, when not empty, from the environment or the
  // settings file); throws std::runtime_error saying why it cannot be used.
  // What programs no longer alive left is taken over on the store's thread
  // and handed to orphans, as are records left later; resolved is called
  // from the store's thread. ids: which readings of a receipt's id count
  // (receipt_ids), learnt as the tracker learns it when that is Learn.
  RedisReceiptStore(RedisLocation where, std::string password, std::string account,
                    std::chrono::seconds maxAge, std::size_t capacity,
                    std::chrono::milliseconds receiptHold, Report report, Resolved resolved,
                    Orphans orphans, ReceiptIds ids = ReceiptIds::Learn);
  ~RedisReceiptStore();
  RedisReceiptStore(const RedisReceiptStore&) = delete;
  RedisReceiptStore& operator=(const RedisReceiptStore&) = delete;

  bool Shared() const override { return true; }

 private:
  using Reply = RedisCluster::Reply;
  struct Batch;

  bool Write(const std::vector<Change>& changes, std::string& error) override;
  bool Tick(std::string& error) override;

  // The steps of a write: the commands for changes from from on. While
  // the way receipts write ids is still to learn, a batch's receipts go in
  // rounds that end with a script call, so that what one call learnt
  // counts in the next. homes: the group of each receipt (on a cluster).
  Batch commandsFor(const std::vector<Change>& changes, std::size_t from,
                    const std::vector<ReceiptHome>& homes, bool withHandOvers) const;
  void handOvers(const std::vector<Change>& changes,
                 std::vector<std::vector<std::string>>& commands) const;
  std::vector<std::string> scriptCall(const std::string& sha, std::size_t group,
                                      std::vector<std::string>& arguments) const;
  std::vector<ReceiptHome> receiptGroups(const std::vector<Change>& changes,
                                         std::size_t from);  // throws
  bool readReplies(const Batch& batch, const std::vector<Reply>& replies,
                   const std::vector<Change>& changes, std::string& error);
  void receiptDecided(const Change& change, const redisReply& reply);

  void connect();                                       // throws std::runtime_error
  Reply command(const std::vector<std::string>& args);  // throws std::runtime_error
  // Commands in one write, their replies in order.
  std::vector<Reply> commands(const std::vector<std::vector<std::string>>& list);  // throws
  void markAlive();
  void keepMarked();  // the mark of life alone, when it is due
  // What Redis lost (redis_lost_records.cpp): everything a prefix held,
  // when its generation is another (a group's, then the account's own on a
  // cluster); or some of a group, when it counts fewer writes than this
  // program saw it count (an older copy of it came back).
  bool generationChanged(std::size_t at, const redisReply& generation);
  void lostEverything(const std::vector<std::size_t>& groups);
  void checkCount(std::size_t group, long long count);
  void lostSome(std::size_t group);
  void tellLost(std::vector<std::pair<std::uint64_t, std::string>> lost, const std::string& what);
  // The count of writes of each group the commands write to, appended.
  void countWrites(Batch& batch) const;
  void claimInstance();
  // Whether a program of the previous layout is alive (its mark of life
  // says so): while one is, messages are written as it reads them, and
  // the runs found are turned into that layout (redis_previous_layout.cpp).
  void findPreviousLayout();  // throws
  void toHashes();            // throws
  void takeOver();
  void takeOver(std::size_t group, std::unordered_set<std::uint64_t>& waiting);
  bool isAlive(std::uint64_t program);  // asked once a pass
  // Programs that told a message our receipts wait for, and have not
  // settled it: asked whether they are alive before the receipts are tried
  // again; those gone are named to the receipt script ("N," each).
  void checkTellers();
  struct Layout;
  static const Layout kLayout, kEarlierLayout;
  void takeOverRecords(std::size_t group, const Layout& layout,
                       const std::vector<std::string>& records);
  // Runs of records (redis_scripts.h): ours add what still waits to
  // waiting, those of programs gone are taken over.
  void takeOverRuns(std::size_t group, std::unordered_set<std::uint64_t>& waiting);
  void takeOverOfRuns(std::size_t group, const std::vector<std::string>& runs,
                      std::unordered_set<std::uint64_t>& waiting);
  // Our records in a group's runs (HKEYS), for each run of ours listed.
  std::vector<std::uint64_t> ownInRuns(std::size_t group);
  void rememberWritten(const std::vector<Change>& changes);
  void giveUpOld();
  // Held receipts: kept in Redis and let go (redis_held_receipts.cpp), those
  // of programs no longer alive taken over, and, as the store closes, those
  // still unmatched told.
  std::string asker(const Change& c) const {
    return std::to_string(m_instance) + ":" + std::to_string(c.Serial);
  }
  void keepHeld();  // throws std::runtime_error
  void takeOverHeld();
  void Closing() override;
  void reportUnreadable(const redisReply& records);
  // The account's own keys, and those of a group of its messages.
  std::string key(const std::string& rest) const { return m_groups->Account() + rest; }
  std::string groupKey(std::size_t group, const std::string& rest) const {
    return m_groups->Prefix(group) + rest;
  }

  const RedisLocation m_where;
  const std::string m_password;
  const std::string m_account;
  const std::chrono::seconds m_maxAge;
  const std::size_t m_capacity;
  const std::chrono::milliseconds m_receiptHold;
  const Resolved m_resolved;
  const Orphans m_orphans;
  std::unique_ptr<RedisCluster> m_redis;
  std::optional<RedisKeyGroups> m_groups;  // one on a single Redis, as it first answered
  // The scripts' digests on this connection.
  std::string m_settle, m_accept, m_resolve, m_claim, m_expire, m_claimHeld, m_handOver,
      m_claimInRun, m_toHashes;
  std::uint64_t m_instance = 0;
  std::vector<std::string> m_generation;  // of what each prefix holds, as first seen
  // Our records known written and not yet told: the SMS id, and the parts'
  // ids after it, each after a newline. What is told as of unknown outcome
  // should Redis lose them, and written again should it lose some.
  std::unordered_map<std::uint64_t, std::string> m_own;
  std::vector<long long> m_count;  // of each group: the most writes this program saw Redis count
  std::unordered_map<std::uint64_t, bool> m_alive;  // programs asked about this pass
  bool m_earlierVersionTold = false;
  bool m_previousAlive = false;  // (store thread)
  // Program numbers asked about up to here, and those of the previous
  // layout found alive.
  std::uint64_t m_scannedTo = 0;
  std::unordered_set<std::uint64_t> m_previousPrograms;
  std::chrono::steady_clock::time_point m_nextAlive{};
  std::chrono::steady_clock::time_point m_nextMark{};  // of the mark alone, within a write
  std::chrono::steady_clock::time_point m_nextTakeOver{};
  std::vector<Change> m_later;  // receipts not matched yet, tried again (store thread)
  std::unordered_set<std::uint64_t> m_tellers;  // awaited, as checkTellers says (store thread)
  std::string m_goneTellers;                    // (store thread)
  // Of them, those to keep in Redis while held, and the held ones given up
  // (by their askers), both still to write (store thread).
  std::vector<Change> m_newlyHeld;
  std::vector<std::string> m_heldGone;
  std::uint64_t m_takenSerial = std::uint64_t{1} << 62;  // askers of receipts taken over
  ReceiptIds m_ids;           // what counts of receipts' ids, or Learn (store thread)
  AnswerForms m_answerForms;  // of the ids our answers gave (store thread)
  std::chrono::steady_clock::time_point m_nextRetry{};
};

}  // namespace smpp
