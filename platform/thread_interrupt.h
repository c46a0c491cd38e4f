#pragma once
// Ending another thread's blocking system call when nothing else can, not
// even with a descriptor to spare (the open of a FIFO that waits for its
// peer, when the peer's end cannot be opened to release it): a signal whose
// handler does nothing and does not restart the call makes the call fail
// with EINTR. The signal (SIGURG, ignored by default) serves nothing else
// in this process.
//
// Thread rule: thread-safe.
#include <thread>

// Makes the calling thread's blocking calls interruptible: installs the
// handler (once per process) and unblocks the signal for this thread.
// False when that failed.
bool AllowThreadInterrupt();
// Sends the signal to `thread` (started, not yet joined). The call it is in
// fails with EINTR; a call it enters after the signal is not affected, so
// the caller repeats until the thread has shown it has left the call.
void InterruptThread(std::thread& thread);
