#pragma once
// WakeLatch: a descriptor that poll(2) waits on beside others and that any
// thread can make readable, once and for good. A thread that sleeps in poll
// on its own descriptor (a FIFO, say) adds the latch to the set, so that
// whoever ends it wakes it at once instead of it waking now and then to look.
// Set before the poll is not lost: the latch stays readable.
//
// Thread rule: thread-safe (Set from any thread; Fd is fixed at construction).
class WakeLatch {
 public:
  // Makes the descriptor (close-on-exec, non-blocking). Fd() is -1 when the
  // system had none to give: the waiter then has to look by itself.
  WakeLatch();
  ~WakeLatch();
  WakeLatch(WakeLatch&& other) noexcept;
  WakeLatch& operator=(WakeLatch&& other) noexcept;
  WakeLatch(const WakeLatch&) = delete;
  WakeLatch& operator=(const WakeLatch&) = delete;

  // Readable for POLLIN once Set has been called; -1 without a descriptor.
  int Fd() const { return fd_; }
  void Set();

 private:
  int fd_ = -1;
};
