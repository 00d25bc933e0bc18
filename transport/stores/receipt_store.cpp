#include "transport/stores/receipt_store.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "transport/stores/redis_receipt_store.h"
#include "transport/stores/sqlite_receipt_store.h"

namespace smpp {
namespace {

// Each missing folder of path, from the top down, made 0700 (whatever the
// umask would allow); those that exist are left as they are. A folder that
// cannot be made shows when the store's file cannot be opened.
void createPrivateFolders(const std::filesystem::path& path) {
  std::filesystem::path made;
  for (const auto& part : path) {
    made /= part;
    if (made.empty() || ::mkdir(made.c_str(), 0700) == 0 || errno == EEXIST) continue;
    return;
  }
}

}  // namespace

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
    // may not exist yet: what is made of it is its owner's alone, as XDG
    // asks (0700).
    createPrivateFolders(std::filesystem::path(settings.Path).parent_path());
    store = std::make_unique<SqliteReceiptStore>(
        settings.Path, account, std::move(callbacks.Report), std::move(callbacks.Orphans));
  }
  if (store) {
    store->SetDurable(std::move(callbacks.Durable));
    store->SetSettlesWritten(std::move(callbacks.SettlesWritten));
  }
  return store;
}

}  // namespace smpp
