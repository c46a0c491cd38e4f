#pragma once
// ThreadStartsFail: while one lives, every thread the process starts fails to
// be created (the system answers EAGAIN), because the default stack size is
// set beyond what the address space can hold. Threads already running are
// untouched; the old default comes back with the destructor.
//
// Thread rule: one at a time, on the thread that starts the threads under
// test; nothing else may start threads meanwhile.
#include <pthread.h>

#include <cstddef>

class ThreadStartsFail {
 public:
  ThreadStartsFail() {
    saved_ = pthread_getattr_default_np(&old_) == 0;
    pthread_attr_t huge;
    pthread_attr_init(&huge);
    active_ =
        saved_ && pthread_attr_setstacksize(&huge, std::size_t{1} << 50) == 0 && pthread_setattr_default_np(&huge) == 0;
    pthread_attr_destroy(&huge);
  }
  ~ThreadStartsFail() {
    if (!saved_) return;
    if (active_) pthread_setattr_default_np(&old_);
    pthread_attr_destroy(&old_);
  }
  ThreadStartsFail(const ThreadStartsFail&) = delete;
  ThreadStartsFail& operator=(const ThreadStartsFail&) = delete;

  bool Active() const { return active_; }

 private:
  pthread_attr_t old_;
  bool saved_ = false;
  bool active_ = false;
};
