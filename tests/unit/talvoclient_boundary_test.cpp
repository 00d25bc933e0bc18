// Nothing thrown inside the transport library may cross its C interface,
// not even a failed allocation. This binary's operator new fails on demand
// (for the calling thread only) so that every allocation on the way in does.

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <new>
#include <string>

#include "component/talvoclient.h"

namespace {
thread_local bool failAllocations = false;
}  // namespace

void* operator new(std::size_t size) {
  if (failAllocations) throw std::bad_alloc();
  if (void* p = std::malloc(size ? size : 1)) return p;
  throw std::bad_alloc();
}
void operator delete(void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }

namespace {

int32_t TALVO_STDCALL ignoreNotification(int32_t, const char*, const char*) { return 0; }
void TALVO_STDCALL freeBlock(void* block) { std::free(block); }

TEST(TransportBoundary, FailedAllocationsStayInsideTheLibrary) {
  const uint32_t driver = createTransportDriver("", "", 0, ignoreNotification, freeBlock);
  ASSERT_NE(driver, 0u);
  // Longer than any short-string buffer, so that copying it allocates.
  const std::string longText(200, 'x');

  // Each call runs while allocations fail and says whether its answer was the
  // expected one; it must not allocate itself, nor may the checks run then.
  const struct {
    const char* call;
    bool (*run)(uint32_t driver, const char* longText);
  } rows[] = {
      {"createTransportDriver",
       [](uint32_t, const char*) {
         return createTransportDriver("", "", 1, ignoreNotification, freeBlock) == 0;
       }},
      {"setLogin",
       [](uint32_t d, const char* text) { return setLogin(d, text, 1, "u", "p") == -1; }},
      {"infoReceivedStart, unknown type",
       [](uint32_t d, const char* text) { return infoReceivedStart(d, text, nullptr) == nullptr; }},
      {"infoReceivedStart, envelope",
       [](uint32_t d, const char* text) {
         // An envelope always has an answer, and it cannot be "accepted".
         char* answer = infoReceivedStart(d, "envelope", text);
         const bool refused = answer && std::strcmp(answer, "accepted") != 0;
         infoReceivedEnd(answer);
         return refused;
       }},
      {"infoReceivedStart, connect",
       [](uint32_t d, const char*) { return infoReceivedStart(d, "connect", nullptr) == nullptr; }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.call);
    bool threw = false;
    bool answered = false;
    failAllocations = true;
    try {
      answered = row.run(driver, longText.c_str());
    } catch (...) {
      threw = true;
    }
    failAllocations = false;
    EXPECT_FALSE(threw) << "an exception left the C interface";
    EXPECT_TRUE(answered);
  }
}

}  // namespace
