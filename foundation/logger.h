#pragma once
// The program's logger: one process-wide object whose sinks receive lines
// tagged with the writing thread. Created on first use; lives to process exit.
//
// Thread rule: GetLogger, FormatThreadTag and Logger::Write are thread-safe.
#include <functional>
#include <memory>
#include <vector>

#include "foundation/string.h"

class LogSink {
 public:
  virtual ~LogSink();
  virtual void Write(const String& line) = 0;
};

// Writes each line and a line feed to standard output (puts).
class ConsoleLogSink final : public LogSink {
 public:
  void Write(const String& line) override;
};

class Logger {
 public:
  // "<tag> <text>" to every sink.
  void Write(const String& text) const;

  std::function<void(String&)> threadTag;
  std::vector<std::shared_ptr<LogSink>> sinks;
};

// Read by nothing; a record of two empty texts.
struct LogCategory {
  String name;
  String description;
};
extern LogCategory DefaultLogCategory;

// The process-wide logger with one ConsoleLogSink; the same object on every call.
Logger* GetLogger();

// "[MAIN]" on the main thread; "[<name>]" on a named thread; otherwise
// "[%04X]" with the low 32 bits of the thread id.
void FormatThreadTag(String& out);
