#pragma once
// The crash handler of the six crash signals SIGFPE, SIGILL, SIGSEGV, SIGBUS,
// SIGHUP and SIGSYS. With a crash-report hook installed it captures the
// faulting thread's call stack and hands a CallstackException to the hook;
// in every case it then restores the default actions and raises the signal
// again, so the system's default action ends the process.
//
// Thread rule: thread-safe. The handler runs on the faulting thread (on its
// alternate signal stack where it has one). Crash reports are serialised by
// the crash mutex; without a hook the handler takes no lock and allocates
// nothing.
#include <atomic>

class CallstackException;

// Receives crash and fatal-check reports, on the crashing thread.
class CrashReporter {
 public:
  virtual void OnCrashReport(const CallstackException& report) = 0;

 protected:
  ~CrashReporter() = default;
};

// Null unless a hook is installed (nothing in the launcher installs one).
extern constinit std::atomic<CrashReporter*> CrashReportHook;

// OnCrashSignal for the six signals, empty mask, SA_ONSTACK | SA_NODEFER.
void InstallSignalHandlers();
// The default action for the six signals.
void UninstallSignalHandlers();
void OnCrashSignal(int signal);

// The description for a signal: "Hangup detected", "Illegal instruction",
// "Floating point exception", "Bus error (bad memory access)",
// "Invalid pointer access", "Bad system call"; "Unknown" for every other.
const char* CrashSignalDescription(int signal);
