/*
 * Captures, symbolises and prints call stacks. CaptureCallstack walks the stack with the unwinder
 * into a fixed array of return addresses. SymbolizeCallstack turns them into SymbolInfo records
 * through dladdr and the C++ demangler, caching each by captured address under one recursive
 * mutex. SimplifySymbolName and ShortenSourcePath shorten names and paths, FormatCallstack draws
 * the boxed text, and CallstackException carries a callstack and builds that text the first time
 * what() is asked.
 */
#include "foundation/callstack.h"

#include <cxxabi.h>
#include <dlfcn.h>
#include <unwind.h>

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "foundation/thread.h"

namespace {

// Progress of one unwind: frames still to skip, then addresses stored up to capacity.
struct WalkState {
  uint64_t* buffer;
  uint64_t capacity;
  uint32_t toSkip;
  uint64_t stored;
};

// Called once per frame, innermost first. Returning _URC_END_OF_STACK ends the walk; a frame with
// a zero IP uses no slot.
_Unwind_Reason_Code VisitFrame(_Unwind_Context* context, void* arg) {
  auto* state = static_cast<WalkState*>(arg);
  if (state->toSkip > 0) {
    --state->toSkip;
    return _URC_NO_REASON;
  }
  if (state->stored >= state->capacity) return _URC_END_OF_STACK;
  uint64_t ip = static_cast<uint64_t>(_Unwind_GetIP(context));
  if (ip != 0) state->buffer[state->stored++] = ip;
  return state->stored >= state->capacity ? _URC_END_OF_STACK : _URC_NO_REASON;
}

// Guards the cache and the resolution; recursive so that a report made while
// symbolising (a failed allocation with a hook) does not wait for itself.
// Never destroyed: a crash during exit may still symbolise.
std::recursive_mutex& SymbolMutex() {
  static auto* mutex = new std::recursive_mutex;
  return *mutex;
}

// Every resolved address, keyed by the captured address; used only under SymbolMutex and never
// destroyed, like it.
std::unordered_map<uint64_t, SymbolInfo>& SymbolCache() {
  static auto* cache = new std::unordered_map<uint64_t, SymbolInfo>;
  return *cache;
}

// Copies text cut to room - 1 bytes and always terminates it; room must be at least 1.
void CopyCut(char* destination, size_t room, const char* text) {
  size_t n = std::strlen(text);
  if (n >= room) n = room - 1;
  std::memcpy(destination, text, n);
  destination[n] = '\0';
}

// Fills a record from dladdr: the demangled name (the mangled one when demangling fails), cut to
// the field and simplified, and the shortened module path. The address and symbol start become
// offsets from the module's load base, independent of where the module was loaded.
void Resolve(SymbolInfo& record, uint64_t captured) {
  record.address = captured;
  Dl_info info{};
  if (dladdr(reinterpret_cast<void*>(captured), &info) != 0) {
    if (info.dli_sname) {
      int status = -1;
      char* demangled = abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status);
      char cut[sizeof record.functionName];
      CopyCut(cut, sizeof cut, status == 0 && demangled ? demangled : info.dli_sname);
      std::free(demangled);
      CopyCut(record.functionName, sizeof record.functionName, SimplifySymbolName(cut).c_str());
    }
    if (info.dli_fname && info.dli_fname[0] != '\0') {
      char cut[sizeof record.moduleName];
      CopyCut(cut, sizeof cut, info.dli_fname);
      CopyCut(record.moduleName, sizeof record.moduleName, ShortenSourcePath(cut).c_str());
    }
    const uint64_t base = reinterpret_cast<uint64_t>(info.dli_fbase);
    if (info.dli_saddr) record.symbolStart = reinterpret_cast<uint64_t>(info.dli_saddr) - base;
    record.address -= base;
  }
  CopyCut(record.functionName, sizeof record.functionName, SimplifySymbolName(record.functionName).c_str());
}

bool IsIdentifierChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_';
}

// ASCII case-insensitive prefix test; a backslash in the prefix matches a slash, as the text's
// backslashes were already turned into slashes. An empty prefix never matches.
bool StartsWithNoCase(const String& text, const char* prefix) {
  size_t i = 0;
  for (; prefix[i] != '\0'; ++i) {
    if (i >= text.size()) return false;
    char a = text[i], b = prefix[i] == '\\' ? '/' : prefix[i];
    if (a >= 'A' && a <= 'Z') a = static_cast<char>(a - 'A' + 'a');
    if (b >= 'A' && b <= 'Z') b = static_cast<char>(b - 'A' + 'a');
    if (a != b) return false;
  }
  return i > 0;
}

