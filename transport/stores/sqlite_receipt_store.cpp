#include "transport/stores/sqlite_receipt_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>

namespace smpp {

void SqliteReceiptStore::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void SqliteReceiptStore::Closer::operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }

SqliteReceiptStore::SqliteReceiptStore(const std::string& path, std::string account, Report report)
    : BatchedJournal(path, std::move(report)), m_account(std::move(account)), m_path(path) {
  // Another program taking over these records while this one still works
  // on them would report its messages as unknown: one at a time. The lock
  // is on the database file itself, so that every path to it (a symlink,
  // another spelling) meets the same lock. flock and SQLite's own POSIX
  // locks do not interact; this descriptor stays open until SQLite has
  // closed the file, as closing one would drop SQLite's locks. Created for
  // its owner alone: it holds numbers and SMS ids.
  m_lock = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (m_lock < 0) throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  if (::flock(m_lock, LOCK_EX | LOCK_NB) != 0) {
    ::close(m_lock);
    throw std::runtime_error(path + " is in use by another program");
  }
  try {
    sqlite3* db = nullptr;
    const int opened =
        sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE, nullptr);
    m_db.reset(db);
    if (opened != SQLITE_OK) {
      throw std::runtime_error(db ? sqlite3_errmsg(db) : "out of memory");
    }
    sqlite3_busy_timeout(db, 5000);
    exec("PRAGMA journal_mode=WAL");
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
      const auto* ids = sqlite3_column_text(earlier.get(), 3);
      m.PartIds = PartIdsFromText(ids ? reinterpret_cast<const char*>(ids) : "");
      m.HandedOver = std::chrono::system_clock::time_point(
          std::chrono::milliseconds(sqlite3_column_int64(earlier.get(), 4)));
      m_earlier.push_back(std::move(m));
    }
    if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(m_db.get()));
    Statement last = prepare("SELECT max(record) FROM awaited WHERE account = ?1");
    sqlite3_bind_text(last.get(), 1, m_account.data(), static_cast<int>(m_account.size()),
                      SQLITE_STATIC);
    if (sqlite3_step(last.get()) == SQLITE_ROW) {
      SetNextRecord(static_cast<std::uint64_t>(sqlite3_column_int64(last.get(), 0)) + 1);
    }
    m_insert = prepare(
        "INSERT OR REPLACE INTO awaited (account, record, sms_id, parts, part_ids, handed_over)"
        " VALUES (?1, ?2, ?3, ?4, '', ?5)");
    m_accept = prepare(
        "UPDATE awaited SET part_ids = part_ids || ?3 || char(10)"
        " WHERE account = ?1 AND record = ?2");
    m_delete = prepare("DELETE FROM awaited WHERE account = ?1 AND record = ?2");
    m_begin = prepare("BEGIN");
    m_commit = prepare("COMMIT");
    m_rollback = prepare("ROLLBACK");
  } catch (...) {
    m_db.reset();
    ::close(m_lock);
    throw;
  }
  Start();
}

// A file removed (or its folder) while in use is still written, unlinked,
// and lost when the program ends: nothing would tell. Looked for once a
// second and told once.
void SqliteReceiptStore::Tick() {
  const auto now = std::chrono::steady_clock::now();
  if (m_goneTold || now < m_nextLook) return;
  m_nextLook = now + std::chrono::seconds(1);
  struct stat ours {};
  struct stat named {};
  if (::fstat(m_lock, &ours) != 0) return;
  if (::stat(m_path.c_str(), &named) == 0 && named.st_dev == ours.st_dev &&
      named.st_ino == ours.st_ino) {
    return;
  }
  m_goneTold = true;
  m_report(true, "The receipt store " + m_path +
                     " was removed while in use: what it records now is lost when the program "
                     "ends, and the next run will not find it");
}

SqliteReceiptStore::~SqliteReceiptStore() {
  Stop();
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

bool SqliteReceiptStore::Write(const std::vector<Change>& changes, std::string& error) {
  auto step = [&](sqlite3_stmt* s) {
    const int r = sqlite3_step(s);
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
        sqlite3_bind_text(s, 3, c.Text.data(), static_cast<int>(c.Text.size()), SQLITE_STATIC);
        sqlite3_bind_int64(s, 4, c.Parts);
        sqlite3_bind_int64(s, 5, c.When);
        break;
      case Change::Kind::Accepted:
        s = m_accept.get();
        sqlite3_bind_text(s, 3, c.Text.data(), static_cast<int>(c.Text.size()), SQLITE_STATIC);
        break;
      case Change::Kind::Resolve:
        continue;  // receipts are matched by the session, not here
      case Change::Kind::Settled:
        s = m_delete.get();
        break;
    }
    sqlite3_bind_text(s, 1, m_account.data(), account, SQLITE_STATIC);
    sqlite3_bind_int64(s, 2, static_cast<sqlite3_int64>(c.Record));
    if (!step(s)) {
      error = sqlite3_errmsg(m_db.get());
      step(m_rollback.get());
      return false;
    }
  }
  if (!step(m_commit.get())) {
    error = sqlite3_errmsg(m_db.get());
    step(m_rollback.get());
    return false;
  }
  return true;
}

}  // namespace smpp
