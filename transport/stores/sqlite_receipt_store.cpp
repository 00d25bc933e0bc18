#include "transport/stores/sqlite_receipt_store.h"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <string>
#include <thread>

namespace smpp {

void SqliteReceiptStore::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }
void SqliteReceiptStore::Closer::operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }

namespace {

// Slots are bytes of the database file far past SQLite's own lock bytes
// (at 1 GiB), locked and never written.
constexpr off_t kSlotBase = 0x7000'0000;
constexpr std::int64_t kSlots = 1024;
// Records are numbered in a range of the slot's own.
constexpr int kRecordBits = 40;
// How often a running program looks for records of programs gone.
constexpr auto kClaimEvery = std::chrono::seconds(3);
// The log's length that starts a checkpoint, in pages (4 MB of 4 KB pages,
// as SQLite's own automatic checkpoints).
constexpr int kCheckpointPages = 1000;

struct flock slotLock(short type, std::int64_t slot) {
  struct flock l {};
  l.l_type = type;
  l.l_whence = SEEK_SET;
  l.l_start = kSlotBase + static_cast<off_t>(slot);
  l.l_len = 1;
  return l;
}

// The slot is locked on the database file itself, so that every path to
// it (a symlink, another spelling) meets the same locks. These locks
// belong to this descriptor (not to the process, as SQLite's POSIX locks
// do) and do not touch SQLite's bytes; the descriptor stays open until
// SQLite has closed the file, as closing one would drop SQLite's locks.
// Created for its owner alone: it holds numbers and SMS ids.
int openForSlots(const std::string& path) {
  const int descriptor = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (descriptor < 0) {
    throw std::runtime_error("cannot open " + path + ": " + std::strerror(errno));
  }
  return descriptor;
}

}  // namespace

SqliteReceiptStore::SqliteReceiptStore(const std::string& path, std::string account, Report report,
                                       Orphans orphans)
    : BatchedJournal(path, std::move(report)),
      m_account(std::move(account)),
      m_path(path),
      m_orphans(std::move(orphans)) {
  m_lock = openForSlots(path);
  try {
    takeSlot();
    openDatabase();
    createSchema();
    m_checkpointer = std::make_unique<WalCheckpointer>(m_path, m_db.get(), kCheckpointPages);
    addOwnerColumn();
    openCounts();
    checkCounts();
    tellUnwritten(true);
    m_earlier = claimOrphans(true);
    SetNextRecord(firstRecord());
    prepareStatements();
  } catch (...) {
    m_checkpointer.reset();
    m_db.reset();
    if (m_counts >= 0) ::close(m_counts);
    ::close(m_lock);
    throw;
  }
  m_nextClaim = std::chrono::steady_clock::now() + kClaimEvery;
  Start();
}

void SqliteReceiptStore::openDatabase() {
  sqlite3* db = nullptr;
  // One thread at a time uses the connection (this one, then the writer's,
  // which it starts last): no lock of SQLite's own a call, which took a
  // tenth of the writer's time.
  const int opened =
      sqlite3_open_v2(m_path.c_str(), &db,
                      SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX, nullptr);
  m_db.reset(db);
  if (opened != SQLITE_OK) throw std::runtime_error(db ? sqlite3_errmsg(db) : "out of memory");
  sqlite3_busy_timeout(db, 5000);
}

