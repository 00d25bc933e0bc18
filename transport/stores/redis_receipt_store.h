#pragma once

// The receipt journal in Redis, shared by every program that uses one
// account (the usual way past one host): each message from hand-over until
// its outcome, and the SMSC's ids of its parts, so that a receipt is matched
// by whichever program's session it reaches, and its outcome told by that
// program alone, once: the decision is one Lua script, atomic in Redis.
// Each program marks itself alive; a program that starts takes over the
// records of programs no longer alive, one taker each.
//
// Messages past receipt_max_age_s, or the oldest beyond receipt_capacity,
// are given up by whichever program looks first, and told as driver events.
//
// Keys, under talvo:{host:port/user}: : instances (a counter), alive:N,
// records (a sorted set by hand-over time), r:RECORD (a hash: sms, parts, at, owner), p:RECORD (the
// parts' ids), f:RECORD (parts with a final receipt), i:ID (the record of a
// message id). Records are the program's number times 2^32 plus a count.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transport/smpp/session_settings.h"
#include "transport/stores/batched_journal.h"

// hiredis's handles, declared as its header does, so that users of the store
// do not need that header.
struct redisContext;
struct redisReply;

namespace smpp {

class RedisReceiptStore final : public BatchedJournal {
 public:
  using Resolved = std::function<void(ResolvedReceipt)>;
  // Records taken over from a program found no longer alive while this one
  // runs (called from the store's thread).
  using Orphans = std::function<void(std::vector<StoredMessage>)>;

  // Connects (the password, when not empty, from the environment or the
  // settings file) and takes over what programs no longer alive left;
  // throws std::runtime_error saying why it cannot be used. resolved is
  // called from the store's thread.
  RedisReceiptStore(RedisLocation where, std::string password, std::string account,
                    std::chrono::seconds maxAge, std::size_t capacity,
                    std::chrono::milliseconds receiptHold, Report report, Resolved resolved,
                    Orphans orphans);
  ~RedisReceiptStore();
  RedisReceiptStore(const RedisReceiptStore&) = delete;
  RedisReceiptStore& operator=(const RedisReceiptStore&) = delete;

  bool Shared() const override { return true; }

 private:
  struct ReplyFree {
    void operator()(redisReply* r) const;
  };
  using Reply = std::unique_ptr<redisReply, ReplyFree>;
  struct ContextFree {
    void operator()(redisContext* c) const;
  };

  struct Batch;

  bool Write(const std::vector<Change>& changes, std::string& error) override;
  void Tick() override;

  // The steps of a write.
  Batch commandsFor(const std::vector<Change>& changes) const;
  void pipeline(const Batch& batch);
  bool readReplies(const Batch& batch, const std::vector<Change>& changes, std::string& error);
  void receiptDecided(const Change& change, const redisReply& reply);

  void connect();                                       // throws std::runtime_error
  Reply command(const std::vector<std::string>& args);  // throws std::runtime_error
  void markAlive();
  std::vector<StoredMessage> takeOver();
  void giveUpOld();
  std::string key(const std::string& rest) const { return m_prefix + rest; }

  const RedisLocation m_where;
  const std::string m_password;
  const std::string m_prefix;  // talvo:{account}:
  const std::chrono::seconds m_maxAge;
  const std::size_t m_capacity;
  const std::chrono::milliseconds m_receiptHold;
  const Resolved m_resolved;
  const Orphans m_orphans;
  std::unique_ptr<redisContext, ContextFree> m_redis;
  std::string m_settle, m_resolve, m_claim, m_expire;  // the scripts' digests on this connection
  std::uint64_t m_instance = 0;
  std::chrono::steady_clock::time_point m_nextAlive{};
  std::chrono::steady_clock::time_point m_nextTakeOver{};
  std::vector<Change> m_later;  // receipts not matched yet, tried again (store thread)
  std::chrono::steady_clock::time_point m_nextRetry{};
};

}  // namespace smpp
