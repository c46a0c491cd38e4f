#pragma once
// Call stacks: capture with the runtime's unwinder, resolution with dladdr and
// the demangler, and the text form of crash and fatal-check reports.
//
// Thread rule: every function is thread-safe; SymbolizeCallstack serialises
// on one recursive mutex that guards the process-wide symbol cache. Capture
// allocates nothing (safe inside a signal handler).
#include <cstdint>
#include <exception>
#include <vector>

#include "foundation/string.h"

constexpr uint32_t MaxCallstackFrames = 100;

struct Callstack {
  uint32_t count = 0;
  uint64_t addresses[MaxCallstackFrames] = {};  // the first count are valid, the rest 0
};

// Walks the calling thread's frames from the innermost (this function's own
// frame counts as the first), passes over skipFrames of them and stores up to
// capacity non-zero return addresses; the rest of the buffer is zeroed.
// Returns the number stored.
uint32_t CaptureCallstack(uint64_t* buffer, uint64_t capacity, uint32_t skipFrames);
// The same into a record: passes over 2 frames more than told (the two capture
// functions), at most 100 addresses.
uint32_t CaptureCallstackRecord(Callstack& callstack, uint32_t skipFrames);

struct SymbolInfo {
  uint64_t address = 0;         // relative to its image's base; raw when no image is found
  char functionName[512] = {};  // demangled and simplified; empty when unresolved
  char moduleName[256] = {};    // image path, shortened
  uint32_t line = 0;            // never known on this platform
  uint64_t symbolStart = 0;     // relative to the image base; 0 when unknown
};

// One record per captured address, resolved once per address for the life of
// the process (later calls copy from the cache). Cut at the entry point: the
// first record named "main", "_main", "WinMain" or "DllMain" and every record
// after it are dropped.
std::vector<SymbolInfo> SymbolizeCallstack(const Callstack& callstack);

// Drops repetitions of a function's leading qualifier from the rest of its
// name, "void Http::Get(Http::Request*)" -> "void Http::Get(Request*)". Only a
// whole qualifier followed by "::" goes: "Foo::~Foo()" and
// "Http::Get(HttpRequest*)" stay as they are.
String SimplifySymbolName(const String& name);

// Slashes for backslashes, the source folder removed from the front, and the
// first known build-tree pattern turned into a short bracketed form:
// ".../Contents/MacOS/Vostrahel" -> "<Contents/MacOS/Vostrahel>".
String ShortenSourcePath(const String& path);
// The folder ShortenSourcePath removes (the source folder of this build).
const char* BuildFolderPrefix();

// The call-stack text: a header with the calling thread's id and name, the
// main-function value and the optional title, one line per record, a footer
// (no final line feed).
void FormatCallstack(String& out, const std::vector<SymbolInfo>& records, const char* title = nullptr);

// A crash or fatal-check report with the call stack it came from.
// Thread rule: one thread at a time (what() fills its text on first use).
class CallstackException : public std::exception {
 public:
  // The signal form: "Signal <signalText> (<description>)".
  CallstackException(const Callstack& callstack, const char* signalText, const char* description);
  // The fatal-check form: "<shortened file>(<line>): <message>" with a file,
  // the message alone without one; the message is copied verbatim.
  CallstackException(const Callstack& callstack, const char* file, int line, const String& message);
  ~CallstackException() override;

  // The message alone for an empty call stack; otherwise the message, a line
  // feed and the call-stack text (built on the first call).
  const char* what() const noexcept override;
  const String& MessageText() const { return messageText; }
  const Callstack& Stack() const { return callstack; }

 private:
  String messageText;
  mutable String fullText;
  Callstack callstack;
};
