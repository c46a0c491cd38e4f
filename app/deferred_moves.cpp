#include "app/deferred_moves.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/file_system.h"

namespace {

// The copy goes to a temporary beside the destination and is renamed into
// place only when complete: a failed copy (a full volume) leaves neither a
// partial file under the real name nor loses the file that was there.
bool CopyAcross(const String& source, const String& destination) {
  FileHandle in;
  if (!in.Open(FixedPath(source), O_RDONLY)) return false;
  String temporary = destination + ".moveXXXXXX";
  FileHandle out;
  out.Reset(mkostemp(temporary.data(), O_CLOEXEC));
  if (!out.IsOpen()) return false;
  const bool copied = fchmod(out.Fd(), 0644) == 0 && CopyFileData(in.Fd(), out.Fd());
  // A deferred write error (NFS, a full disk) may only show at close.
  if (!out.Close() || !copied || rename(temporary.c_str(), destination.c_str()) != 0) {
    unlink(temporary.c_str());
    return false;
  }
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
