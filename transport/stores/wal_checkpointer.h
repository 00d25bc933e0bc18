#pragma once

// Checkpoints an SQLite database's write-ahead log from a connection and a
// thread of its own, so that the writer's commits never wait for a
// checkpoint: SQLite's own runs inside the commit that crosses its bound and
// syncs the log and the database there (3-4 ms, every 2 s at 1000/s, the
// file store's slowest writes). The writer's automatic checkpoints are
// turned off; after each commit SQLite tells how long the log is (its WAL
// hook), and past a bound this thread checkpoints PASSIVE (never waiting for
// the writer or a reader), so that the log stays about that long: the writer
// starts it again from the top once all of it is in the database.

#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

struct sqlite3;

namespace smpp {

class WalCheckpointer {
 public:
  // Opens a connection of its own to the database at path (in WAL mode
  // already), and watches writer's log; throws std::runtime_error saying
  // why it cannot. pages: the log's length, in pages, that starts a
  // checkpoint.
  WalCheckpointer(const std::string& path, sqlite3* writer, int pages);
  // Stops its thread (after the checkpoint under way, if any), lets the
  // writer's log go, and closes its connection. The writer must not commit
  // meanwhile.
  ~WalCheckpointer();
  WalCheckpointer(const WalCheckpointer&) = delete;
  WalCheckpointer& operator=(const WalCheckpointer&) = delete;

  // Checkpoints that moved all of the log into the database, so far.
  std::uint64_t Completed() const;

 private:
  struct Closer {
    void operator()(sqlite3* db) const;
  };
  static int committed(void* self, sqlite3* db, const char* name, int pages);
  void run();

  std::unique_ptr<sqlite3, Closer> m_db;  // this thread's own
  sqlite3* const m_writer;
  const int m_pages;
  mutable std::mutex m_mutex;
  std::condition_variable m_wake;
  bool m_due = false;             // guarded by m_mutex
  bool m_stop = false;            // guarded by m_mutex
  std::uint64_t m_completed = 0;  // guarded by m_mutex
  std::thread m_thread;
};

}  // namespace smpp
