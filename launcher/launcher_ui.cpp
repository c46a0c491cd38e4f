#include "launcher/launcher_ui.h"

#include <atomic>

namespace {

LauncherUi& Defaults() {
  static LauncherUi defaults;
  return defaults;
}

// Atomic: the pointer is read by every thread, and a test installs its own
// while the previous test's threads may still be winding down.
std::atomic<LauncherUi*> installed{nullptr};

}  // namespace

void InstallLauncherUi(LauncherUi* ui) { installed.store(ui); }

LauncherUi& Ui() {
  LauncherUi* ui = installed.load();
  return ui ? *ui : Defaults();
}
