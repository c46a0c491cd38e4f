/*
 * Lets one thread break another out of a blocking system call by sending it SIGURG, whose handler
 * does nothing. The target must first call AllowThreadInterrupt, which installs the handler once
 * per process and unblocks the signal for that thread.
 */
#include "platform/thread_interrupt.h"

#include <pthread.h>
#include <signal.h>

namespace {

constexpr int kInterruptSignal = SIGURG;

void Interrupted(int) {}

}  // namespace

bool AllowThreadInterrupt() {
  static const bool installed = [] {
    struct sigaction action {};
    action.sa_handler = Interrupted;
    sigemptyset(&action.sa_mask);
    action.sa_flags = 0;  // no SA_RESTART: the interrupted call fails with EINTR
    return sigaction(kInterruptSignal, &action, nullptr) == 0;
  }();
  sigset_t only;
  sigemptyset(&only);
  sigaddset(&only, kInterruptSignal);
  return installed && pthread_sigmask(SIG_UNBLOCK, &only, nullptr) == 0;
}

void InterruptThread(std::thread& thread) {
  if (thread.joinable()) pthread_kill(thread.native_handle(), kInterruptSignal);
}
