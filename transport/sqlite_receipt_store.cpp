/*
 * Keeps a journal of handed-over messages in an SQLite table, with one thread queueing changes and
 * another writing them. The constructor takes a file lock, opens the database, loads the account's
 * remaining rows and prepares the statements before it starts the writer. Handed, Accepted and
 * Settled append to a queue under m_mutex; run takes the queue as a batch and write applies it in
 * one transaction, as an insert, an update or a delete. Two counters, changes queued and changes
 * done, let Flush wait for a given point. The destructor stops and joins the writer before it
 * releases the statements, the database and the lock, in that order.
 */
#include "transport/sqlite_receipt_store.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>

namespace smpp {
namespace {

// A write every few milliseconds, or sooner once this many changes wait.
constexpr auto kWriteEvery = std::chrono::milliseconds(5);
constexpr std::size_t kWriteAtOnce = 512;
// After a failed write: when to try again.
constexpr auto kRetryAfter = std::chrono::seconds(1);

// Uses the system clock, not the steady one, because the value is stored and read back by a later
// run.
std::int64_t millisecondsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Splits the part_ids column, where each id is ended by a newline: "a1\nb2\n" gives a1 and b2.
// Null or empty text gives no ids, and characters after the last newline are not returned.
std::vector<std::string> lines(const unsigned char* text) {
  std::vector<std::string> out;
  if (!text) return out;
  std::string current;
  for (const unsigned char* p = text; *p; ++p) {
    if (*p == '\n') {
      out.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(static_cast<char>(*p));
    }
  }
  return out;
}

}  // namespace

SqliteReceiptStore::SqliteReceiptStore(const std::string& path, std::string account, Report report)
    : m_account(std::move(account)), m_report(std::move(report)) {
  // Another program taking over these records while this one still works
  // on them would report its messages as unknown: one at a time.
  const std::string lockPath = path + ".lock";
  // The lock belongs to the open descriptor, so the kernel drops it if the process dies; a
  // leftover .lock file does not block the next start. O_CLOEXEC keeps programs started with exec
  // from inheriting it.
  m_lock = ::open(lockPath.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (m_lock < 0) throw std::runtime_error("cannot open " + lockPath);
  if (::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
    ::close(m_lock);
    throw std::runtime_error(path + " is in use by another program");
  }
  try {
    sqlite3* db = nullptr;
    const int opened =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    // SQLite can return a handle even when opening fails, so it is owned before the result is
    // checked. That handle also supplies the error text.
    m_db.reset(db);
    if (opened != SQLITE_OK) {
      throw std::runtime_error(db ? sqlite3_errmsg(db) : "out of memory");
    }
    // Waits up to 5 seconds for a lock held by another connection before a statement fails as
    // busy.
    sqlite3_busy_timeout(db, 5000);
    exec("PRAGMA journal_mode=WAL");
    // In WAL mode this keeps the database consistent and commits survive a crash of the process,
    // but the latest ones may be lost on a power failure.
    exec("PRAGMA synchronous=NORMAL");
    exec(
        "CREATE TABLE IF NOT EXISTS awaited ("
        " account TEXT NOT NULL, record INTEGER NOT NULL, sms_id TEXT NOT NULL,"
        " parts INTEGER NOT NULL, part_ids TEXT NOT NULL, handed_over INTEGER NOT NULL,"
        " PRIMARY KEY (account, record)) WITHOUT ROWID");
    Statement earlier = prepare(
        "SELECT record, sms_id, parts, part_ids, handed_over FROM awaited"
        " WHERE account = ?1 ORDER BY record");
    sqlite3_bind_text(earlier.get(), 1, m_account.data(), static_cast<int>(m_account.size()),
                      SQLITE_STATIC);
    int step;
    while ((step = sqlite3_step(earlier.get())) == SQLITE_ROW) {
      StoredMessage m;
      m.Record = static_cast<std::uint64_t>(sqlite3_column_int64(earlier.get(), 0));
      m.SmsId = reinterpret_cast<const char*>(sqlite3_column_text(earlier.get(), 1));
      m.Parts = static_cast<std::size_t>(sqlite3_column_int64(earlier.get(), 2));
      m.PartIds = lines(sqlite3_column_text(earlier.get(), 3));
      m.HandedOver = std::chrono::system_clock::time_point(
          std::chrono::milliseconds(sqlite3_column_int64(earlier.get(), 4)));
      // Numbering continues above the highest stored record, so new messages do not replace rows
      // still awaited: with 3 and 7 stored, the next is 8.
      m_nextRecord = std::max(m_nextRecord, m.Record + 1);
      m_earlier.push_back(std::move(m));
    }
    // Anything but SQLITE_DONE means the reading broke off; going on would silently lose earlier
    // messages.
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(m_db.get()));
    m_insert = prepare(
        "INSERT OR REPLACE INTO awaited (account, record, sms_id, parts, part_ids, handed_over)"
        " VALUES (?1, ?2, ?3, ?4, '', ?5)");
    // Appends the id and its newline to what is there, the format that lines() reads. Accepting a1
    // and then b2 leaves "a1\nb2\n". If the record has no row, the update changes nothing and
    // still succeeds.
    m_accept = prepare(
        "UPDATE awaited SET part_ids = part_ids || ?3 || char(10)"
        " WHERE account = ?1 AND record = ?2");
    m_delete = prepare("DELETE FROM awaited WHERE account = ?1 AND record = ?2");
    m_begin = prepare("BEGIN");
    m_commit = prepare("COMMIT");
    m_rollback = prepare("ROLLBACK");
  } catch (...) {
    // The destructor does not run when a constructor throws, so the descriptor must be closed
    // here. Statements already prepared are finalized after this point, which sqlite3_close_v2
    // permits: it defers the real close until they are gone.
    m_db.reset();
    ::close(m_lock);
    throw;
  }
  m_writer = std::thread([this] { run(); });
}

SqliteReceiptStore::~SqliteReceiptStore() {
  {
    const std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_one();
  // The writer uses the statements and the database without a lock, so nothing below may be
  // released before it has ended.
  m_writer.join();
  m_insert.reset();
  m_accept.reset();
  m_delete.reset();
  m_begin.reset();
  m_commit.reset();
  m_rollback.reset();
  m_db.reset();
  ::close(m_lock);
}

void SqliteReceiptStore::exec(const char* sql) {
  char* error = nullptr;
  if (sqlite3_exec(m_db.get(), sql, nullptr, nullptr, &error) != SQLITE_OK) {
    // The text is copied before sqlite3_free releases SQLite's buffer.
    const std::string why = error ? error : sqlite3_errmsg(m_db.get());
    sqlite3_free(error);
    throw std::runtime_error(why);
  }
}

SqliteReceiptStore::Statement SqliteReceiptStore::prepare(const char* sql) {
  sqlite3_stmt* statement = nullptr;
  if (sqlite3_prepare_v2(m_db.get(), sql, -1, &statement, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(m_db.get()));
  }
  return Statement(statement);
}

std::uint64_t SqliteReceiptStore::Handed(std::string_view smsId, std::size_t parts) {
  // Incremented outside m_mutex, so calls must come from one thread. The number is returned at
  // once, before the row exists; queue order puts its insert ahead of later changes to it.
  const std::uint64_t record = m_nextRecord++;
  queue({Change::Kind::Handed, static_cast<std::uint32_t>(parts), record, millisecondsNow(),
         std::string(smsId)});
  return record;
}

void SqliteReceiptStore::Accepted(std::uint64_t record, std::string_view messageId) {
  queue({Change::Kind::Accepted, 0, record, 0, std::string(messageId)});
}

void SqliteReceiptStore::Settled(std::uint64_t record) {
  queue({Change::Kind::Settled, 0, record, 0, {}});
}

void SqliteReceiptStore::queue(Change change) {
  bool wake;
  {
    const std::lock_guard lock(m_mutex);
    m_queued.push_back(std::move(change));
    ++m_queuedCount;
    // Equality gives one wake-up as the threshold is crossed, not one per change after it. If the
    // writer is busy then, it sees the size when it next checks its wait condition.
    wake = m_queued.size() == kWriteAtOnce;
  }
  if (wake) m_wake.notify_one();
}

void SqliteReceiptStore::Flush() {
  std::unique_lock lock(m_mutex);
  // Changes queued after this point do not prolong the wait. A failed write does not advance
  // m_doneCount, so the wait lasts until a retry succeeds or the store stops.
  const std::uint64_t target = m_queuedCount;
  m_wake.notify_one();
  m_written.wait(lock, [&] { return m_doneCount >= target || m_stop; });
}

void SqliteReceiptStore::run() {
  std::vector<Change> writing;  // a batch that failed stays first in line
  bool failing = false;
  std::unique_lock lock(m_mutex);
  for (;;) {
    const auto wait =
        failing ? std::chrono::duration_cast<std::chrono::milliseconds>(kRetryAfter) : kWriteEvery;
    // While failing, the queue's size is ignored; otherwise a full queue would turn the one-second
    // retry into a busy loop.
    m_wake.wait_for(lock, wait,
                    [&] { return m_stop || (!failing && m_queued.size() >= kWriteAtOnce); });
    const bool stopping = m_stop;
    // Read under the same lock that empties the queue, so it covers exactly what this batch holds.
    // If 10 changes are taken and 3 arrive during the write, m_doneCount becomes 10, not 13.
    const std::uint64_t upTo = m_queuedCount;
    if (writing.empty()) {
      writing.swap(m_queued);
    } else {
      // Newer changes go behind the failed ones, because an update or delete must follow the
      // insert of its record.
      writing.insert(writing.end(), std::make_move_iterator(m_queued.begin()),
                     std::make_move_iterator(m_queued.end()));
      m_queued.clear();
    }
    if (writing.empty()) {
      m_doneCount = upTo;
      m_written.notify_all();
      if (stopping) return;
      continue;
    }
    // SQLite may block for seconds, so the session's thread must be able to queue meanwhile. The
    // reports below also run unlocked.
    lock.unlock();
    std::string error;
    const bool written = write(writing, error);
    if (written) {
      writing.clear();
      if (failing) m_report(false, "The receipt store is written again");
      failing = false;
    } else if (!failing) {
      failing = true;
      m_report(true, "The receipt store cannot be written (" + error +
                         "): its changes are kept in memory and written when it can be");
    }
    lock.lock();
    // When stopping, changes count as done even if unwritten, so that a waiting Flush is released.
    if (written || stopping) {
      m_doneCount = upTo;
      m_written.notify_all();
    }
    if (stopping) {
      if (!written) {
        // Called with m_mutex held, so the report must not call back into the store.
        m_report(true, std::to_string(writing.size()) +
                           " changes to the receipt store could not be written before it closed");
      }
      return;
    }
  }
}

bool SqliteReceiptStore::write(const std::vector<Change>& changes, std::string& error) {
  auto step = [&](sqlite3_stmt* s) {
    const int r = sqlite3_step(s);
    // Reset and cleared after success and failure alike, so the statement can be used again and
    // keeps no pointer into a change's text.
    sqlite3_reset(s);
    sqlite3_clear_bindings(s);
    return r == SQLITE_DONE || r == SQLITE_ROW;
  };
  if (!step(m_begin.get())) {
    error = sqlite3_errmsg(m_db.get());
    return false;
  }
  const auto account = static_cast<int>(m_account.size());
  for (const Change& c : changes) {
    sqlite3_stmt* s = nullptr;
    switch (c.What) {
      case Change::Kind::Handed:
        s = m_insert.get();
        // SQLITE_STATIC avoids a copy; it holds because changes outlives the step that reads the
        // text.
        sqlite3_bind_text(s, 3, c.Text.data(), static_cast<int>(c.Text.size()), SQLITE_STATIC);
        sqlite3_bind_int64(s, 4, c.Parts);
        sqlite3_bind_int64(s, 5, c.When);
        break;
      case Change::Kind::Accepted:
        s = m_accept.get();
        sqlite3_bind_text(s, 3, c.Text.data(), static_cast<int>(c.Text.size()), SQLITE_STATIC);
        break;
      case Change::Kind::Settled:
        s = m_delete.get();
        break;
    }
    sqlite3_bind_text(s, 1, m_account.data(), account, SQLITE_STATIC);
    sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(c.Record));
    if (!step(s)) {
      error = sqlite3_errmsg(m_db.get());
      // Undoes the whole batch, so a retry can replay it from the first change without appending a
      // message id twice.
      step(m_rollback.get());
      return false;
    }
  }
  if (!step(m_commit.get())) {
    error = sqlite3_errmsg(m_db.get());
    // A failed commit can leave the transaction open, and the next BEGIN would then fail.
    step(m_rollback.get());
    return false;
  }
  return true;
}

}  // namespace smpp
