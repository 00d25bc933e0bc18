#include "transport/stores/receipt_store.h"

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "transport/stores/redis_receipt_store.h"
#include "transport/stores/sqlite_receipt_store.h"

namespace smpp {

std::string ReceiptStoreName(const ReceiptStoreSettings& store) {
  if (const auto& redis = store.Redis) {
    return "redis://" + redis->Host + ":" + std::to_string(redis->Port);
  }
  return store.Path;
}

std::unique_ptr<BatchedJournal> OpenReceiptStore(const ReceiptStoreSettings& settings,
                                                 const TrackerLimits& receipts,
                                                 const std::string& account,
                                                 ReceiptStoreCallbacks callbacks) {
  std::unique_ptr<BatchedJournal> store;
  if (const auto& redis = settings.Redis) {
    const char* password = std::getenv("TALVO_REDIS_PASSWORD");
    store = std::make_unique<RedisReceiptStore>(
        *redis, password ? password : "", account, receipts.MaxAge, receipts.Capacity,
        receipts.EarlyReceiptHold, std::move(callbacks.Report), std::move(callbacks.Resolved),
        std::move(callbacks.Orphans), receipts.Ids);
  } else if (!settings.Path.empty()) {
    // The shipped settings name a file under the user's state folder, which
    // may not exist yet.
    std::error_code ignored;
    std::filesystem::create_directories(std::filesystem::path(settings.Path).parent_path(),
                                        ignored);
    store = std::make_unique<SqliteReceiptStore>(
        settings.Path, account, std::move(callbacks.Report), std::move(callbacks.Orphans));
  }
  if (store) store->SetDurable(std::move(callbacks.Durable));
  return store;
}

}  // namespace smpp
