#pragma once

// Keeps SIGPIPE away from the calling thread, which the library owns. A
// write to a connection its peer closed then fails with EPIPE instead of
// ending the whole program: hiredis writes without MSG_NOSIGNAL, and a
// library must not change how the process handles the signal.

#include <pthread.h>
#include <signal.h>

namespace smpp {

inline void QuietBrokenPipes() {
  sigset_t pipe;
  sigemptyset(&pipe);
  sigaddset(&pipe, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
}

}  // namespace smpp
