// The main thread's id, recorded before any of the program's static objects
// are built, and the per-thread id cache behind GetCurrentThreadId.
#include <pthread.h>

#include "platform/thread_id.h"

#include "foundation/thread.h"

namespace {

// Written once by RecordMainThreadId (before main, before any thread of the
// program exists) and only read afterwards.
uint64_t MainThreadId = 0;

thread_local uint64_t CachedThreadId = 0;

// fork copies the forking thread's cache into the child, whose one thread has
// a new id: drop it so the child asks the system again (and so is never taken
// for the main thread).
void ForgetCachedIdInChild() { CachedThreadId = 0; }

// A constructor with a high priority runs before the C++ static initialisers
// of every unit, so UI guards in other static objects already see the id.
__attribute__((constructor(101))) void RecordMainThreadId() {
  MainThreadId = GetCurrentThreadId();
  pthread_atfork(nullptr, nullptr, ForgetCachedIdInChild);
}

}  // namespace

uint64_t GetCurrentThreadId() {
  uint64_t id = CachedThreadId;
  if (id == 0) {
    id = SystemThreadId();
    CachedThreadId = id;
  }
  return id;
}

bool IsMainThread() { return MainThreadId == GetCurrentThreadId(); }
