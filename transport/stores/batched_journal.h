#pragma once

// The part of every durable receipt journal that is not its storage: the
// session's thread queues changes without waiting, and a thread of the
// journal's own writes them in batches (every few milliseconds, or sooner
// when a few hundred wait). A batch that cannot be written is reported once,
// kept first in line and tried again every second: nothing queued is
// dropped while the journal is open.

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "transport/smpp/receipt_journal.h"

namespace smpp {

class BatchedJournal : public ReceiptJournal {
 public:
  // Told from the journal's thread: a write failed (error) or works again.
  using Report = std::function<void(bool error, std::string text)>;
  // Told from the journal's thread: every record up to this one is written.
  using Durable = std::function<void(std::uint64_t record)>;
  // Told from the journal's thread: these records' settlements are written
  // (or the store cannot be written, and they are kept to write later).
  using SettlesWritten = std::function<void(std::vector<std::uint64_t> records)>;

  std::uint64_t Handed(std::string_view smsId, std::size_t parts) final;
  void Accepted(std::uint64_t record, std::string_view messageId) final;
  void Settled(std::uint64_t record) final;
  std::uint64_t Resolve(std::string_view messageId, DeliveryOutcome outcome,
                        std::string_view reason, std::uint64_t token) final;
  // Records are written before their messages go: the write follows each
  // event that handed messages over (Commit), rather than the next few
  // milliseconds' batch, so that their submit_sm wait no longer than that.
  bool WritesAhead() const final { return true; }
  void Commit() final;
  // Who is told as records are written.
  void SetDurable(Durable durable);
  void SetSettlesWritten(SettlesWritten told);

  // Blocks until everything queued so far is written (or failed).
  void Flush();
  // What earlier runs left for this account, oldest first (once).
  std::vector<StoredMessage> TakeEarlier() { return std::move(m_earlier); }

  virtual ~BatchedJournal();
  BatchedJournal(const BatchedJournal&) = delete;
  BatchedJournal& operator=(const BatchedJournal&) = delete;

 protected:
  struct Change {
    enum class Kind : std::uint8_t { Handed, Accepted, Settled, Resolve };
    Kind What;
    std::uint32_t Parts;       // Resolve: the DeliveryOutcome
    std::uint64_t Record;      // Resolve: the token
    std::int64_t When;         // Handed: milliseconds since the epoch; Resolve: give up then
    std::string Text;          // Handed: the SMS id; Accepted, Resolve: the message id
    std::uint64_t Serial = 0;  // Resolve: tells a retry of it from another receipt
    std::string Reason = {};   // Resolve: why it failed, by its receipt
  };

  BatchedJournal(std::string storeName, Report report);

  // The first record this run hands out (records are never reused).
  void SetNextRecord(std::uint64_t record) { m_nextRecord = record; }
  // The writer starts once the derived journal is ready, and is stopped
  // (having written what is queued) before it is taken apart.
  void Start();
  void Stop();

  // On the journal's thread: writes changes in order, all or none; false
  // with the reason when it cannot.
  virtual bool Write(const std::vector<Change>& changes, std::string& error) = 0;
  // On the journal's thread, at every wake-up (every few milliseconds):
  // false with the reason when the store could not be reached, which is
  // told as a write that failed would be (nothing may be written for a
  // long while, yet the store's absence matters now).
  virtual bool Tick(std::string& /*error*/) { return true; }
  // On the journal's thread, once, as it stops, after its last write.
  virtual void Closing() {}
  // On the journal's thread, after a round that left changes unwritten
  // (they are tried again later), before the messages they hand over may
  // go: the changes kept, those of earlier rounds first.
  virtual void Kept(const std::vector<Change>& /*pending*/) {}
  // Queues a change again (a receipt to resolve later).
  void queue(Change change);

  const Report m_report;
  const std::string m_storeName;         // for what is reported
  std::vector<StoredMessage> m_earlier;  // filled by the derived journal as it opens
  // Set on the journal's thread when the store is found to have lost what
  // it held: it is then not said to be "written again" as if nothing had
  // happened.
  bool m_lostWhileFailing = false;

 private:
  void run();
  static void tellSettled(const std::vector<Change>& changes, const SettlesWritten& told);

  std::uint64_t m_nextRecord = 1;     // the session's thread only
  std::uint64_t m_nextSerial = 1;     // the session's thread only
  bool m_handedSinceCommit = false;   // the session's thread only
  bool m_settledSinceCommit = false;  // the session's thread only

  std::mutex m_mutex;
  std::condition_variable m_wake, m_written;
  std::vector<Change> m_queued;     // guarded by m_mutex
  std::uint64_t m_queuedCount = 0;  // changes queued ever, guarded
  std::uint64_t m_doneCount = 0;    // of them written or given up, guarded
  bool m_stop = false;              // guarded
  bool m_commitAsked = false;       // guarded
  Durable m_durable;                // guarded
  SettlesWritten m_settlesWritten;  // guarded
  std::thread m_writer;
};

}  // namespace smpp
