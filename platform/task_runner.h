#pragma once
// Running a helper program to its end and reading what it prints: no shell,
// an argument vector looked up in PATH, standard input /dev/null, standard
// output through a pipe that is read while the program runs (so a chatty
// program never blocks on a full pipe).
//
// Thread-safe; RunTask blocks the calling thread until the program has ended
// and been reaped.
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

struct TaskResult {
  bool started = false;  // false: the program could not be started (errorNumber)
  int errorNumber = 0;
  bool stopped = false;      // ended because the stop flag was raised
  bool timedOut = false;     // ended because it outlived its time limit
  int waitStatus = 0;        // as waitpid reports it
  std::string output;        // the first `keep` bytes of standard output
  uint64_t outputBytes = 0;  // every byte it wrote there

  // Started, neither stopped nor timed out, and exited with status 0.
  bool Succeeded() const;
};

// How long a stopped program has between SIGTERM and SIGKILL.
constexpr int kTaskKillDelayMs = 2000;

// Runs arguments[0] (looked up in PATH) with the arguments, in a process group
// of its own, with the default signal dispositions and an empty signal mask.
// Keeps the first `keep` bytes of its standard output and drains the rest.
// Once *stop (when given) turns non-zero, or the program has run for
// timeLimitMs (when not 0): SIGTERM to the program's group, SIGKILL
// kTaskKillDelayMs later, and the program is reaped before RunTask returns.
TaskResult RunTask(const std::vector<std::string>& arguments, size_t keep, const std::atomic<uint8_t>* stop = nullptr,
                   int64_t timeLimitMs = 0);
