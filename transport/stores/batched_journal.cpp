#include "transport/stores/batched_journal.h"

#include <chrono>
#include <iterator>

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
  return record;
}

void BatchedJournal::Accepted(std::uint64_t record, std::string_view messageId) {
  queue({Change::Kind::Accepted, 0, record, 0, std::string(messageId)});
}

void BatchedJournal::Settled(std::uint64_t record) {
  queue({Change::Kind::Settled, 0, record, 0, {}});
}

void BatchedJournal::Resolve(std::string_view messageId, DeliveryOutcome outcome,
                             std::uint64_t token) {
  queue({Change::Kind::Resolve, static_cast<std::uint32_t>(outcome), token, 0,
         std::string(messageId), m_nextSerial++});
}

void BatchedJournal::queue(Change change) {
  bool wake;
  {
    const std::lock_guard lock(m_mutex);
    m_queued.push_back(std::move(change));
    ++m_queuedCount;
    wake = m_queued.size() == kWriteAtOnce;
  }
  if (wake) m_wake.notify_one();
}

void BatchedJournal::Flush() {
  std::unique_lock lock(m_mutex);
  const std::uint64_t target = m_queuedCount;
  m_wake.notify_one();
  m_written.wait(lock, [&] { return m_doneCount >= target || m_stop; });
}

void BatchedJournal::run() {
  std::vector<Change> writing;  // a batch that failed stays first in line
  bool failing = false;
  std::unique_lock lock(m_mutex);
  for (;;) {
    m_wake.wait_for(lock, failing ? kRetryAfter : kWriteEvery,
                    [&] { return m_stop || (!failing && m_queued.size() >= kWriteAtOnce); });
    const bool stopping = m_stop;
    const std::uint64_t upTo = m_queuedCount;
    writing.insert(writing.end(), std::make_move_iterator(m_queued.begin()),
                   std::make_move_iterator(m_queued.end()));
    m_queued.clear();
    lock.unlock();
    Tick();
    std::string error;
    const bool written = writing.empty() || Write(writing, error);
    if (written) {
      writing.clear();
      if (failing) m_report(false, "The receipt store " + m_storeName + " is written again");
      failing = false;
    } else if (!failing) {
      failing = true;
      m_report(true, "The receipt store " + m_storeName + " cannot be written (" + error +
                         "): its changes are kept in memory and written when it can be");
    }
    lock.lock();
    if (written || stopping) {
      m_doneCount = upTo;
      m_written.notify_all();
    }
    if (stopping) {
      if (!written) {
        m_report(true, std::to_string(writing.size()) + " changes to the receipt store " +
                           m_storeName + " could not be written before it closed");
      }
      return;
    }
  }
}

}  // namespace smpp
