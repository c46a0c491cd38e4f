#include "foundation/logger.h"

#include <cstdio>
#include <cstdlib>

#include "foundation/memory_context.h"
#include "foundation/thread.h"

LogCategory DefaultLogCategory;

LogSink::~LogSink() = default;

void ConsoleLogSink::Write(const String& line) { std::puts(line.c_str()); }

void Logger::Write(const String& text) const {
  String line;
  if (threadTag) threadTag(line);
  if (!line.empty()) line += ' ';
  line += text;
  for (const auto& sink : sinks) sink->Write(line);
}

Logger* GetLogger() {
  // The function-local static makes the creation thread-safe; its destructor
  // runs as an exit routine and releases the sink with its last owner.
  static Logger logger = [] {
    Logger made;
    made.threadTag = FormatThreadTag;
    // The sink and its shared counts in one block of alignment 8.
    made.sinks.push_back(std::allocate_shared<ConsoleLogSink>(ContextAllocator<ConsoleLogSink, 8>()));
    return made;
  }();
  return &logger;
}

void FormatThreadTag(String& out) {
  if (IsMainThread()) {
    out = "[MAIN]";
    return;
  }
  const char* name = GetCurrentThreadName();
  if (name[0] != '\0') {
    out = "[";
    out += name;
    out += "]";
    return;
  }
  char buffer[16];
  std::snprintf(buffer, sizeof buffer, "[%04X]", static_cast<unsigned>(GetCurrentThreadId() & 0xFFFFFFFFu));
  out = buffer;
}
