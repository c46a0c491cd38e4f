#pragma once
// PathHandle: a file held by what it is, not by its path: opened anew later
// with other flags, it is the very file it was when the handle was made,
// even when its path has been removed or replaced since. The handle itself
// opens nothing for reading or writing (a FIFO held so has no reader or
// writer from it).
//
// Thread rule: move-only, one owner; Reopen is const and safe from any
// thread while the handle lives.
#include "platform/unique_fd.h"

class PathHandle {
 public:
  PathHandle() = default;
  // Holds what is at `path` without following a final symbolic link (a link
  // is held as the link). Fd() is -1, with errno set, when that failed.
  explicit PathHandle(const char* path);

  // A descriptor for fstat; -1 when nothing is held.
  int Fd() const { return fd_.get(); }
  // Opens the held file with `flags` (close-on-exec added): a descriptor,
  // or -1 with errno set. For a FIFO the open waits as an open by path
  // would (for a peer, unless O_NONBLOCK).
  int Reopen(int flags) const;

 private:
  UniqueFd fd_;
};
