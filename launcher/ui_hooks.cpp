/*
 * Keeps one process-wide table of UI hooks, built with no-op defaults on first use. InstallUiHooks
 * replaces it whole, taking each non-null given entry and a default for the rest, so GetUiHooks
 * never returns a null entry.
 */
#include "launcher/ui_hooks.h"

namespace {

bool NoSplash() { return false; }
void IgnoreText(const String&) {}
void IgnoreProgress(int32_t, int32_t) {}
void IgnoreUpdateDialog(DownloadWorker*, UpdateAnswer*) {}
void IgnoreWindows() {}
wxWindow* NoWindow() { return nullptr; }

UiHooks DefaultHooks() {
  UiHooks h;
  h.splashExists = NoSplash;
  h.setSplashText = IgnoreText;
  h.setSplashTextFromKey = IgnoreText;
  h.setSplashProgress = IgnoreProgress;
  h.showUpdateDialog = IgnoreUpdateDialog;
  h.splashWindow = NoWindow;
  h.destroyLauncherWindows = IgnoreWindows;
  return h;
}

UiHooks& Table() {
  // Built on the first call, so a read before any install already sees the defaults.
  static UiHooks table = DefaultHooks();
  return table;
}

template <typename F>
void Take(F* slot, F value) {
  if (value != nullptr) *slot = value;
}

}  // namespace

void InstallUiHooks(const UiHooks& hooks) {
  // Starts from the defaults, not the installed table: an entry left null reverts to its no-op.
  UiHooks t = DefaultHooks();
  Take(&t.splashExists, hooks.splashExists);
  Take(&t.setSplashText, hooks.setSplashText);
  Take(&t.setSplashTextFromKey, hooks.setSplashTextFromKey);
  Take(&t.setSplashProgress, hooks.setSplashProgress);
  Take(&t.showUpdateDialog, hooks.showUpdateDialog);
  Take(&t.splashWindow, hooks.splashWindow);
  Take(&t.destroyLauncherWindows, hooks.destroyLauncherWindows);
  Table() = t;
}

const UiHooks& GetUiHooks() { return Table(); }
