#pragma once
// The program's threads: names, ids, the main (UI) thread, sleeping, and a
// start helper for the launcher's own named threads.
//
// Every thread in the process, the toolkit's and std::thread included, is
// created through the replaced pthread_create (foundation/hooks/) and runs
// with a 128 KiB alternate signal stack; the main thread has none.
//
// Thread rule: every function here is thread-safe and acts on the calling
// thread's own data only.
#include <cstdint>
#include <functional>
#include <thread>

#include "foundation/string.h"

// Longest thread name kept, in bytes; longer names are cut (bytes, not characters).
constexpr size_t MaxThreadNameLength = 15;

// Names the calling thread (program-internal only: the system's thread name is
// left alone). Null or "" leaves the thread unnamed.
void SetCurrentThreadName(const char* name);

// The calling thread's name, "" when it has none. Valid until the name is
// changed or the thread ends.
const char* GetCurrentThreadName();

// The system's id of the calling thread, cached per thread (also correct in a
// forked child).
uint64_t GetCurrentThreadId();

// Whether the caller runs on the main (UI) thread. The main thread's id is
// recorded by an early static initialiser; a forked child's thread is not the
// main thread. Two loads and a comparison: cheap enough to guard every UI function.
bool IsMainThread();

// out := "%s-%d" of name and index ("TPSingleton", 0 -> "TPSingleton-0").
void FormatWorkerName(String& out, const char* name, int index);

// Sleeps the calling thread; 0 (or less) only yields the processor.
void SleepMs(int milliseconds);

// Callbacks run, in ascending key order, when the calling thread ends.
// Setting a key again replaces its entry.
using ThreadExitCallback = void (*)(uint64_t data);
void SetThreadExitCallback(uint64_t key, ThreadExitCallback callback, uint64_t data);

// Starts a thread that names itself (see SetCurrentThreadName) and runs body.
// The caller owns the returned thread and joins it. Fails like std::thread
// (std::system_error) when the system cannot create a thread.
std::thread StartNamedThread(const char* name, std::function<void()> body);
// The same without the exception: false when no thread could be created,
// with the system's error number in *errorNumber (when given); `out` (which
// must not hold a thread) is then left as it was.
bool TryStartNamedThread(std::thread& out, const char* name, std::function<void()> body, int* errorNumber = nullptr);

// Whether thread creation in this executable goes through the replacement
// (false in sanitizer builds, which leave the process hooks out).
bool ThreadCreationHooked();
