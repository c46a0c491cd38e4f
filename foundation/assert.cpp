/*
 * Sends each failed check to the current AssertHandler, held in an atomic pointer that starts at a
 * static standard-error handler and is swapped by Push and Pop. AssertionFailed sets a
 * thread-local flag and then calls the handler's OnFatal. The default handler prints the message
 * and location. The application handler builds the report text, captures the call stack and hands
 * a CallstackException to the crash-report hook, then removes the signal handlers.
 */
#include "foundation/assert.h"

#include <signal.h>

#include <cstdio>

#include "foundation/callstack.h"
#include "foundation/crash_handler.h"

namespace {

// constinit sets up the default handler before any dynamic initialiser runs, so a check that fails
// during startup still has a handler.
constinit DefaultAssertHandler TheDefaultAssertHandler;

// Set while this thread is inside a handler's OnFatal: a failure there (the
// handler's own allocation) skips the handler instead of recursing until the
// stack overflows.
thread_local bool InsideAssertHandler = false;

// Formats into a 256-byte stack buffer first. Only a result of n characters that does not fit
// grows the String by n+1 and is formatted again straight into it; the terminator is then trimmed.
// A 300-character message returns 300, so out grows by 301 and then shrinks by 1. Each pass uses
// its own va_copy because a va_list can be read only once.
void AppendFormatted(String& out, const char* format, va_list args) {
  va_list measure;
  va_copy(measure, args);
  char small[256];
  int n = std::vsnprintf(small, sizeof small, format, measure);
  va_end(measure);
  // A negative result (format error) or an empty message appends nothing.
  if (n <= 0) return;
  if (static_cast<size_t>(n) < sizeof small) {
    out.append(small, static_cast<size_t>(n));
    return;
  }
  size_t start = out.size();
  out.resize(start + static_cast<size_t>(n) + 1);
  va_list again;
  va_copy(again, args);
  std::vsnprintf(out.data() + start, static_cast<size_t>(n) + 1, format, again);
  va_end(again);
  out.resize(start + static_cast<size_t>(n));
}

// "<expression> - " and the message (or the fallback text).
String ReportText(const char* expression, const char* format, va_list args, const char* fallback) {
  String text;
  if (expression) {
    text += expression;
    text += " - ";
  }
  if (format) {
    AppendFormatted(text, format, args);
  } else {
    text += fallback;
  }
  return text;
}

}  // namespace

constinit std::atomic<AssertHandler*> CurrentAssertHandler{&TheDefaultAssertHandler};

void DefaultAssertHandler::OnAssert(const char* expression, const char* file, int line, const char* format,
                                    va_list args) {
  if (format) {
    va_list copy;
    // Reading a copy leaves the caller's va_list unread.
    va_copy(copy, args);
    std::vfprintf(stderr, format, copy);
    va_end(copy);
    std::fputc('\n', stderr);
  }
  if (expression) {
    std::fprintf(stderr, "%s(%d): %s\n", file, line, expression);
  } else {
    std::fprintf(stderr, "%s(%d)\n", file, line);
  }
}

void DefaultAssertHandler::OnFatal(const char* expression, const char* file, int line, uint32_t, const char* format,
                                   va_list args) {
  std::fputs("** FATAL ERROR **", stderr);
  OnAssert(expression, file, line, format, args);
}

void DefaultAssertHandler::OnAssertAlternate(const char* expression, const char* file, int line, const char* format,
                                             va_list args) {
  OnAssert(expression, file, line, format, args);
}

void ApplicationAssertHandler::OnAssert(const char* expression, const char*, int, const char* format, va_list args) {
  // Built and dropped: the non-fatal form has no receiver in this program.
  String text = ReportText(expression, format, args, "Assertion failed!");
  Callstack callstack;
  CaptureCallstackRecord(callstack, 1);
  String stackText;
  FormatCallstack(stackText, SymbolizeCallstack(callstack));
  text += '\n';
  text += stackText;
}

void ApplicationAssertHandler::OnFatal(const char* expression, const char* file, int line, uint32_t skipFrames,
                                       const char* format, va_list args) {
  CrashReporter* hook = CrashReportHook.load(std::memory_order_acquire);
  // With no hook installed nothing is reported, not even to standard error.
  if (!hook) return;
  String text = ReportText(expression, format, args, "Fatal error occured!");
  Callstack callstack;
  // Passes over the capture functions, this one and AssertionFailed.
  CaptureCallstackRecord(callstack, skipFrames + 2);
  {
    CallstackException report(callstack, file, line, text);
    hook->OnCrashReport(report);
  }
  UninstallSignalHandlers();
}

void ApplicationAssertHandler::OnAssertAlternate(const char*, const char*, int, const char*, va_list) {
  raise(SIGTRAP);
}

// The previous handler lands in the caller's slot in the same atomic step that installs the new
// one, so a concurrent failure sees one handler or the other.
void PushAssertHandler(AssertHandler** slot, AssertHandler* handler) {
  *slot = CurrentAssertHandler.exchange(handler, std::memory_order_acq_rel);
}

void PopAssertHandler(AssertHandler** slot) { CurrentAssertHandler.store(*slot, std::memory_order_release); }

// noinline gives this function a stack frame of its own, which the skip count of two in OnFatal
// counts on.
__attribute__((noinline)) void AssertionFailed(const char* expression, const char* file, int line, uint32_t skipFrames,
                                               const char* format, ...) {
  // A nested failure on this thread returns at once; the flag is cleared only after OnFatal
  // returns.
  if (InsideAssertHandler) return;
  InsideAssertHandler = true;
  va_list args;
  va_start(args, format);
  CurrentAssertHandler.load(std::memory_order_acquire)->OnFatal(expression, file, line, skipFrames, format, args);
  va_end(args);
  InsideAssertHandler = false;
}
