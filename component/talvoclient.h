#pragma once

// The transport client library's interface: four functions and the two
// callbacks it calls. Every text is zero-terminated; a null pointer reads as
// empty text.

#include <stdint.h>

#if defined(_WIN32) && !defined(_WIN64)
#define TALVO_STDCALL __stdcall
#else
#define TALVO_STDCALL
#endif

#if defined(_WIN32)
#define TALVO_API __declspec(dllexport)
#else
#define TALVO_API __attribute__((visibility("default")))
#endif

#ifdef __cplusplus
extern "C" {
#endif

// Called with every notification; always returns 0.
typedef int32_t(TALVO_STDCALL* TInfoReceivedCallback)(int32_t ClientIndex, const char* InfoType,
                                                      const char* Data);
// Gives a non-null block back to the program's allocator.
typedef void(TALVO_STDCALL* TFreeMemoryCallback)(void* Block);

// A driver that reports to InfoReceived under ClientIndex. A and B are
// reserved and passed as empty text.
TALVO_API uint32_t TALVO_STDCALL createTransportDriver(const char* A, const char* B,
                                                       int32_t ClientIndex,
                                                       TInfoReceivedCallback InfoReceived,
                                                       TFreeMemoryCallback FreeMemory);

TALVO_API int32_t TALVO_STDCALL setLogin(uint32_t Driver, const char* Address, int32_t Port,
                                         const char* UserName, const char* Password);

// Requests "connect", "disconnect" (data null) and "envelope" (data the
// envelope text). The answer, when not null, is released by infoReceivedEnd.
TALVO_API char* TALVO_STDCALL infoReceivedStart(uint32_t Driver, const char* RequestType,
                                                const char* RequestData);

TALVO_API void TALVO_STDCALL infoReceivedEnd(char* Answer);

#ifdef __cplusplus
}
#endif
