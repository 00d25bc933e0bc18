// Receipts the shared store holds while no message has their id: kept in
// Redis as they wait, so that a program that dies holding them leaves them
// to another, which tries them for what is left of their hold; and told, as
// matching nothing, by a program that stops while it still holds them.

#include <hiredis/hiredis.h>

#include <algorithm>
#include <charconv>
#include <stdexcept>

#include "transport/stores/redis_receipt_store.h"
#include "transport/stores/redis_store_parts.h"

namespace smpp {
using redis_store::nowMilliseconds;
using redis_store::text;

// What receipts went into holding or out of it since the last call, in one
// round trip. Kept for the next call when Redis cannot be reached.
void RedisReceiptStore::keepHeld() {
  if (m_newlyHeld.empty() && m_heldGone.empty()) return;
  std::vector<std::vector<std::string>> list;
  for (const Change& c : m_newlyHeld) {
    list.push_back({"HSET", key("held:" + asker(c)), "deadline", std::to_string(c.When), "outcome",
                    std::to_string(c.Parts), "reason", c.Reason, "id", c.Text});
    list.push_back({"ZADD", key("held"), std::to_string(c.When), asker(c)});
  }
  for (const std::string& gone : m_heldGone) {
    list.push_back({"DEL", key("held:" + gone)});
    list.push_back({"ZREM", key("held"), gone});
  }
  commands(list);
  m_newlyHeld.clear();
  m_heldGone.clear();
}

// Held receipts of programs no longer alive: each claimed by one program,
// which tries it as its own until its deadline.
void RedisReceiptStore::takeOverHeld() {
  const Reply held = command({"ZRANGE", key("held"), "0", "-1"});
  if (held->type != REDIS_REPLY_ARRAY) return;
  for (std::size_t i = 0; i < held->elements; ++i) {
    const std::string old = text(held->element[i]);
    std::uint64_t program = 0;
    std::from_chars(old.data(), old.data() + old.size(), program);
    if (program == m_instance || isAlive(program)) continue;
    Change taken{Change::Kind::Resolve, 0, 0, 0, {}, m_takenSerial++};
    const std::string& prefix = m_groups->Account();
    const Reply fields = command({"EVALSHA", m_claimHeld, "1", prefix, prefix, old, asker(taken)});
    if (fields->type != REDIS_REPLY_ARRAY || fields->elements == 0) continue;  // another won
    for (std::size_t k = 0; k + 1 < fields->elements; k += 2) {
      const std::string name = text(fields->element[k]), value = text(fields->element[k + 1]);
      if (name == "deadline")
        std::from_chars(value.data(), value.data() + value.size(), taken.When);
      if (name == "outcome")
        std::from_chars(value.data(), value.data() + value.size(), taken.Parts);
      if (name == "reason") taken.Reason = value;
      if (name == "id") taken.Text = value;
    }
    // At least one more try, even when its hold ran out meanwhile.
    taken.When = std::max(taken.When, nowMilliseconds() + 1);
    queue(std::move(taken));
  }
}

// The program stops: what it still holds matches nothing it could tell.
// Its deliver_sm, if it awaited handling, is not answered, so the engine
// sends it again to the next program.
void RedisReceiptStore::Closing() {
  for (const Change& c : m_later) {
    m_report(false, "Receipt for an unknown message id " + c.Text +
                        ": no message of this account awaited it when the program stopped");
    m_heldGone.push_back(asker(c));
  }
  m_later.clear();
  m_newlyHeld.clear();
  try {
    keepHeld();
  } catch (const std::exception&) {
    // Gone already: their deadlines have them given up by whoever takes
    // them over.
  }
}

}  // namespace smpp
