#pragma once
// WakeSignal: lets a thread that waits for other threads' news sleep instead
// of polling. Notify records that something changed and wakes the waiter;
// WaitFor sleeps until a change was recorded (also one recorded before it was
// called) or the time is up, and consumes the record. The waiter then looks
// at what changed itself: the signal carries no value, and several notifies
// before a wait count as one.
//
// Thread rule: thread-safe; meant for one waiting thread at a time (a second
// waiter may find the record already consumed).
#include <chrono>
#include <condition_variable>

#include "platform/mutex.h"

class WakeSignal {
 public:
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
  bool WaitFor(std::chrono::duration<Rep, Period> timeout) EXCLUDES(mutex_) {
    const auto until = std::chrono::steady_clock::now() + timeout;
    MutexLock lock(mutex_);
    while (!notified_) {
      const auto now = std::chrono::steady_clock::now();
      if (now >= until) return false;
      lock.WaitFor(condition_, until - now);
    }
    notified_ = false;
    return true;
  }

 private:
  Mutex mutex_;
  std::condition_variable condition_;
  bool notified_ GUARDED_BY(mutex_) = false;
};