void AppendFormat(String& out, const char* format, ...) __attribute__((format(printf, 2, 3)));
// Appends printf-style text of at most 1023 characters; longer output is cut, and a negative
// result appends nothing.
void AppendFormat(String& out, const char* format, ...) {
  char buffer[1024];
  va_list args;
  va_start(args, format);
  int n = std::vsnprintf(buffer, sizeof buffer, format, args);
  va_end(args);
  if (n > 0) out.append(buffer, static_cast<size_t>(n) < sizeof buffer ? static_cast<size_t>(n) : sizeof buffer - 1);
}

}  // namespace

// Stores up to capacity addresses after skipping skipFrames frames and zeroes the unused slots;
// returns the count stored.
__attribute__((noinline)) uint32_t CaptureCallstack(uint64_t* buffer, uint64_t capacity, uint32_t skipFrames) {
  WalkState state{buffer, capacity, skipFrames, 0};
  if (capacity > 0) _Unwind_Backtrace(VisitFrame, &state);
  for (uint64_t i = state.stored; i < capacity; ++i) buffer[i] = 0;
  return static_cast<uint32_t>(state.stored);
}

__attribute__((noinline)) uint32_t CaptureCallstackRecord(Callstack& callstack, uint32_t skipFrames) {
  // The 2 added skips cover CaptureCallstack's frame and this one, which noinline keeps as frames
  // of their own, so the first address is the caller's.
  uint32_t count = CaptureCallstack(callstack.addresses, MaxCallstackFrames, skipFrames + 2);
  callstack.count = count;  // after the call: it must stay a frame of its own
  return count;
}

// Three passes under the mutex: take cached records, resolve those lacking a symbol start or a
// name, then cache them all (emplace keeps an existing entry). A zero address keeps an empty
// record.
std::vector<SymbolInfo> SymbolizeCallstack(const Callstack& callstack) {
  std::lock_guard<std::recursive_mutex> lock(SymbolMutex());
  auto& cache = SymbolCache();
  const uint32_t count = callstack.count < MaxCallstackFrames ? callstack.count : MaxCallstackFrames;
  std::vector<SymbolInfo> records(count);
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t captured = callstack.addresses[i];
    if (captured == 0) continue;
    auto found = cache.find(captured);
    if (found != cache.end()) records[i] = found->second;
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t captured = callstack.addresses[i];
    if (captured == 0) continue;
    if (records[i].symbolStart == 0 || records[i].functionName[0] == '\0') Resolve(records[i], captured);
  }
  for (uint32_t i = 0; i < count; ++i) {
    const uint64_t captured = callstack.addresses[i];
    if (captured != 0) cache.emplace(captured, records[i]);
  }
  // The list is cut before the first frame named main or a Windows entry point, dropping that
  // frame and every outer one.
  for (size_t i = 0; i < records.size(); ++i) {
    const char* name = records[i].functionName;
    if (!std::strcmp(name, "main") || !std::strcmp(name, "_main") || !std::strcmp(name, "WinMain") ||
        !std::strcmp(name, "DllMain")) {
      records.resize(i);
      break;
    }
  }
  return records;
}

// Drops repetitions of a symbol's leading qualifier. The qualifier runs from after the first blank
// to the first "::" followed by an upper-case letter, else to the last "::". For
// "app::Widget::Run(app::Item)" the qualifier is "app"; the search starts one past it, finds "app"
// before "::Item" preceded by "(", and gives "app::Widget::Run(Item)".
String SimplifySymbolName(const String& name) {
  const size_t blank = name.find(' ');
  const size_t from = blank == String::npos ? 0 : blank + 1;
  if (name.size() < 2 || name.find("::") == String::npos) return name;

  size_t boundary = String::npos, last = String::npos;
  for (size_t at = name.find("::", from); at != String::npos; at = name.find("::", at + 2)) {
    last = at;
    const char next = at + 2 < name.size() ? name[at + 2] : '\0';
    if (next >= 'A' && next <= 'Z') {
      boundary = at;
      break;
    }
  }
  if (boundary == String::npos) boundary = last;
  if (boundary == String::npos || boundary == 0) return name;
  const String qualifier = name.substr(from, boundary - from);
  if (qualifier.empty()) return name;

  // Only a whole qualifier in front of "::" is a repetition; the same letters
  // inside another name ("HttpRequest") or a destructor's name ("~Foo") stay.
  String out = name;
  size_t at = out.find(qualifier, from + 1);
  while (at != String::npos) {
    const size_t after = at + qualifier.size();
    const bool wholeQualifier = out.compare(after, 2, "::") == 0 && (at == 0 || !IsIdentifierChar(out[at - 1]));
    if (wholeQualifier) {
      out.erase(at, qualifier.size() + 2);
      // The search resumes at the same place, since the erase pulled the following text back onto
      // it.
      at = out.find(qualifier, at);
    } else {
      at = out.find(qualifier, at + 1);
    }
  }
  return out;
}