void SqliteReceiptStore::createSchema() {
  // Two programs opening a new file at once: turning it to WAL needs the
  // file alone, and SQLite answers "database is locked" at once rather than
  // waiting. Tried again for a while, as the busy timeout would.
  for (int tries = 0;; ++tries) {
    try {
      exec("PRAGMA journal_mode=WAL");
      exec("PRAGMA synchronous=NORMAL");
      exec(
          "CREATE TABLE IF NOT EXISTS awaited ("
          " account TEXT NOT NULL, record INTEGER NOT NULL, sms_id TEXT NOT NULL,"
          " parts INTEGER NOT NULL, part_ids TEXT NOT NULL, handed_over INTEGER NOT NULL,"
          " owner INTEGER NOT NULL DEFAULT 0,"
          " PRIMARY KEY (account, record)) WITHOUT ROWID");
      exec(
          "CREATE TABLE IF NOT EXISTS written (slot INTEGER PRIMARY KEY, batches INTEGER NOT "
          "NULL)");
      return;
    } catch (const std::runtime_error&) {
      const int code = sqlite3_errcode(m_db.get());
      if ((code != SQLITE_BUSY && code != SQLITE_LOCKED) || tries >= 100) throw;
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
}

// A file of a version that knew no slots: its records are no live
// program's (slot 0 is never held).
void SqliteReceiptStore::addOwnerColumn() {
  bool hasOwner = false;
  Statement columns = prepare("SELECT name FROM pragma_table_info('awaited')");
  while (sqlite3_step(columns.get()) == SQLITE_ROW) {
    const auto* name = sqlite3_column_text(columns.get(), 0);
    hasOwner = hasOwner || (name && std::strcmp(reinterpret_cast<const char*>(name), "owner") == 0);
  }
  if (hasOwner) return;
  try {
    exec("ALTER TABLE awaited ADD COLUMN owner INTEGER NOT NULL DEFAULT 0");
  } catch (const std::runtime_error& e) {
    // Another program added it first.
    if (std::string(e.what()).find("duplicate column") == std::string::npos) throw;
  }
}

// After the last record of our slot's range that the file holds (an earlier
// run's, taken over): records are never reused.
std::uint64_t SqliteReceiptStore::firstRecord() {
  const auto first = static_cast<sqlite3_int64>(m_slot) << kRecordBits;
  Statement last = prepare(
      "SELECT max(record) FROM awaited WHERE account = ?1 AND record >= ?2 AND record < ?3");
  sqlite3_bind_text(last.get(), 1, m_account.data(), static_cast<int>(m_account.size()),
                    SQLITE_STATIC);
  sqlite3_bind_int64(last.get(), 2, first);
  sqlite3_bind_int64(last.get(), 3, first + (sqlite3_int64{1} << kRecordBits));
  if (sqlite3_step(last.get()) == SQLITE_ROW && sqlite3_column_type(last.get(), 0) != SQLITE_NULL) {
    return static_cast<std::uint64_t>(sqlite3_column_int64(last.get(), 0)) + 1;
  }
  return static_cast<std::uint64_t>(first) + 1;
}

void SqliteReceiptStore::prepareStatements() {
  m_insert = prepare(
      "INSERT OR REPLACE INTO awaited"
      " (account, record, sms_id, parts, part_ids, handed_over, owner)"
      " VALUES (?1, ?2, ?3, ?4, '', ?5, ?6)");
  m_accept = prepare(
      "UPDATE awaited SET part_ids = part_ids || ?3 || char(10)"
      " WHERE account = ?1 AND record = ?2");
  m_delete = prepare("DELETE FROM awaited WHERE account = ?1 AND record = ?2");
  m_begin = prepare("BEGIN");
  m_commit = prepare("COMMIT");
  m_rollback = prepare("ROLLBACK");
  m_count = prepare("INSERT OR REPLACE INTO written (slot, batches) VALUES (?1, ?2)");
}

// The first slot no program holds.
void SqliteReceiptStore::takeSlot() {
  for (std::int64_t slot = 1; slot <= kSlots; ++slot) {
    struct flock l = slotLock(F_WRLCK, slot);
    if (::fcntl(m_lock, F_OFD_SETLK, &l) == 0) {
      m_slot = slot;
      return;
    }
    if (errno != EAGAIN && errno != EACCES) {
      throw std::runtime_error("cannot lock " + m_path + ": " + std::strerror(errno));
    }
  }
  throw std::runtime_error(m_path + " is in use by " + std::to_string(kSlots) +
                           " programs already");
}

bool SqliteReceiptStore::slotHeld(std::int64_t slot) const {
  if (slot < 1 || slot > kSlots) return false;
  struct flock l = slotLock(F_WRLCK, slot);
  if (::fcntl(m_lock, F_OFD_GETLK, &l) != 0) return true;  // cannot tell: left alone
  return l.l_type != F_UNLCK;
}

// In one write transaction, so that two programs never take the same
// records, and a slot taken meanwhile by a program that starts is seen.
std::vector<StoredMessage> SqliteReceiptStore::claimOrphans(bool atStart) {
  std::vector<StoredMessage> taken;
  exec("BEGIN IMMEDIATE");
  try {
    if (atStart) {
      // Our slot's earlier holder is gone; its records of other accounts
      // would otherwise look like ours, alive, to their programs. Slot 0 is
      // nobody's: any program of their account takes them over.
      Statement release =
          prepare("UPDATE awaited SET owner = 0 WHERE owner = ?1 AND account != ?2");
      sqlite3_bind_int64(release.get(), 1, m_slot);
      sqlite3_bind_text(release.get(), 2, m_account.data(), static_cast<int>(m_account.size()),
                        SQLITE_STATIC);
      if (sqlite3_step(release.get()) != SQLITE_DONE) {
        throw std::runtime_error(sqlite3_errmsg(m_db.get()));
      }
    }
    std::vector<std::int64_t> gone;
    Statement owners = prepare("SELECT DISTINCT owner FROM awaited WHERE account = ?1");
    sqlite3_bind_text(owners.get(), 1, m_account.data(), static_cast<int>(m_account.size()),
                      SQLITE_STATIC);
    while (sqlite3_step(owners.get()) == SQLITE_ROW) {
      const std::int64_t owner = sqlite3_column_int64(owners.get(), 0);
      if (owner == m_slot ? atStart : !slotHeld(owner)) gone.push_back(owner);
    }
    Statement read = prepare(
        "SELECT record, sms_id, parts, part_ids, handed_over FROM awaited"
        " WHERE account = ?1 AND owner = ?2");
    Statement claim = prepare("UPDATE awaited SET owner = ?3 WHERE account = ?1 AND owner = ?2");
    for (const std::int64_t owner : gone) {
      for (sqlite3_stmt* s : {read.get(), claim.get()}) {
        sqlite3_reset(s);
        sqlite3_bind_text(s, 1, m_account.data(), static_cast<int>(m_account.size()),
                          SQLITE_STATIC);
        sqlite3_bind_int64(s, 2, owner);
      }
      int step;
      while ((step = sqlite3_step(read.get())) == SQLITE_ROW) {
        StoredMessage m;
        m.Record = static_cast<std::uint64_t>(sqlite3_column_int64(read.get(), 0));
        const auto* sms = sqlite3_column_text(read.get(), 1);
        m.SmsId = sms ? reinterpret_cast<const char*>(sms) : "";
        m.Parts = static_cast<std::size_t>(sqlite3_column_int64(read.get(), 2));
        const auto* ids = sqlite3_column_text(read.get(), 3);
        m.PartIds = PartIdsFromText(ids ? reinterpret_cast<const char*>(ids) : "");
        m.HandedOver = std::chrono::system_clock::time_point(
            std::chrono::milliseconds(sqlite3_column_int64(read.get(), 4)));
        taken.push_back(std::move(m));
      }
      if (step != SQLITE_DONE) throw std::runtime_error(sqlite3_errmsg(m_db.get()));
      sqlite3_bind_int64(claim.get(), 3, m_slot);
      if (sqlite3_step(claim.get()) != SQLITE_DONE) {
        throw std::runtime_error(sqlite3_errmsg(m_db.get()));
      }
    }
    exec("COMMIT");
  } catch (...) {
    sqlite3_exec(m_db.get(), "ROLLBACK", nullptr, nullptr, nullptr);
    throw;
  }
  std::sort(taken.begin(), taken.end(), [](const StoredMessage& a, const StoredMessage& b) {
    return a.HandedOver < b.HandedOver || (a.HandedOver == b.HandedOver && a.Record < b.Record);
  });
  return taken;
}

// A file removed (or its folder) while in use is still written, unlinked,
// and lost when the program ends: nothing would tell. Looked for once a
// second and told once.
bool SqliteReceiptStore::Tick(std::string& /*error*/) {
  const auto now = std::chrono::steady_clock::now();
  if (m_orphans && now >= m_nextClaim) {
    m_nextClaim = now + kClaimEvery;
    try {
      tellUnwritten(false);  // before the claim: what a marker says was told goes first
      if (auto taken = claimOrphans(false); !taken.empty()) m_orphans(std::move(taken));
    } catch (const std::runtime_error&) {
      // Busy, or the file is in trouble: the next write says so; tried again.
    }
  }
  if (m_goneTold || now < m_nextLook) return true;
  m_nextLook = now + std::chrono::seconds(1);
  struct stat ours {};
  struct stat named {};
  if (::fstat(m_lock, &ours) != 0) return true;
  if (::stat(m_path.c_str(), &named) == 0 && named.st_dev == ours.st_dev &&
      named.st_ino == ours.st_ino) {
    return true;
  }
  m_goneTold = true;
  m_report(true, "The receipt store " + m_path +
                     " was removed while in use: what it records now is lost when the program "
                     "ends, and the next run will not find it (it is kept in a marker in the "
                     "temp folder too, for the next run to tell)");
  markRemoved();
  return true;  // still written: told above in its own words
}

SqliteReceiptStore::~SqliteReceiptStore() {
  Stop();
  m_insert.reset();
  m_accept.reset();
  m_delete.reset();
  m_begin.reset();
  m_commit.reset();
  m_rollback.reset();
  m_count.reset();
  m_checkpointer.reset();
  m_db.reset();
  if (m_marker >= 0) ::close(m_marker);
  if (m_counts >= 0) ::close(m_counts);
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

// A batch that fails is kept by the journal and tried again (what it holds
// is in the marker meanwhile: Kept), and the log is checkpointed into the
// database and cut back, as the log may be what filled the disk. While the
// file is removed what is written to it is marked too.
bool SqliteReceiptStore::Write(const std::vector<Change>& changes, std::string& error) {
  if (!writeBatch(changes, error)) {
    sqlite3_wal_checkpoint_v2(m_db.get(), nullptr, SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
    return false;
  }
  counted();
  if (m_goneTold) {
    markUnwritten(changes);  // those of them not marked as they failed
    m_marked = 0;
  } else {
    dropMarker();
  }
  return true;
}

bool SqliteReceiptStore::writeBatch(const std::vector<Change>& changes, std::string& error) {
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
        sqlite3_bind_int64(s, 6, m_slot);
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
  sqlite3_bind_int64(m_count.get(), 1, m_slot);
  sqlite3_bind_int64(m_count.get(), 2, m_written + 1);
  if (!step(m_count.get()) || !step(m_commit.get())) {
    error = sqlite3_errmsg(m_db.get());
    step(m_rollback.get());
    return false;
  }
  return true;
}

}  // namespace smpp
