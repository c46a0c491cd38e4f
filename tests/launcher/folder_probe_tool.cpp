// folder_probe: runs one folder check in a process of its own, so that tests
// can run it under strace, as another user or in a private mount namespace.
//
//   folder_probe probe PATH    ProbeFolder
//   folder_probe ensure PATH   EnsureFolderCreatable
//
// Prints "ok=<0|1> err=<errno> probed=<folder>" and exits 0.
#include <cstdio>
#include <cstring>

#include "launcher/folders.h"

int main(int argc, char** argv) {
  if (argc != 3) return 2;
  int err = -1;
  FixedPath probed;
  bool ok = false;
  if (std::strcmp(argv[1], "probe") == 0) {
    ok = ProbeFolder(argv[2], &probed, &err);
  } else if (std::strcmp(argv[1], "ensure") == 0) {
    ok = EnsureFolderCreatable(argv[2], &err);
  } else {
    return 2;
  }
  std::printf("ok=%d err=%d probed=%s\n", ok ? 1 : 0, err, probed.CStr());
  return 0;
}
