#pragma once

// The receipt journal in an SQLite database (WAL mode): the messages an
// account's session is responsible for, so that a program started after a
// crash or an upgrade takes them over. Records are keyed by the account
// (the engine's address, port and user name), so accounts never see each
// other's messages. Changes are queued by the session's thread and written
// by the store's own, in one transaction every few milliseconds or every
// few hundred changes; a failed write is reported and tried again, and
// nothing queued is dropped. One program at a time uses a database file.

#include <sqlite3.h>

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transport/receipt_journal.h"

namespace smpp {

class SqliteReceiptStore final : public ReceiptJournal {
 public:
  // Told from the store's thread: a write failed (error) or works again.
  using Report = std::function<void(bool error, std::string text)>;

  // Opens or creates the database; throws std::runtime_error saying why it
  // cannot be used.
  SqliteReceiptStore(const std::string& path, std::string account, Report report);
  // Writes what is still queued.
  ~SqliteReceiptStore();
  SqliteReceiptStore(const SqliteReceiptStore&) = delete;
  SqliteReceiptStore& operator=(const SqliteReceiptStore&) = delete;

  // What earlier runs left for this account, oldest first (once).
  std::vector<StoredMessage> TakeEarlier() { return std::move(m_earlier); }

  std::uint64_t Handed(std::string_view smsId, std::size_t parts) override;
  void Accepted(std::uint64_t record, std::string_view messageId) override;
  void Settled(std::uint64_t record) override;

  // Blocks until everything queued so far is written (or failed).
  void Flush();

 private:
  struct Change {
    enum class Kind : std::uint8_t { Handed, Accepted, Settled };
    Kind What;
    std::uint32_t Parts;
    std::uint64_t Record;
    std::int64_t When;  // Handed: milliseconds since the epoch
    std::string Text;   // Handed: the SMS id; Accepted: the message id
  };
  struct Closer {
    void operator()(sqlite3* db) const { sqlite3_close_v2(db); }
    void operator()(sqlite3_stmt* s) const { sqlite3_finalize(s); }
  };
  using Statement = std::unique_ptr<sqlite3_stmt, Closer>;

  void queue(Change change);
  void run();
  bool write(const std::vector<Change>& changes, std::string& error);
  Statement prepare(const char* sql);
  void exec(const char* sql);

  const std::string m_account;
  const Report m_report;
  std::unique_ptr<sqlite3, Closer> m_db;
  Statement m_insert, m_accept, m_delete, m_begin, m_commit, m_rollback;
  int m_lock = -1;  // the lock file's descriptor, held while open
  std::vector<StoredMessage> m_earlier;
  std::uint64_t m_nextRecord = 1;  // the session's thread only

  std::mutex m_mutex;
  std::condition_variable m_wake, m_written;
  std::vector<Change> m_queued;     // guarded by m_mutex
  std::uint64_t m_queuedCount = 0;  // changes queued ever, guarded
  std::uint64_t m_doneCount = 0;    // of them written or given up, guarded
  bool m_stop = false;              // guarded
  std::thread m_writer;             // last: starts once the rest exists
};

}  // namespace smpp
