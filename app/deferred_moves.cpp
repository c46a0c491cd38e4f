#include "app/deferred_moves.h"

#include <errno.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include "foundation/file_system.h"

namespace {

bool CopyAcross(const String& source, const String& destination) {
  if (!CopyFile(source.c_str(), destination.c_str(), true)) return false;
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
