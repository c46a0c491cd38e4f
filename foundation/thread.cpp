/*
 * Keeps each thread's name and exit callbacks in one thread_local object, made on first use, whose
 * destructor runs the callbacks when the thread ends. Also starts named threads, sleeps, and
 * reports whether the creation hook is linked in.
 */
#include "foundation/thread.h"

#include <sched.h>
#include <time.h>

#include <cerrno>
#include <cstdio>
#include <map>
#include <new>
#include <system_error>
#include <utility>

namespace {

struct ExitEntry {
  ThreadExitCallback callback;
  uint64_t data;
};

// Per-thread data made on first use; its destructor runs at thread exit.
struct ThreadLocalData {
  String name;
  std::map<uint64_t, ExitEntry> exitCallbacks;

  // std::map iterates in ascending key order, which gives the callbacks their documented order;
  // entries with a null callback are skipped.
  ~ThreadLocalData() {
    for (auto& [key, entry] : exitCallbacks) {
      if (entry.callback) {
        entry.callback(entry.data);
        entry.data = 0;
      }
    }
  }
};

ThreadLocalData& Local() {
  thread_local ThreadLocalData data;
  return data;
}

}  // namespace

void SetCurrentThreadName(const char* name) {
  String copy = name ? String(name) : String();
  // Example: a 20-byte name keeps its first 15 bytes; the cut may fall inside a multi-byte
  // character.
  if (copy.size() > MaxThreadNameLength) copy.resize(MaxThreadNameLength);
  Local().name = std::move(copy);
}

const char* GetCurrentThreadName() { return Local().name.c_str(); }

void FormatWorkerName(String& out, const char* name, int index) {
  char buffer[32];
  // A negative n (a format failure) appends nothing, leaving out as the bare name.
  int n = std::snprintf(buffer, sizeof buffer, "-%d", index);
  out = name ? name : "";
  out.append(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

void SleepMs(int milliseconds) {
  if (milliseconds <= 0) {
    sched_yield();
    return;
  }
  // Example: 1500 ms becomes 1 s and 500000000 ns.
  timespec left{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
  // A signal handler may cut the sleep short; sleep out the rest.
  while (nanosleep(&left, &left) != 0 && errno == EINTR) {
  }
}

void SetThreadExitCallback(uint64_t key, ThreadExitCallback callback, uint64_t data) {
  Local().exitCallbacks[key] = ExitEntry{callback, data};
}

std::thread StartNamedThread(const char* name, std::function<void()> body) {
  String ownName = name ? String(name) : String();
  // The name is copied into the lambda, so the caller's buffer may go away before the thread runs.
  return std::thread([ownName = std::move(ownName), body = std::move(body)]() {
    if (!ownName.empty()) SetCurrentThreadName(ownName.c_str());
    body();
  });
}

bool TryStartNamedThread(std::thread& out, const char* name, std::function<void()> body, int* errorNumber) {
  int error = 0;
  // A failure to create the thread, or to allocate for it, turns into an error number; out is
  // assigned only on success.
  try {
    out = StartNamedThread(name, std::move(body));
    return true;
  } catch (const std::system_error& e) {
    error = e.code().value();
  } catch (const std::bad_alloc&) {
    error = ENOMEM;
  }
  if (errorNumber) *errorNumber = error;
  return false;
}

// Defined by the process hooks; absent (null) in builds that leave them out.
extern "C" int LauncherThreadCreationHook() __attribute__((weak));

// An undefined weak symbol has a null address.
bool ThreadCreationHooked() { return LauncherThreadCreationHook != nullptr; }
