#include "foundation/crash_handler.h"

#include <pthread.h>
#include <signal.h>

#include <cstring>

#include "platform/signal_text.h"

#include "foundation/callstack.h"
#include "foundation/thread.h"

constinit std::atomic<CrashReporter*> CrashReportHook{nullptr};

namespace {

constexpr int CrashSignals[] = {SIGFPE, SIGILL, SIGSEGV, SIGBUS, SIGHUP, SIGSYS};

// Statically initialised, so it works before any initialiser and is never
// destroyed (a crash during exit still finds it).
pthread_mutex_t CrashMutex = PTHREAD_MUTEX_INITIALIZER;
// The thread holding CrashMutex and the signal it is handling.
std::atomic<uint64_t> CrashOwner{0};
std::atomic<int> CrashSignal{0};

void SetActions(bool install) {
  struct sigaction action;
  std::memset(&action, 0, sizeof action);
  sigemptyset(&action.sa_mask);
  if (install) {
    action.sa_handler = OnCrashSignal;
    action.sa_flags = SA_ONSTACK | SA_NODEFER;
  } else {
    action.sa_handler = SIG_DFL;
  }
  for (int signal : CrashSignals) sigaction(signal, &action, nullptr);
}

// Default actions, then the signal again: delivered at once (SA_NODEFER, and
// it was never blocked), it ends the process.
void EndWith(int signal) {
  UninstallSignalHandlers();
  raise(signal);
}

}  // namespace

void InstallSignalHandlers() { SetActions(true); }
void UninstallSignalHandlers() { SetActions(false); }

const char* CrashSignalDescription(int signal) {
  // Keyed by name: the numbers differ between systems (SIGBUS is 7 here).
  switch (signal) {
    case SIGHUP: return "Hangup detected";
    case SIGILL: return "Illegal instruction";
    case SIGFPE: return "Floating point exception";
    case SIGBUS: return "Bus error (bad memory access)";
    case SIGSEGV: return "Invalid pointer access";
    case SIGSYS: return "Bad system call";
    default: return "Unknown";
  }
}

__attribute__((noinline)) void OnCrashSignal(int signal) {
  CrashReporter* hook = CrashReportHook.load(std::memory_order_acquire);
  if (!hook) {
    // No report to make: no lock, no allocation, so a crash (or a SIGHUP)
    // that lands inside malloc or under a lock still ends the process.
    EndWith(signal);
    return;
  }
  const uint64_t self = GetCurrentThreadId();
  if (CrashOwner.load(std::memory_order_acquire) == self) {
    // Entered again on the thread that is reporting (a fault in the hook, a
    // SIGHUP meanwhile): waiting would wait for ourselves. The first signal
    // ends the process.
    EndWith(CrashSignal.load(std::memory_order_relaxed));
    EndWith(signal);
    return;
  }
  pthread_mutex_lock(&CrashMutex);
  CrashSignal.store(signal, std::memory_order_relaxed);
  CrashOwner.store(self, std::memory_order_release);
  Callstack callstack;
  // Passes over the capture functions, this handler and the signal trampoline.
  CaptureCallstackRecord(callstack, 2);
  {
    CallstackException report(callstack, SystemSignalText(signal), CrashSignalDescription(signal));
    hook->OnCrashReport(report);
    EndWith(signal);
  }
  CrashOwner.store(0, std::memory_order_release);
  pthread_mutex_unlock(&CrashMutex);
}
