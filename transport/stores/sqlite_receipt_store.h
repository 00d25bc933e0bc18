#pragma once

// The receipt journal in an SQLite database (WAL mode): the messages an
// account's session is responsible for, so that a program started after a
// crash or an upgrade takes them over. Records are keyed by the account
// (the engine's address, port and user name), so accounts never see each
// other's messages. Each batch is one transaction.
//
// Several programs may share one file (the window and talvo-sms, say): each
// holds a slot, a lock on one byte of the database file (an open file
// description's lock, which ends with the program however it ends), marks
// its records with it, and numbers them in a range of its own. A program
// takes over only the records of slots no program holds: at its start, and
// every few seconds while it runs.
//
// What a run could not keep is told by the next (sqlite_lost_writes.cpp):
// the changes it could not write (a full disk, an I/O error) or wrote to a
// file since removed, kept meanwhile in a marker in the temp folder; and the
// writes the file lost after they were made (its write-ahead log damaged or
// removed), found by a count of each slot's writes kept in the file and
// beside it (PATH-talvo). A write that fails checkpoints the log, which may
// be what filled the disk.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transport/stores/batched_journal.h"
#include "transport/stores/wal_checkpointer.h"

// SQLite's handles, declared as its header does, so that users of the
// store do not need that header.
struct sqlite3;
struct sqlite3_stmt;

namespace smpp {

class SqliteReceiptStore final : public BatchedJournal {
 public:
  // Opens or creates the database; throws std::runtime_error saying why it
  // cannot be used.
  using Orphans = std::function<void(std::vector<StoredMessage>)>;
  // orphans: records of programs that ended while this one runs (called
  // from the store's thread).
  SqliteReceiptStore(const std::string& path, std::string account, Report report,
                     Orphans orphans = {});
  // Writes what is still queued.
  ~SqliteReceiptStore();
  SqliteReceiptStore(const SqliteReceiptStore&) = delete;
  SqliteReceiptStore& operator=(const SqliteReceiptStore&) = delete;

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
    void operator()(sqlite3_stmt* s) const;
  };
  using Statement = std::unique_ptr<sqlite3_stmt, Closer>;

  bool Write(const std::vector<Change>& changes, std::string& error) override;
  void Kept(const std::vector<Change>& pending) override { markUnwritten(pending); }
  bool writeBatch(const std::vector<Change>& changes, std::string& error);
  Statement prepare(const char* sql);
  void exec(const char* sql);
  // The steps of opening, in order: a slot, the database, its table (and
  // the column a file of an earlier version lacks), what earlier runs left
  // (claimOrphans), where this run's numbers start, the statements.
  void takeSlot();
  void openDatabase();
  void createSchema();
  void addOwnerColumn();
  std::uint64_t firstRecord();
  void prepareStatements();

  bool slotHeld(std::int64_t slot) const;  // by a program alive
  bool gone(std::int64_t slot, bool atStart) const {
    return slot == m_slot ? atStart : !slotHeld(slot);
  }

  // What a run could not keep (sqlite_lost_writes.cpp).
  void openCounts();
  void checkCounts();  // at the start: writes lost since they were made
  void counted();      // a batch committed
  void markUnwritten(const std::vector<Change>& changes);
  void dropMarker();
  void markRemoved();                // the file was removed: all it holds of ours is lost
  void tellUnwritten(bool atStart);  // markers of programs gone
  void tellMarker(const std::string& marker);
  std::string markerPrefix() const;
  // The records of this account whose slots no program holds (and of our
  // own slot, at the start: a program gone before us held it), made ours.
  std::vector<StoredMessage> claimOrphans(bool atStart);

  const std::string m_account;
  std::unique_ptr<sqlite3, Closer> m_db;
  // Checkpoints m_db's log from a thread of its own (gone before m_db).
  std::unique_ptr<WalCheckpointer> m_checkpointer;
  Statement m_insert, m_accept, m_delete, m_begin, m_commit, m_rollback, m_count;
  // Once a second: is the file at our path still the one we write?
  bool Tick(std::string& error) override;

  const std::string m_path;
  const Orphans m_orphans;
  int m_lock = -1;  // the database file's descriptor, our slot locked on it
  std::int64_t m_slot = 0;
  std::chrono::steady_clock::time_point m_nextClaim{};
  std::chrono::steady_clock::time_point m_nextLook{};
  bool m_goneTold = false;
  int m_counts = -1;           // PATH-talvo: each slot's writes, as 8 bytes at 8 times it
  std::int64_t m_written = 0;  // of our slot
  int m_marker = -1;           // what we could not keep, while there is any
  std::size_t m_marked = 0;    // of the changes that failed, those in the marker
  bool m_markerFailedTold = false;
};

}  // namespace smpp
