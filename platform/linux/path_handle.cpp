#include "platform/path_handle.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>

PathHandle::PathHandle(const char* path) : fd_(open(path, O_PATH | O_NOFOLLOW | O_CLOEXEC)) {}

int PathHandle::Reopen(int flags) const {
  if (fd_.get() < 0) {
    errno = EBADF;
    return -1;
  }
  // The descriptor's entry in /proc names the file itself, not its path.
  const std::string self = "/proc/self/fd/" + std::to_string(fd_.get());
  return open(self.c_str(), flags | O_CLOEXEC);
}
