#pragma once
// WakeSignal: the one way a thread here sleeps until other threads have news
// for it, instead of looking now and then. Whoever changes what a waiter
// waits for changes it first and then calls Notify. Two waits:
//   - WaitForNotify: until a notify was recorded (also one recorded before
//     the call) or the time is up; consumes the record. The waiter then looks
//     at what changed itself: the signal carries no value, and several
//     notifies before a wait count as one. For one waiting thread at a time.
//   - WaitUntil: until `done` holds (tested at the start and after every
//     notify) or the time is up; consumes nothing, so any number of threads
//     may wait on one signal.
// A signal serves one of the two kinds of wait, not both.
//
// Thread rule: thread-safe. `done` is called with the signal's lock held: it
// may read atomics, not take locks.
#include <chrono>
#include <condition_variable>

#include "platform/mutex.h"

class WakeSignal {
 public:
  using Clock = std::chrono::steady_clock;

  WakeSignal() = default;
  WakeSignal(const WakeSignal&) = delete;
  WakeSignal& operator=(const WakeSignal&) = delete;

  void Notify() EXCLUDES(mutex_) {
    {
      MutexLock lock(mutex_);
      notified_ = true;
    }
    condition_.notify_all();
  }

  // True when woken by a notify, false when the time ran out.
  template <typename Rep, typename Period>
  bool WaitForNotify(std::chrono::duration<Rep, Period> timeout) EXCLUDES(mutex_) {
    const Clock::time_point until = Clock::now() + timeout;
    MutexLock lock(mutex_);
    while (!notified_) {
      const Clock::time_point now = Clock::now();
      if (now >= until) return false;
      lock.WaitFor(condition_, until - now);
    }
    notified_ = false;
    return true;
  }

  // True once done() holds, false when the time ran out first.
  template <typename Done, typename Rep, typename Period>
  bool WaitUntil(Done done, std::chrono::duration<Rep, Period> timeout) EXCLUDES(mutex_) {
    const Clock::time_point until = Clock::now() + timeout;
    MutexLock lock(mutex_);
    while (!done()) {
      const Clock::time_point now = Clock::now();
      if (now >= until) return false;
      lock.WaitFor(condition_, until - now);
    }
    return true;
  }
  // The same without a time limit.
  template <typename Done>
  void WaitUntil(Done done) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    while (!done()) lock.Wait(condition_);
  }

 private:
  Mutex mutex_;
  std::condition_variable condition_;
  bool notified_ GUARDED_BY(mutex_) = false;
};
