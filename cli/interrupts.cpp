/*
 * Blocks the signals in the constructing thread and lets a second thread collect them with
 * sigwait, setting a flag and posting an empty message to the owner's queue, until the
 * destructor's SIGUSR2 ends it.
 */
#include "cli/interrupts.h"

#include <csignal>

namespace talvo::cli {
namespace {

// SIGUSR2 only ends the watcher.
sigset_t watched() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  sigaddset(&set, SIGTERM);
  sigaddset(&set, SIGUSR2);
  return set;
}

}  // namespace

InterruptWatcher::InterruptWatcher() : m_owner(winapi::CurrentThreadQueue()) {
  const sigset_t set = watched();
  // Comes before the thread starts, which inherits the mask; sigwait needs its signals blocked.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
  m_thread = std::thread([this, set] {
    for (;;) {
      int signal = 0;
      if (sigwait(&set, &signal) != 0 || signal == SIGUSR2) return;
      m_interrupted = true;
      winapi::PostToThread(m_owner, [] {});  // wakes the loop to look
    }
  });
}

InterruptWatcher::~InterruptWatcher() {
  pthread_kill(m_thread.native_handle(), SIGUSR2);
  m_thread.join();
}

}  // namespace talvo::cli
