#include "app/deferred_moves.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/file_system.h"

namespace {

// The copy goes to a temporary beside the destination (the launcher's own,
// which a later start removes should this one be cut off) and is renamed
// into place only when complete: a failed copy (a full volume) leaves
// neither a partial file under the real name nor loses the file that was
// there. Like the rename it stands for, it replaces the name itself.
bool CopyAcross(const String& source, const String& destination) {
  FileHandle in;
  if (!in.Open(FixedPath(source), O_RDONLY)) return false;
  ReplacementFile out;
  if (!out.CreateAtName(AT_FDCWD, destination.c_str())) return false;
  // A deferred write error (NFS, a full disk) may only show at close: Commit.
  if (fchmod(out.Fd(), 0644) != 0 || !CopyFileData(in.Fd(), out.Fd()) ||
      out.Commit().failed != ReplacementFile::Step::Done)
    return false;
  unlink(source.c_str());
  return true;
}

}  // namespace

bool FinishDeferredMove(const String& source, const String& destination) {
  if (rename(source.c_str(), destination.c_str()) == 0) return true;
  int err = errno;
  if (err == EXDEV) return CopyAcross(source, destination);
  // rename replaces a file on Linux by itself; EEXIST/ENOTEMPTY come from a
  // destination folder, which is left alone.
  if (err == EEXIST) {
    struct stat st;
    if (stat(destination.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
    if (unlink(destination.c_str()) != 0) return false;
    if (rename(source.c_str(), destination.c_str()) == 0) return true;
    if (errno == EXDEV) return CopyAcross(source, destination);
  }
  return false;
}
