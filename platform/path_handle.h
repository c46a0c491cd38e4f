#pragma once
// PathHandle: a file held by what it is, not by its path (O_PATH): fstat of
// the handle shows the file it was when the handle was made, even when its
// path has been removed or replaced since, so a later open by path can be
// checked to have reached that very file. The handle itself opens nothing
// for reading or writing (a FIFO held so has no reader or writer from it).
//
// Thread rule: move-only, one owner; Fd may be used from any thread while
// the handle lives.
#include "platform/unique_fd.h"

class PathHandle {
 public:
  PathHandle() = default;
  // Holds what is at `path` without following a final symbolic link (a link
  // is held as the link). Fd() is -1, with errno set, when that failed.
  explicit PathHandle(const char* path);

  // A descriptor for fstat; -1 when nothing is held.
  int Fd() const { return fd_.get(); }

 private:
  UniqueFd fd_;
};
