#pragma once

// The receipt journal in an SQLite database (WAL mode): the messages an
// account's session is responsible for, so that a program started after a
// crash or an upgrade takes them over. Records are keyed by the account
// (the engine's address, port and user name), so accounts never see each
// other's messages. Each batch is one transaction. One program at a time
// uses a database file.

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "transport/stores/batched_journal.h"

// SQLite's handles, declared as its header does, so that users of the
// store do not need that header.
struct sqlite3;
struct sqlite3_stmt;

namespace smpp {

class SqliteReceiptStore final : public BatchedJournal {
 public:
  // Opens or creates the database; throws std::runtime_error saying why it
  // cannot be used.
  SqliteReceiptStore(const std::string& path, std::string account, Report report);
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
  Statement prepare(const char* sql);
  void exec(const char* sql);

  const std::string m_account;
  std::unique_ptr<sqlite3, Closer> m_db;
  Statement m_insert, m_accept, m_delete, m_begin, m_commit, m_rollback;
  // Once a second: is the file at our path still the one we write?
  void Tick() override;

  const std::string m_path;
  int m_lock = -1;  // the database file's descriptor, locked while open
  std::chrono::steady_clock::time_point m_nextLook{};
  bool m_goneTold = false;
};

}  // namespace smpp
