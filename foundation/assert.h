#pragma once
// Fatal checks and the chain of assertion handlers. A failed check is reported
// to the current handler's OnFatal; the caller then stops the process with an
// illegal-instruction trap. Before the application object exists (and after it
// is gone) the current handler is the default one, which writes to standard
// error; the application installs ApplicationAssertHandler, which hands a
// fatal report to the crash-report hook when one is installed and otherwise
// stays silent.
//
// Thread rule: AssertionFailed is thread-safe. Push and Pop run on the main
// thread; other threads may fail a check meanwhile (the current handler is an
// atomic pointer).
#include <atomic>
#include <cstdarg>
#include <cstdint>

class Logger;

class AssertHandler {
 public:
  virtual void OnAssert(const char* expression, const char* file, int line, const char* format, va_list args) = 0;
  virtual void OnFatal(const char* expression, const char* file, int line, uint32_t skipFrames, const char* format,
                       va_list args) = 0;
  virtual void OnAssertAlternate(const char* expression, const char* file, int line, const char* format,
                                 va_list args) = 0;

 protected:
  ~AssertHandler() = default;
};

// Writes reports to standard error (its own locking; lines of two threads may
// interleave).
class DefaultAssertHandler final : public AssertHandler {
 public:
  // The formatted message and a line feed when a format is given, then
  // "<file>(<line>): <expression>\n" or "<file>(<line>)\n".
  void OnAssert(const char* expression, const char* file, int line, const char* format, va_list args) override;
  // "** FATAL ERROR **" with no line feed, then what OnAssert writes.
  void OnFatal(const char* expression, const char* file, int line, uint32_t skipFrames, const char* format,
               va_list args) override;
  void OnAssertAlternate(const char* expression, const char* file, int line, const char* format, va_list args) override;
};

// The application's handler: a fatal report becomes a CallstackException for
// the crash-report hook, when one is installed; nothing otherwise.
class ApplicationAssertHandler final : public AssertHandler {
 public:
  explicit ApplicationAssertHandler(Logger* logger) : logger(logger) {}
  void OnAssert(const char* expression, const char* file, int line, const char* format, va_list args) override;
  // Hook installed: "<expression> - <message>" (or "Fatal error occured!"
  // without a format) with the call stack above the failing site goes to the
  // hook, then the crash handlers are removed so the trap that follows ends
  // the process without a second report.
  void OnFatal(const char* expression, const char* file, int line, uint32_t skipFrames, const char* format,
               va_list args) override;
  // Stops the process at once with a breakpoint trap.
  void OnAssertAlternate(const char* expression, const char* file, int line, const char* format, va_list args) override;

  Logger* logger;  // not written to
};

// Starts as the static DefaultAssertHandler, a value fixed at build time.
extern constinit std::atomic<AssertHandler*> CurrentAssertHandler;

// slot := the current handler; handler becomes current.
void PushAssertHandler(AssertHandler** slot, AssertHandler* handler);
// The handler stored in slot becomes current again.
void PopAssertHandler(AssertHandler** slot);

// Reports a failed check to the current handler's OnFatal and returns; the
// caller traps. A check that fails inside a handler on the same thread (the
// handler's own allocation failing) skips the handler, so it cannot recurse.
void AssertionFailed(const char* expression, const char* file, int line, uint32_t skipFrames, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

// Makes a handler current for its own lifetime, then restores the one that
// was current before. Main thread only.
class ScopedAssertHandler {
 public:
  explicit ScopedAssertHandler(AssertHandler* handler) { PushAssertHandler(&previous, handler); }
  ~ScopedAssertHandler() { PopAssertHandler(&previous); }
  ScopedAssertHandler(const ScopedAssertHandler&) = delete;
  ScopedAssertHandler& operator=(const ScopedAssertHandler&) = delete;

 private:
  AssertHandler* previous = nullptr;
};
