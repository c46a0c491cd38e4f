// InstallProcessHooks: the first initialiser of the program's own code.
// Creates the memory context and installs the crash handlers, and registers
// the exit routine that undoes both. Registered first among our exit routines,
// it runs after those of every later static object of ours.
#include <cstdlib>

#include "foundation/crash_handler.h"
#include "foundation/memory_context.h"

namespace {

void RestoreSignalHandlers() {
  UninstallSignalHandlers();
  DestroyMemoryContext();
}

// Priority 101 runs before the C++ static initialisers of every unit (the
// toolkit's, in its own libraries, have run already and used the C heap).
__attribute__((constructor(101))) void InstallProcessHooks() {
  CreateMemoryContext();
  InstallSignalHandlers();
  std::atexit(RestoreSignalHandlers);
}

}  // namespace

extern "C" int LauncherProcessHooksLinked() { return 1; }
