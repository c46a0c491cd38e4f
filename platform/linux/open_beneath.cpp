#include "platform/open_beneath.h"

#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>

namespace {

int Fail(int err, int* error) {
  if (error) *error = err;
  return -1;
}

// Cleared once the kernel (or a filter in front of it) turns openat2 down.
std::atomic<bool> haveOpenat2{true};

bool HasParentComponent(const char* relative) {
  const std::string_view path(relative);
  for (size_t start = 0; start <= path.size();) {
    size_t end = path.find('/', start);
    if (end == std::string_view::npos) end = path.size();
    if (path.substr(start, end - start) == "..") return true;
    start = end + 1;
  }
  return false;
}

}  // namespace

int OpenBeneath(int folderFd, const char* relative, int flags, unsigned mode, int* error) {
  if (error) *error = 0;
  // The kernel lets a ".." that stays inside pass; the walk refuses every
  // one, and so does this.
  if (HasParentComponent(relative)) return Fail(EXDEV, error);
  if (haveOpenat2.load(std::memory_order_relaxed)) {
    struct open_how how = {};
    // RESOLVE_NO_SYMLINKS refuses a link in any place with ELOOP; O_NOFOLLOW
    // beside it would turn a link where a folder is asked for into ENOTDIR.
    how.flags = static_cast<uint64_t>((flags | O_CLOEXEC) & ~O_NOFOLLOW);
    // The kernel refuses a mode that nothing would be created with.
    // (O_TMPFILE includes O_DIRECTORY, so it is tested whole.)
    how.mode = (flags & O_CREAT) != 0 || (flags & O_TMPFILE) == O_TMPFILE ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    for (;;) {
      const long fd = syscall(SYS_openat2, folderFd, relative, &how, sizeof how);
      if (fd >= 0) return static_cast<int>(fd);
      if (errno == EINTR || errno == EAGAIN) continue;  // EAGAIN: a rename raced the lookup
      if (errno != ENOSYS && errno != EPERM) return Fail(errno, error);
      break;
    }
    // EPERM here is a seccomp filter's answer, not the file's: an open
    // refused for permission reports EACCES.
    haveOpenat2.store(false, std::memory_order_relaxed);
  }
  return OpenBeneathPerComponent(folderFd, relative, flags, mode, error);
}

int OpenBeneathPerComponent(int folderFd, const char* relative, int flags, unsigned mode, int* error) {
  if (error) *error = 0;
  const std::string path(relative);
  if (!path.empty() && path.front() == '/') return Fail(EXDEV, error);
  // The descriptor of the folder reached so far; the caller's own at first.
  int current = folderFd;
  auto closeCurrent = [&] {
    if (current != folderFd) close(current);
  };
  size_t start = 0;
  for (;;) {
    size_t end = path.find('/', start);
    const bool last = end == std::string::npos;
    if (last) end = path.size();
    const std::string part = path.substr(start, end - start);
    start = end + 1;
    if (part == "..") {
      closeCurrent();
      return Fail(EXDEV, error);
    }
    if (!last && (part.empty() || part == ".")) continue;
    if (last) {
      if (path.empty()) return Fail(ENOENT, error);
      const char* name = part.empty() ? "." : part.c_str();
      const int fd = openat(current, name, flags | O_CLOEXEC | O_NOFOLLOW, mode);
      int err = errno;
      // A link where a folder is asked for reads as "not a folder" here.
      struct stat link;
      if (fd < 0 && err == ENOTDIR && fstatat(current, name, &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode))
        err = ELOOP;
      closeCurrent();
      if (fd < 0) return Fail(err, error);
      // O_PATH with O_NOFOLLOW opens a link itself instead of refusing it.
      struct stat st;
      if ((flags & O_PATH) != 0 && fstat(fd, &st) == 0 && S_ISLNK(st.st_mode)) {
        close(fd);
        return Fail(ELOOP, error);
      }
      return fd;
    }
    const int next = openat(current, part.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC);
    const int err = errno;
    closeCurrent();
    if (next < 0) return Fail(err, error);
    current = next;
    struct stat st;
    if (fstat(current, &st) != 0) {
      const int statErr = errno;
      closeCurrent();
      return Fail(statErr, error);
    }
    if (!S_ISDIR(st.st_mode)) {
      closeCurrent();
      return Fail(S_ISLNK(st.st_mode) ? ELOOP : ENOTDIR, error);
    }
  }
}
