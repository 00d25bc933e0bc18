#pragma once

// What the sessions of one account share when a driver binds several
// (sessions=N): the receipt tracker, since a receipt may come on any of
// them, and the max_rate cap, since it is the account's, not a bind's.
// What throttling teaches stays with the session it throttled.

#include <cstddef>

#include "transport/smpp/pacer.h"
#include "transport/smpp/receipt_tracker.h"
#include "transport/smpp/session_settings.h"

namespace smpp {

struct AccountShare {
  explicit AccountShare(const SessionSettings& settings)
      : Receipts(settings.Receipts), Pace(settings.MaxRate) {}
  ReceiptTracker Receipts;
  Pacer Pace;  // at the cap: never throttled
  // A session sent, or holds an earlier run's messages: a receipt on
  // another may overtake the answer that names its message.
  bool Sent = false;
};

// Where a session stands among its account's: alone (no share), or the
// index-th of count, sharing share. The first leads: it takes over what
// an earlier run left and tells what the shared tracker gathered.
struct SessionPlace {
  AccountShare* Share = nullptr;
  std::size_t Index = 0;
  std::size_t Count = 1;
};

}  // namespace smpp
