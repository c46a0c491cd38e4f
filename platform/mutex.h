#pragma once
// Mutex and MutexLock: std::mutex and a scoped lock of it, annotated for the
// thread-safety analysis (platform/thread_annotations.h), so that members
// marked GUARDED_BY are checked at compile time. MutexLock also waits on a
// condition variable, releasing the mutex while it waits.
//
// Thread rule: thread-safe (a mutex); a MutexLock belongs to the thread that
// made it.
#include <chrono>
#include <condition_variable>
#include <mutex>

#include "platform/thread_annotations.h"

class CAPABILITY("mutex") Mutex {
 public:
  Mutex() = default;
  Mutex(const Mutex&) = delete;
  Mutex& operator=(const Mutex&) = delete;

  void lock() ACQUIRE() { mutex_.lock(); }
  void unlock() RELEASE() { mutex_.unlock(); }
  bool try_lock() TRY_ACQUIRE(true) { return mutex_.try_lock(); }

 private:
  friend class MutexLock;
  std::mutex mutex_;
};

class SCOPED_CAPABILITY MutexLock {
 public:
  explicit MutexLock(Mutex& mutex) ACQUIRE(mutex) : lock_(mutex.mutex_) {}
  ~MutexLock() RELEASE() {}
  MutexLock(const MutexLock&) = delete;
  MutexLock& operator=(const MutexLock&) = delete;

  // One wait on `condition` (it may wake spuriously: callers loop on their
  // own test, written in the locked scope so the analysis checks it). The
  // mutex is released while waiting and held again when this returns.
  void Wait(std::condition_variable& condition) { condition.wait(lock_); }
  // The same, for at most `timeout`; false when the time ran out.
  template <typename Rep, typename Period>
  bool WaitFor(std::condition_variable& condition, std::chrono::duration<Rep, Period> timeout) {
    return condition.wait_for(lock_, timeout) == std::cv_status::no_timeout;
  }

 private:
  std::unique_lock<std::mutex> lock_;
};
