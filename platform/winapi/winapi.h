#pragma once

// A small stand-in for the parts of the operating system that the component
// and the transport rely on: per-thread message queues, hidden windows bound
// to a handler, posting from any thread, and a message loop.
//
// Every thread that owns a hidden window (or asks for its queue) has one FIFO
// queue. Posting is thread-safe; dispatching happens only on the owning
// thread, in posting order. The library is shared so that the program and the
// transport library see one set of queues.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#if defined(_WIN32)
#define WINAPI_EXPORT __declspec(dllexport)
#else
#define WINAPI_EXPORT __attribute__((visibility("default")))
#endif

namespace winapi {

using UINT = unsigned;
using WPARAM = std::uintptr_t;
using LPARAM = std::intptr_t;
using LRESULT = std::intptr_t;

// Opaque window handle: a key into the window table, never dereferenced.
// Handles are not reused within a process, so a stale handle stays invalid.
struct HWND__;
using HWND = HWND__*;

struct TMessage {
  UINT Msg;
  WPARAM WParam;
  LPARAM LParam;
  LRESULT Result;
};

using TWndMethod = std::function<void(TMessage&)>;
// Called for each message that is dropped undelivered (its window was
// released, or its thread ended) so that whatever it carries can be released.
using TDiscardMethod = std::function<void(const TMessage&)>;

// A hidden window owned by the calling thread; its messages go to handler.
WINAPI_EXPORT HWND AllocateHWnd(TWndMethod handler, TDiscardMethod discard = {});

// Releases the window. Messages still queued for it are not delivered; each
// is passed to the window's discard method instead, on the calling thread.
WINAPI_EXPORT void DeallocateHWnd(HWND window);

// Queues a message to the window's thread. False when the window no longer
// exists (or its thread has ended): the message was not queued and the
// caller still owns whatever it carries.
WINAPI_EXPORT bool PostMessage(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);

// Default handling of a message no handler wants.
WINAPI_EXPORT LRESULT DefWindowProc(HWND window, UINT msg, WPARAM wparam, LPARAM lparam);

// Dispatches everything queued for the calling thread, in posting order,
// including what handlers post while it runs, until the queue is empty.
WINAPI_EXPORT void ProcessMessages();

// Dispatches (sleeping while the queue is empty) until done() holds or the
// timeout passes. Returns done(). done() is checked before each wait.
WINAPI_EXPORT bool ProcessMessagesUntil(const std::function<bool()>& done,
                                        std::chrono::milliseconds timeout);
// The same until a point in time, for waits finer than a millisecond.
WINAPI_EXPORT bool ProcessMessagesUntil(const std::function<bool()>& done,
                                        std::chrono::steady_clock::time_point deadline);

// Runs the calling thread's message loop until QuitMessageLoop is called on it.
WINAPI_EXPORT void RunMessageLoop();
WINAPI_EXPORT void QuitMessageLoop();

// A GUI event loop's wake-up for the calling thread's queue. The hook is
// called (from the posting thread) only when the queue goes from empty to
// non-empty, and at once if messages are already waiting when it is
// installed. Installing an empty hook clears it; clearing waits for a call
// in progress on another thread to return.
WINAPI_EXPORT void SetWakeHook(std::function<void()> hook);

// A handle to a thread's queue, for posting work to that thread.
enum class ThreadQueue : std::uint64_t { None = 0 };

// The calling thread's queue (created on first use).
WINAPI_EXPORT ThreadQueue CurrentThreadQueue();

// Queues a callable to run on the queue's thread, in posting order with the
// thread's window messages. False when that thread has ended.
WINAPI_EXPORT bool PostToThread(ThreadQueue queue, std::function<void()> task);

// The narrow code page (ISO-8859-1): widening maps byte b to U+00bb;
// narrowing maps U+0000..U+00FF back and any other unit to "?".
WINAPI_EXPORT std::u16string WidenAnsi(std::string_view narrow);
WINAPI_EXPORT std::string NarrowAnsi(std::u16string_view wide);

}  // namespace winapi
