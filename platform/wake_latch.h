#pragma once
// WakeLatch: a descriptor that poll(2) waits on beside others and that any
// thread can make readable, once and for good. A thread that sleeps in poll
// on its own descriptor (a FIFO, say) waits through WaitForEventOrSet, so
// that whoever ends it wakes it at once instead of it waking now and then to
// look. Set before the wait is not lost: the latch stays readable.
//
// Thread rule: thread-safe (Set and the wait from any thread; Fd is fixed at
// construction). Move-only.
#include "platform/unique_fd.h"

class WakeLatch {
 public:
  // Without a descriptor of its own (the system had none to give), a wait
  // returns at least this often, so that its caller looks at its own flags.
  static constexpr int kUnlatchedLookMs = 100;

  // Makes the descriptor (close-on-exec, non-blocking). Fd() is -1 when the
  // system had none to give.
  WakeLatch();

  // Readable for POLLIN once Set has been called; -1 without a descriptor.
  int Fd() const { return fd_.get(); }
  void Set();
  // Sleeps until `fd` reports one of `events` (or an error or hang-up), the
  // latch is set, or timeoutMs has passed (-1: no limit; 0: a look without
  // waiting). fd -1 waits for the latch or the time alone. Returns poll's
  // result (-1 with errno on failure, EINTR included); *revents gets fd's
  // events, 0 when it reported none.
  int WaitForEventOrSet(int fd, short events, int timeoutMs, short* revents) const;

 private:
  UniqueFd fd_;
};
