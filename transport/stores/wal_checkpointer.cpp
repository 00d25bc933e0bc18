#include "transport/stores/wal_checkpointer.h"

#include <sqlite3.h>

#include <stdexcept>

namespace smpp {

void WalCheckpointer::Closer::operator()(sqlite3* db) const { sqlite3_close_v2(db); }

WalCheckpointer::WalCheckpointer(const std::string& path, sqlite3* writer, int pages)
    : m_writer(writer), m_pages(pages) {
  sqlite3* db = nullptr;
  // Used by its thread alone.
  const int opened =
      sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX, nullptr);
  m_db.reset(db);
  if (opened != SQLITE_OK) throw std::runtime_error(db ? sqlite3_errmsg(db) : "out of memory");
  // A connection sees the log once it has read the file: until then a
  // checkpoint finds no log to move.
  if (sqlite3_exec(db, "PRAGMA journal_mode=WAL", nullptr, nullptr, nullptr) != SQLITE_OK) {
    throw std::runtime_error(sqlite3_errmsg(db));
  }
  // Replaces the writer's automatic checkpoints, which are that hook too.
  sqlite3_wal_hook(m_writer, &WalCheckpointer::committed, this);
  m_thread = std::thread([this] { run(); });
}

WalCheckpointer::~WalCheckpointer() {
  {
    const std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_one();
  m_thread.join();
  sqlite3_wal_hook(m_writer, nullptr, nullptr);
}

std::uint64_t WalCheckpointer::Completed() const {
  const std::lock_guard lock(m_mutex);
  return m_completed;
}

// On the writer's thread, after each commit: only a flag, and a wake-up.
int WalCheckpointer::committed(void* self, sqlite3* /*db*/, const char* /*name*/, int pages) {
  auto& checkpointer = *static_cast<WalCheckpointer*>(self);
  if (pages < checkpointer.m_pages) return SQLITE_OK;
  {
    const std::lock_guard lock(checkpointer.m_mutex);
    if (checkpointer.m_due) return SQLITE_OK;
    checkpointer.m_due = true;
  }
  checkpointer.m_wake.notify_one();
  return SQLITE_OK;
}

void WalCheckpointer::run() {
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_wake.wait(lock, [&] { return m_due || m_stop; });
    if (m_stop) return;
    lock.unlock();
    int logged = 0, moved = 0;
    const int result =
        sqlite3_wal_checkpoint_v2(m_db.get(), nullptr, SQLITE_CHECKPOINT_PASSIVE, &logged, &moved);
    lock.lock();
    m_due = false;
    if (result == SQLITE_OK && logged >= 0 && moved == logged) ++m_completed;
  }
}

}  // namespace smpp
