#include "launcher/instance_lock.h"

#include <fcntl.h>
#include <unistd.h>

#include "foundation/file_system.h"

#include "launcher/folders.h"

int32_t InstanceIndex = -1;
int32_t InstanceSlotCount = kInstanceSlotCount;

namespace {

// The open instance.lock. Never closed before exit: closing any descriptor of
// the file would drop this process's record locks.
FileHandle& InstanceLockFile() {
  static FileHandle* handle = new FileHandle();  // leaked on purpose: lives until exit
  return *handle;
}

struct flock SlotLock(int32_t slot, short type) {
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = kInstanceLockBase + slot;
  fl.l_len = 1;
  return fl;
}

}  // namespace

int32_t AcquireInstanceLock() {
  if (InstanceIndex >= 0) return InstanceIndex;
  InitFolders();
  FixedPath path;
  PathJoin(path, DefaultCacheFolder, "launcher");
  CreateDirectories(path);
  PathAppend(path, kInstanceLockFileName);
  FileHandle& file = InstanceLockFile();
  if (!file.IsOpen()) {
    // FileHandle::Open adds O_CLOEXEC: a child must not inherit the lock file.
    // A link in its place is never followed (a dangling one would have its
    // target created): the open fails and the launcher does not start.
    if (!file.Open(path, O_RDWR | O_NOFOLLOW) && !file.Open(path, O_RDWR | O_CREAT | O_TRUNC | O_NOFOLLOW)) return -1;
  }
  const int32_t slots = InstanceSlotCount < kInstanceSlotCount ? InstanceSlotCount : kInstanceSlotCount;
  for (int32_t slot = 0; slot < slots; ++slot) {
    struct flock fl = SlotLock(slot, F_WRLCK);
    // Classic POSIX record lock (not flock, not OFD): held by the process and
    // released by the system however the process ends.
    if (fcntl(file.Fd(), F_SETLK, &fl) == 0) {
      InstanceIndex = slot;
      return slot;
    }
  }
  return -1;
}

bool IsOnlyInstance() {
  const FileHandle& file = InstanceLockFile();
  if (!file.IsOpen()) return true;
  for (int32_t slot = 0; slot < kInstanceSlotCount; ++slot) {
    if (slot == InstanceIndex) continue;
    struct flock fl = SlotLock(slot, F_WRLCK);
    if (fcntl(file.Fd(), F_GETLK, &fl) == 0 && fl.l_type != F_UNLCK) return false;
  }
  return true;
}
