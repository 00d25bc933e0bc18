// What programs no longer alive left in the shared store, taken over by
// this one: their records, each by one program.

#include <hiredis/hiredis.h>

#include <algorithm>
#include <charconv>
#include <unordered_set>

#include "transport/stores/redis_receipt_store.h"
#include "transport/stores/redis_store_parts.h"

namespace smpp {
using redis_store::kEarlierAliveMark;
using redis_store::readWhole;
using redis_store::RunOf;
using redis_store::text;
using redis_store::UnpackRecord;

// What programs no longer alive left: each record is taken by one program.
// A record's number names the program that handed it over, and while that
// program is alive the record stays with it (or, rarely, with whoever took
// it while its mark had run out): only the records of programs gone are
// read, a thousand to a round trip, and handed on as each batch is taken.
// Our own are never taken, even when our mark has run out because a long
// write held this thread up.
void RedisReceiptStore::takeOver() {
  std::unordered_set<std::uint64_t> waiting;
  for (std::size_t g = 0; g < m_groups->Count(); ++g) takeOver(g, waiting);
  // Ours no longer waiting were told, or given up, by whichever program;
  // or Redis lost them, which is seen first (and they are told) so that
  // they do not go here without a word.
  markAlive();
  std::erase_if(m_own, [&](const auto& own) { return !waiting.contains(own.first); });
  takeOverHeld();
  m_alive.clear();
}

void RedisReceiptStore::takeOver(std::size_t group, std::unordered_set<std::uint64_t>& waiting) {
  takeOverRuns(group, waiting);
  for (const Layout& layout : {kLayout, kEarlierLayout}) {
    // The earlier version knew one Redis only, and the account's prefix.
    if (!layout.IdsInRecord && m_groups->Prefix(group) != m_groups->Account()) continue;
    const Reply members = command({"ZRANGE", groupKey(group, layout.Waiting), "0", "-1"});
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
      takeOverRecords(group, layout, batch);
    }
  }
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

// The tellers our held receipts wait for, asked directly (a pass's answers
// may be seconds old): one gone died before it had handled what it told,
// and its receipt, sent again, is ours to tell.
void RedisReceiptStore::checkTellers() {
  if (m_tellers.empty()) return;
  std::vector<std::vector<std::string>> marks;
  std::vector<std::uint64_t> asked(m_tellers.begin(), m_tellers.end());
  for (const std::uint64_t teller : asked) {
    marks.push_back({"EXISTS", key("alive:" + std::to_string(teller))});
  }
  const std::vector<Reply> alive = commands(marks);
  for (std::size_t i = 0; i < asked.size(); ++i) {
    if (alive[i]->type != REDIS_REPLY_INTEGER || alive[i]->integer != 0) continue;
    m_goneTellers += std::to_string(asked[i]) + ",";
    m_tellers.erase(asked[i]);
  }
}

void RedisReceiptStore::takeOverRecords(std::size_t group, const Layout& layout,
                                        const std::vector<std::string>& records) {
  const std::string& prefix = m_groups->Prefix(group);
  std::vector<std::vector<std::string>> reads;
  for (const std::string& record : records) {
    reads.push_back({"HMGET", prefix + layout.Record + record, "sms", "parts", "at", "owner",
                     "told", "telling"});
  }
  const std::vector<Reply> fields = commands(reads);
  // Claimed in one round trip, with the parts' ids.
  std::vector<std::vector<std::string>> claims;
  std::vector<std::size_t> claimed;  // the index of each claim's record
  for (std::size_t i = 0; i < records.size(); ++i) {
    const redisReply& f = *fields[i];
    if (f.type == REDIS_REPLY_ERROR) {  // a key of another type
      m_report(true, "A record of the receipt store " + m_storeName + " (record " + records[i] +
                         ") cannot be read: it is dropped, and that message's outcome is not told");
      claims.push_back({"DEL", prefix + layout.Record + records[i]});
    }
    if (f.type != REDIS_REPLY_ARRAY || f.elements != 6 ||
        f.element[0]->type != REDIS_REPLY_STRING || f.element[4]->type == REDIS_REPLY_STRING) {
      claims.push_back({"ZREM", prefix + layout.Waiting, records[i]});  // run out, or told
      continue;
    }
    // Told, and not handled by its teller: the engine sends its receipt
    // again, to be told by whoever gets it, once.
    if (f.element[5]->type == REDIS_REPLY_STRING) continue;
    const std::string owner = text(f.element[3]);
    std::uint64_t ownerNumber = 0;
    std::from_chars(owner.data(), owner.data() + owner.size(), ownerNumber);
    if (isAlive(ownerNumber)) continue;
    claimed.push_back(i);
    claims.push_back({"EVALSHA", m_claim, "1", prefix, prefix, prefix + layout.Record + records[i],
                      owner, std::to_string(m_instance)});
    claims.push_back(layout.IdsInRecord
                         ? std::vector<std::string>{"HKEYS", prefix + layout.Record + records[i]}
                         : std::vector<std::string>{"GET", prefix + "p:" + records[i]});
  }
  if (claims.empty()) return;
  const std::vector<Reply> answers = commands(claims);
  std::vector<StoredMessage> taken;
  std::size_t answer = 0;
  for (const std::size_t i : claimed) {
    while (claims[answer][0] != "EVALSHA") ++answer;  // what was dropped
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
      command({"EVALSHA", m_settle, "1", prefix, prefix, records[i]});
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

// A run's number names the program whose records it holds: of ours only
// which still wait is read, and of the others only those of programs gone.
void RedisReceiptStore::takeOverRuns(std::size_t group,
                                     std::unordered_set<std::uint64_t>& waiting) {
  const Reply runs = command({"ZRANGE", groupKey(group, "runs"), "0", "-1"});
  if (runs->type != REDIS_REPLY_ARRAY) return;
  for (const std::uint64_t record : ownInRuns(group)) waiting.insert(record);
  std::vector<std::string> read;
  for (std::size_t i = 0; i < runs->elements; ++i) {
    const std::string run = text(runs->element[i]);
    std::uint64_t number = 0;
    if (!readWhole(run, number)) continue;
    const std::uint64_t program = number >> 26;
    if (program != m_instance && !isAlive(program)) read.push_back(run);
  }
  constexpr std::size_t kAtOnce = 1000;
  for (std::size_t from = 0; from < read.size(); from += kAtOnce) {
    if (std::chrono::steady_clock::now() >= m_nextAlive) markAlive();  // a long pass
    takeOverOfRuns(group,
                   std::vector<std::string>(read.begin() + static_cast<std::ptrdiff_t>(from),
                                            read.begin() + static_cast<std::ptrdiff_t>(std::min(
                                                               read.size(), from + kAtOnce))),
                   waiting);
  }
}

void RedisReceiptStore::takeOverOfRuns(std::size_t group, const std::vector<std::string>& runs,
                                       std::unordered_set<std::uint64_t>& waiting) {
  const std::string& prefix = m_groups->Prefix(group);
  std::vector<std::vector<std::string>> reads;
  for (const std::string& run : runs) reads.push_back({"HGETALL", prefix + "run:" + run});
  const std::vector<Reply> all = commands(reads);
  std::vector<std::vector<std::string>> claims;
  std::vector<StoredMessage> candidates;
  for (std::size_t n = 0; n < all.size(); ++n) {
    const Reply& run = all[n];
    std::uint64_t number = 0;
    readWhole(runs[n], number);
    for (std::size_t k = 0; run->type == REDIS_REPLY_ARRAY && k + 1 < run->elements; k += 2) {
      StoredMessage m;
      std::uint64_t place = 0;
      if (!readWhole(text(run->element[k]), place) || place > 63) continue;
      m.Record = (number << 6) + place;
      const std::string record = std::to_string(m.Record);
      if (m.Record >> 32 == m_instance) {
        waiting.insert(m.Record);
        continue;
      }
      // Told, and not handled by its teller: the engine sends its receipt
      // again, to be told by whoever gets it, once.
      const redis_store::RunRecord fields = UnpackRecord(text(run->element[k + 1]));
      std::uint64_t owner = 0;
      if (!fields.Telling.empty() || (readWhole(fields.Owner, owner) && isAlive(owner))) continue;
      std::int64_t at = 0;
      if (!readWhole(fields.Parts, m.Parts) || m.Parts == 0 || !readWhole(fields.At, at)) {
        m_report(true, "A record of the receipt store " + m_storeName + " (SMS ID " + fields.Sms +
                           ") cannot be read: it is dropped, and that message's outcome is "
                           "not told");
        command({"EVALSHA", m_settle, "1", prefix, prefix, record});
        continue;
      }
      m.SmsId = fields.Sms;
      m.HandedOver = std::chrono::system_clock::time_point(std::chrono::milliseconds(at));
      m.PartIds = fields.Ids;
      claims.push_back({"EVALSHA", m_claimInRun, "1", prefix, prefix, record, fields.Owner,
                        std::to_string(m_instance)});
      candidates.push_back(std::move(m));
    }
  }
  if (claims.empty()) return;
  const std::vector<Reply> won = commands(claims);
  std::vector<StoredMessage> taken;
  for (std::size_t i = 0; i < candidates.size(); ++i) {
    if (won[i]->type == REDIS_REPLY_INTEGER && won[i]->integer == 1) {
      taken.push_back(std::move(candidates[i]));
    }
  }
  if (!taken.empty()) m_orphans(std::move(taken));
}

std::vector<std::uint64_t> RedisReceiptStore::ownInRuns(std::size_t group) {
  const Reply runs = command({"ZRANGE", groupKey(group, "runs"), "0", "-1"});
  std::vector<std::vector<std::string>> reads;
  std::vector<std::uint64_t> numbers;
  for (std::size_t i = 0; runs->type == REDIS_REPLY_ARRAY && i < runs->elements; ++i) {
    const std::string run = text(runs->element[i]);
    std::uint64_t number = 0;
    if (readWhole(run, number) && number >> 26 == m_instance) {
      reads.push_back({"HKEYS", groupKey(group, "run:" + run)});
      numbers.push_back(number);
    }
  }
  std::vector<std::uint64_t> ours;
  const std::vector<Reply> all = reads.empty() ? std::vector<Reply>() : commands(reads);
  for (std::size_t at = 0; at < all.size(); ++at) {
    const Reply& places = all[at];
    for (std::size_t k = 0; places->type == REDIS_REPLY_ARRAY && k < places->elements; ++k) {
      std::uint64_t place = 0;
      if (readWhole(text(places->element[k]), place) && place < 64) {
        ours.push_back((numbers[at] << 6) + place);
      }
    }
  }
  return ours;
}

}  // namespace smpp
