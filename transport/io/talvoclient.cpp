// The transport library's four functions. A driver handle is an index into
// this library's table (1-based; 0 is never a driver); an unknown handle
// answers like a driver that is offline. No exception leaves these functions.

#include "component/talvoclient.h"

#include <openssl/ssl.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <mutex>
#include <vector>

#include "component/connection_defaults.h"
#include "component/talvoclient_vocabulary.h"
#include "platform/winapi/winapi.h"
#include "transport/io/driver.h"
#include "transport/io/heap_text.h"
#include "transport/io/library_settings.h"

namespace {

struct DriverTable {
  std::mutex mutex;
  std::vector<std::unique_ptr<smpp::Driver>> drivers;  // drivers live until the process ends
};

DriverTable& table() {
  // The message queues must outlive the drivers, whose threads post to them
  // until they stop: touch them first, so that they are destroyed last.
  static const bool queuesFirst = (winapi::CurrentThreadQueue(), true);
  (void)queuesFirst;
  // So does OpenSSL: its clean-up at exit must come after the drivers' I/O
  // threads have ended and given back what OpenSSL keeps per thread.
  static const bool sslFirst = (OPENSSL_init_ssl(0, nullptr), true);
  (void)sslFirst;
  static DriverTable instance;
  return instance;
}

smpp::Driver* find(uint32_t handle) {
  DriverTable& t = table();
  std::lock_guard lock(t.mutex);
  if (handle == 0 || handle > t.drivers.size()) return nullptr;
  return t.drivers[handle - 1].get();
}

std::string text(const char* s) { return s ? std::string(s) : std::string(); }

}  // namespace

extern "C" {

TALVO_API uint32_t TALVO_STDCALL createTransportDriver(const char* A, const char*,
                                                       int32_t ClientIndex,
                                                       TInfoReceivedCallback InfoReceived,
                                                       TFreeMemoryCallback) {
  if (!InfoReceived) return 0;
  try {
    // A bad line of the settings file is told once and ignored; a bad
    // variable or A stops every connect.
    const talvo::TConnectionDefaults defaults = talvo::LoadConnectionDefaults();
    smpp::LoadedSettings loaded = smpp::LoadLibrarySettings(
        defaults.TransportOptions, text(A), std::vector<std::string>{defaults.UserPassword});
    auto driver =
        std::make_unique<smpp::Driver>(ClientIndex, InfoReceived, std::move(loaded.Settings),
                                       std::move(loaded.Error), std::move(loaded.IgnoredLines));
    DriverTable& t = table();
    std::lock_guard lock(t.mutex);
    t.drivers.push_back(std::move(driver));
    return static_cast<uint32_t>(t.drivers.size());
  } catch (...) {
    return 0;
  }
}

TALVO_API int32_t TALVO_STDCALL setLogin(uint32_t Driver, const char* Address, int32_t Port,
                                         const char* UserName, const char* Password) {
  try {
    smpp::Driver* driver = find(Driver);
    if (!driver) return -1;
    driver->SetLogin({text(Address), Port, text(UserName), text(Password)});
    return 0;
  } catch (...) {
    return -1;
  }
}

TALVO_API char* TALVO_STDCALL infoReceivedStart(uint32_t Driver, const char* RequestType,
                                                const char* RequestData) {
  // Only "envelope" has an answer, so only it can say what went wrong.
  const bool envelope = RequestType && std::strcmp(RequestType, talvo::kRequestEnvelope) == 0;
  try {
    smpp::Driver* driver = find(Driver);
    if (!driver) return envelope ? smpp::HeapText("Not connected to the message engine") : nullptr;
    return driver->Request(RequestType ? RequestType : "", RequestData);
  } catch (const std::exception& e) {
    return envelope ? smpp::HeapText(e.what()) : nullptr;
  } catch (...) {
    return envelope ? smpp::HeapText("The request could not be handled") : nullptr;
  }
}

TALVO_API void TALVO_STDCALL infoReceivedEnd(char* Answer) { std::free(Answer); }

}  // extern "C"
