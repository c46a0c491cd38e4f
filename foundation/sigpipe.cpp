#include "foundation/sigpipe.h"

#include <signal.h>

#include <atomic>

namespace {

std::atomic<bool> sigpipeInstalled{false};

// A handler that does nothing rather than SIG_IGN: an ignored disposition is
// inherited across exec by child processes (the game client), a handler is not.
void OnSigpipe(int) {}

}  // namespace

bool InstallSigpipeHandler() {
  if (sigpipeInstalled.load()) return true;
  struct sigaction action = {};
  action.sa_handler = OnSigpipe;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  if (sigaction(SIGPIPE, &action, nullptr) != 0) return false;
  sigpipeInstalled.store(true);
  return true;
}
