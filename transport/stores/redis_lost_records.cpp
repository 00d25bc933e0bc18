// What the program does when Redis holds less than it was given: restarted
// without its data or emptied (a generation of another name), or an older
// copy of it come back (a snapshot, a replica that was behind), which
// counts fewer writes than this program saw it count. On a cluster each
// group is judged alone, as each master may lose what it held alone. What
// may be lost is told once, as of unknown outcome; what was told is never
// told again.

#include <hiredis/hiredis.h>

#include <algorithm>
#include <charconv>

#include "transport/smpp/message_ids.h"
#include "transport/stores/redis_receipt_store.h"
#include "transport/stores/redis_store_parts.h"

namespace smpp {
using redis_store::text;

namespace {

// An entry of m_own: the SMS id, then the parts' ids.
std::string_view smsOf(const std::string& own) {
  return std::string_view(own).substr(0, own.find('\n'));
}
std::string_view partIdsOf(const std::string& own) {
  const std::size_t newline = own.find('\n');
  return newline == std::string::npos ? std::string_view()
                                      : std::string_view(own).substr(newline + 1);
}

}  // namespace

bool RedisReceiptStore::generationChanged(std::size_t at, const redisReply& generation) {
  const std::string now = text(&generation);
  if (m_generation.size() <= at) m_generation.resize(at + 1);
  if (m_generation[at].empty()) m_generation[at] = now;
  return std::exchange(m_generation[at], now) != now;
}

// Redis no longer holds our records (of the groups lost, on a cluster; past
// the groups, the account's own keys, which hold none): the receipts of
// those messages will match nothing, so each is told now as of unknown
// outcome, once. Receipts held are kept again.
void RedisReceiptStore::lostEverything(const std::vector<std::size_t>& groups) {
  // Its counter starts again: moved past our number, so that no program
  // starting now takes it.
  command({"EVAL",
           "if tonumber(redis.call('GET', KEYS[1]) or '0') < tonumber(ARGV[1]) then "
           "redis.call('SET', KEYS[1], ARGV[1]) end return 1",
           "1", key("instances"), std::to_string(m_instance)});
  for (const Change& c : m_later) m_newlyHeld.push_back(c);
  // Numbers are handed out again from here: a teller found gone may be a
  // new program's number now.
  m_goneTellers.clear();
  if (groups.front() >= m_groups->Count()) return;
  m_lostWhileFailing = true;
  std::vector<std::pair<std::uint64_t, std::string>> lost;
  for (auto own = m_own.begin(); own != m_own.end();) {
    if (std::find(groups.begin(), groups.end(), m_groups->Of(own->first)) == groups.end()) {
      ++own;
      continue;
    }
    lost.emplace_back(own->first, std::string(smsOf(own->second)));
    own = m_own.erase(own);
  }
  tellLost(std::move(lost), "lost what it held (restarted without saving, or emptied)");
}

// Every write counts itself in each group it writes to (INCR seq): a count
// below one this program saw means Redis went back to an older copy of what
// that group held.
void RedisReceiptStore::checkCount(std::size_t group, long long count) {
  if (m_count.size() <= group) m_count.resize(group + 1, 0);
  if (count >= m_count[group]) {
    m_count[group] = count;
    return;
  }
  m_count[group] = count;
  const std::string generation = m_generation[group];
  markAlive();  // emptied, if its generation is another: all is lost, and told there
  if (m_generation[group] == generation) lostSome(group);
}

// Of our records in the group, those gone are told as of unknown outcome;
// those there get their parts' ids again (ids accepted after the copy was
// made went with it); and those there that were told or given up since the
// copy go again, so that none is told a second time ("no receipt came",
// once their age runs out). Receipts held are kept again.
void RedisReceiptStore::lostSome(std::size_t group) {
  m_lostWhileFailing = true;
  std::vector<std::uint64_t> ours;
  for (const auto& own : m_own) {
    if (m_groups->Of(own.first) == group) ours.push_back(own.first);
  }
  std::sort(ours.begin(), ours.end());
  std::vector<std::pair<std::uint64_t, std::string>> lost;
  constexpr std::size_t kAtOnce = 1000;
  for (std::size_t from = 0; from < ours.size(); from += kAtOnce) {
    const std::size_t to = std::min(ours.size(), from + kAtOnce);
    // In its run, or (written while a program of the previous layout was
    // alive) a hash of its own.
    std::vector<std::vector<std::string>> exist;
    for (std::size_t i = from; i < to; ++i) {
      const std::string record = std::to_string(ours[i]);
      exist.push_back({"HEXISTS", groupKey(group, "run:" + redis_store::RunOf(ours[i])),
                       redis_store::PlaceOf(ours[i])});
      exist.push_back({"EXISTS", groupKey(group, "m:" + record)});
    }
    const auto there = commands(exist);
    const auto absent = [](const Reply& reply) {
      return reply->type == REDIS_REPLY_INTEGER && reply->integer == 0;
    };
    std::vector<std::string> accept;
    for (std::size_t i = from; i < to; ++i) {
      const std::string& own = m_own.at(ours[i]);
      if (absent(there[2 * (i - from)]) && absent(there[2 * (i - from) + 1])) {
        lost.emplace_back(ours[i], std::string(smsOf(own)));
        m_own.erase(ours[i]);
        continue;
      }
      for (const std::string& id : PartIdsFromText(partIdsOf(own))) {
        accept.push_back(std::to_string(ours[i]));
        accept.push_back(CanonicalId(id));
      }
    }
    if (!accept.empty()) reportUnreadable(*command(scriptCall(m_accept, group, accept)));
  }
  std::vector<std::string> settle;
  const Reply waiting = command({"ZRANGE", groupKey(group, "waiting"), "0", "-1"});
  for (std::size_t i = 0; waiting->type == REDIS_REPLY_ARRAY && i < waiting->elements; ++i) {
    const std::string member = text(waiting->element[i]);
    std::uint64_t record = 0;
    std::from_chars(member.data(), member.data() + member.size(), record);
    if (record >> 32 == m_instance && !m_own.contains(record)) settle.push_back(member);
  }
  for (const std::uint64_t record : ownInRuns(group)) {
    if (!m_own.contains(record)) settle.push_back(std::to_string(record));
  }
  if (!settle.empty()) command(scriptCall(m_settle, group, settle));
  for (const Change& c : m_later) m_newlyHeld.push_back(c);
  tellLost(std::move(lost),
           "holds less than it did (an older copy of it came back, or it lost its latest "
           "writes)");
}

void RedisReceiptStore::tellLost(std::vector<std::pair<std::uint64_t, std::string>> lost,
                                 const std::string& what) {
  std::sort(lost.begin(), lost.end());
  m_report(true, "The receipt store " + m_storeName + " " + what + ": the receipts of " +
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
    } else if (c.What == Change::Kind::Accepted) {
      if (const auto own = m_own.find(c.Record); own != m_own.end()) {
        own->second.append("\n").append(c.Text);
      }
    } else if (c.What == Change::Kind::Settled) {
      m_own.erase(c.Record);
    }
  }
}

}  // namespace smpp
