#pragma once

// Opens the receipt store the settings name (receipt_store=file:PATH or
// redis://HOST:PORT[/DB]) for one account; the one place that knows which
// stores there are.

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "transport/smpp/receipt_journal.h"
#include "transport/smpp/receipt_tracker.h"
#include "transport/stores/batched_journal.h"
#include "transport/stores/receipt_store_settings.h"

namespace smpp {

// What a store tells, each called from the store's own thread.
struct ReceiptStoreCallbacks {
  BatchedJournal::Report Report;  // a write failed, or works again
  // A shared store's decision on a receipt handed to Resolve.
  std::function<void(ResolvedReceipt)> Resolved;
  // Records a shared store took over from a program no longer alive.
  std::function<void(std::vector<StoredMessage>)> Orphans;
  // Every record up to this one is written: their messages may go.
  BatchedJournal::Durable Durable;
  // These settlements are written: the answers that wait for them may go.
  BatchedJournal::SettlesWritten SettlesWritten;
};

// The store's name as it is reported ("redis://HOST:PORT" or the file's
// path); empty when the settings keep receipts in memory only.
std::string ReceiptStoreName(const ReceiptStoreSettings& store);

// Null when the settings keep receipts in memory only; throws
// std::runtime_error saying why the named store cannot be used. The Redis
// password comes from TALVO_REDIS_PASSWORD, never from the settings text; a
// shared store gives up messages past the receipts' limits itself.
std::unique_ptr<BatchedJournal> OpenReceiptStore(const ReceiptStoreSettings& settings,
                                                 const TrackerLimits& receipts,
                                                 const std::string& account,
                                                 ReceiptStoreCallbacks callbacks);

}  // namespace smpp
