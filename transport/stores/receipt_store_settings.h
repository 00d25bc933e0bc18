#pragma once

// Which receipt store the settings name (receipt_store=...), as the library
// read them: in memory, an SQLite file or a Redis shared by the account.

#include <optional>
#include <string>

namespace smpp {

// Where a shared receipt store listens.
struct RedisLocation {
  std::string Host;
  int Port = 6379;
  int Database = 0;
};

struct ReceiptStoreSettings {
  // Where the messages awaiting receipts are kept across runs (an SQLite
  // file); empty: in memory only.
  std::string Path;
  // Why the file store named could not be placed (its messages then await
  // receipts in memory only), to be told once.
  std::string Unplaced;
  // Or in Redis (receipt_store=redis://HOST:PORT[/DB]), shared by every
  // program of the account; the password only from TALVO_REDIS_PASSWORD.
  std::optional<RedisLocation> Redis;
};

}  // namespace smpp
