/*
 * Queues changes to receipt records in memory and has one background thread write them in batches
 * through the derived class's Write(). Callers append under m_mutex; run() moves the whole queue
 * out under the same mutex and writes with it released, so a slow store does not hold up the
 * callers. m_queuedCount and m_doneCount count changes over the journal's life, which lets Flush()
 * wait for a point in the queue. A batch that fails stays in a list local to run(), ahead of newer
 * changes. Start() has to run before anything is written, and Stop() makes a last attempt before
 * it joins the thread.
 */
#include "transport/stores/batched_journal.h"

#include <algorithm>
#include <chrono>
#include <iterator>
#include <utility>

#include "transport/stores/quiet_pipe.h"

namespace smpp {
namespace {

// A write every few milliseconds, or sooner once this many changes wait.
constexpr auto kWriteEvery = std::chrono::milliseconds(5);
constexpr std::size_t kWriteAtOnce = 512;
// After a failed write: when to try again.
constexpr auto kRetryAfter = std::chrono::milliseconds(1000);

std::int64_t millisecondsNow() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(
             std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace

BatchedJournal::BatchedJournal(std::string storeName, Report report)
    : m_report(std::move(report)), m_storeName(std::move(storeName)) {}

// The derived part is already gone here, so a writer still running would call Write() without its
// override. Derived classes have to call Stop() in their own destructors; this call then returns
// at once.
BatchedJournal::~BatchedJournal() { Stop(); }

void BatchedJournal::Start() {
  m_writer = std::thread([this] {
    QuietBrokenPipes();
    run();
  });
}

void BatchedJournal::Stop() {
  if (!m_writer.joinable()) return;
  {
    const std::lock_guard lock(m_mutex);
    m_stop = true;
  }
  m_wake.notify_one();
  m_writer.join();
}

std::uint64_t BatchedJournal::Handed(std::string_view smsId, std::size_t parts) {
  const std::uint64_t record = m_nextRecord++;
  queue({Change::Kind::Handed, static_cast<std::uint32_t>(parts), record, millisecondsNow(),
         std::string(smsId)});
  m_handedSinceCommit = true;
  return record;
}

// Settlements are written soon too: the answers to the engine that go
// with them wait for them.
void BatchedJournal::Commit() {
  // Accepted() and Resolve() set neither flag, so a Commit() after only those wakes nobody and
  // they go with the next timed or full batch.
  if (!m_handedSinceCommit && !m_settledSinceCommit) return;
  m_handedSinceCommit = m_settledSinceCommit = false;
  {
    const std::lock_guard lock(m_mutex);
    m_commitAsked = true;
  }
  m_wake.notify_one();
}

void BatchedJournal::SetDurable(Durable durable) {
  const std::lock_guard lock(m_mutex);
  m_durable = std::move(durable);
}

void BatchedJournal::Accepted(std::uint64_t record, std::string_view messageId) {
  queue({Change::Kind::Accepted, 0, record, 0, std::string(messageId)});
}

void BatchedJournal::SetSettlesWritten(SettlesWritten told) {
  const std::lock_guard lock(m_mutex);
  m_settlesWritten = std::move(told);
}

void BatchedJournal::Settled(std::uint64_t record) {
  queue({Change::Kind::Settled, 0, record, 0, {}});
  m_settledSinceCommit = true;
}

std::uint64_t BatchedJournal::Resolve(std::string_view messageId, DeliveryOutcome outcome,
                                      std::string_view reason, std::uint64_t token) {
  const std::uint64_t serial = m_nextSerial++;
  queue({Change::Kind::Resolve, static_cast<std::uint32_t>(outcome), token, 0,
         std::string(messageId), serial, std::string(reason)});
  return serial;
}

void BatchedJournal::queue(Change change) {
  bool wake;
  {
    const std::lock_guard lock(m_mutex);
    m_queued.push_back(std::move(change));
    ++m_queuedCount;
    // Equality, so that only the push that reaches 512 notifies and later ones do not; run() tests
    // for 512 or more and still sees a longer queue.
    wake = m_queued.size() == kWriteAtOnce;
  }
  if (wake) m_wake.notify_one();
}

void BatchedJournal::Flush() {
  std::unique_lock lock(m_mutex);
  // With 7 changes queued so far and 5 done, this waits until m_doneCount reaches 7; changes
  // queued meanwhile do not extend the wait. A failed round leaves m_doneCount alone, so the wait
  // lasts until a retry succeeds or the journal stops.
  const std::uint64_t target = m_queuedCount;
  m_wake.notify_one();
  m_written.wait(lock, [&] { return m_doneCount >= target || m_stop; });
}

void BatchedJournal::tellSettled(const std::vector<Change>& changes, const SettlesWritten& told) {
  std::vector<std::uint64_t> settled;
  for (const Change& c : changes) {
    if (c.What == Change::Kind::Settled) settled.push_back(c.Record);
  }
  if (!settled.empty()) told(std::move(settled));
}

void BatchedJournal::run() {
  std::vector<Change> writing;  // a batch that failed stays first in line
  bool failing = false;
  auto retryAt = std::chrono::steady_clock::time_point();
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_wake.wait_for(lock, kWriteEvery,
                    [&] { return m_stop || m_commitAsked || m_queued.size() >= kWriteAtOnce; });
    const bool stopping = m_stop;
    // Read under the lock that empties the queue, so upTo covers exactly the changes moved into
    // writing and those done before.
    const std::uint64_t upTo = m_queuedCount;
    m_commitAsked = false;
    const Durable durable = m_durable;
    const SettlesWritten settlesWritten = m_settlesWritten;
    // The messages of the records handed since the last batch.
    std::uint64_t handed = 0;
    for (const Change& c : m_queued) {
      if (c.What == Change::Kind::Handed) handed = std::max(handed, c.Record);
    }
    writing.insert(writing.end(), std::make_move_iterator(m_queued.begin()),
                   std::make_move_iterator(m_queued.end()));
    m_queued.clear();
    lock.unlock();
    std::string error;
    bool reached = Tick(error);
    bool written = false;
    // While failing, writes wait for retryAt although Tick() runs in every round; a stopping
    // journal tries once more whatever Tick() said.
    if (stopping || (reached && (!failing || std::chrono::steady_clock::now() >= retryAt))) {
      written = writing.empty() || Write(writing, error);
      reached = written;
    }
    // failing still holds the previous round's value here: settlements of a first failed batch are
    // told one round later, then again in each round that keeps the batch, so the receiver has to
    // accept repeats.
    if (settlesWritten && (written || failing)) tellSettled(writing, settlesWritten);
    if (written) {
      writing.clear();
      if (failing && !std::exchange(m_lostWhileFailing, false)) {
        m_report(false, "The receipt store " + m_storeName + " is written again");
      }
      failing = false;
    } else if (!reached) {
      retryAt = std::chrono::steady_clock::now() + kRetryAfter;
      if (!failing) {
        failing = true;
        m_lostWhileFailing = false;
        m_report(true, "The receipt store " + m_storeName + " cannot be written (" + error +
                           "): its changes are kept in memory and written when it can be");
      }
    }
    if (!written && !writing.empty()) Kept(writing);
    // Written, their messages may go. A store that cannot be written lets
    // them go too: the user has been told, and messages waiting on a store
    // that may not come back would be worse than a record written later.
    if (durable && handed && (written || failing)) durable(handed);
    lock.lock();
    if (written || stopping) {
      // A stopping round counts its changes as done even when unwritten, so that nobody is left
      // waiting in Flush().
      m_doneCount = upTo;
      m_written.notify_all();
    }
    if (stopping) {
      if (!written) {
        m_report(true, std::to_string(writing.size()) + " changes to the receipt store " +
                           m_storeName + " could not be written before it closed");
      }
      Closing();
      return;
    }
  }
}

}  // namespace smpp