const char* BuildFolderPrefix() { return LAUNCHER_BUILD_FOLDER_PREFIX; }

// Normalises slashes, strips the build folder prefix, then applies the first matching rule in
// angle brackets: ".../devplatform/3rdpartylibs/cpp/eastl/include/eastl/vector.h" becomes
// "<eastl/vector.h>" and ".../liblibs/x.so" becomes "<liblibs/x.so>". The eastl rule must come
// before the broader 3rdpartylibs one, which would otherwise match first.
String ShortenSourcePath(const String& input) {
  String path = input;
  for (char& c : path) {
    if (c == '\\') c = '/';
  }
  if (StartsWithNoCase(path, BuildFolderPrefix())) {
    size_t cut = std::strlen(BuildFolderPrefix());
    if (cut < path.size() && path[cut] == '/') ++cut;
    path.erase(0, cut);
  }
  struct Rule {
    const char* pattern;
    const char* replacement;
  };
  static const Rule rules[] = {
      {"devplatform/3rdpartylibs/cpp/eastl/include/eastl/", "eastl"},
      {"devplatform/3rdpartylibs/cpp/", ""},
      {"liblibs", ""},
      {"Contents/MacOS", ""},
      {"kvr/bin", ""},
  };
  for (const Rule& rule : rules) {
    const size_t at = path.find(rule.pattern);
    if (at == String::npos) continue;
    // An empty replacement drops what leads up to the pattern and keeps the
    // pattern; a replacement stands for the leading part and the pattern.
    String shortened = "<";
    if (rule.replacement[0] == '\0') {
      shortened += path.substr(at);
    } else {
      shortened += rule.replacement;
      String rest = path.substr(at + std::strlen(rule.pattern));
      if (!rest.empty() && rest[0] != '/') shortened += '/';
      shortened += rest;
    }
    shortened += '>';
    return shortened;
  }
  return path;
}

// The header line is padded with dashes to 79 characters and the closing line is 79 wide. Each
// record shows the address as 12 hex digits, the module and line when known, the function, and the
// offset into the symbol when the address lies past its start.
void FormatCallstack(String& out, const std::vector<SymbolInfo>& records, const char* title) {
  constexpr size_t LineWidth = 79;
  out.clear();
  out.reserve(8191);
  Dl_info info{};
  unsigned long long mainValue = 0;
  if (dladdr(nullptr, &info) != 0) mainValue = 0ull - reinterpret_cast<unsigned long long>(info.dli_fbase);
  AppendFormat(out, ",-- callstack (Thread: %zu %s) (Main function: %llX)", static_cast<size_t>(GetCurrentThreadId()),
               GetCurrentThreadName(), mainValue);
  if (title) {
    out += ": ";
    out += title;
  }
  out += " --";
  if (out.size() < LineWidth) out.append(LineWidth - out.size(), '-');
  out += '\n';
  for (const SymbolInfo& record : records) {
    out += "| ";
    AppendFormat(out, "%012llX", static_cast<unsigned long long>(record.address));
    if (record.moduleName[0] != '\0') {
      AppendFormat(out, ", %s", record.moduleName);
      if (record.line != 0) AppendFormat(out, "(%d)", static_cast<int>(record.line));
    }
    if (record.functionName[0] != '\0') AppendFormat(out, ": %s", record.functionName);
    if (record.symbolStart != 0 && record.symbolStart < record.address) {
      AppendFormat(out, " + %d", static_cast<int>(record.address - record.symbolStart));
    }
    out += '\n';
  }
  out += '`';
  out.append(LineWidth - 1, '-');
}

// The message is "Signal <text> (<description>)"; the stack is symbolised only in what().
CallstackException::CallstackException(const Callstack& stack, const char* signalText, const char* description)
    : callstack(stack) {
  AppendFormat(messageText, "Signal %s (%s)", signalText, description);
}

CallstackException::CallstackException(const Callstack& stack, const char* file, int line, const String& message)
    : callstack(stack) {
  if (file) AppendFormat(messageText, "%s(%d): ", ShortenSourcePath(file).c_str(), line);
  messageText += message;
}

CallstackException::~CallstackException() = default;

// Without captured frames the message alone is returned. Otherwise message and formatted stack are
// built on the first call and kept in fullText, so later calls return it without symbolising
// again.
const char* CallstackException::what() const noexcept {
  if (callstack.count == 0) return messageText.c_str();
  if (fullText.empty()) {
    String stackText;
    FormatCallstack(stackText, SymbolizeCallstack(callstack));
    fullText = messageText + "\n" + stackText;
  }
  return fullText.c_str();
}
