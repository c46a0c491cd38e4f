#include "app/app_hooks.h"

#include <memory>

#include "app/deferred_moves.h"
#include "clientlink/client_monitor.h"
#include "clientlink/file_move_tracker.h"
#include "clientlink/launcher_connection.h"
#include "launcher/launcher_app.h"
#include "launcher/launcher_ui.h"
#include "windows/launcher_windows.h"

bool ExitCodeIsClientStatus = false;

namespace {
std::unique_ptr<LauncherWindows> installedUi;  // UI thread
}  // namespace

void InstallAppUi() {
  installedUi = std::make_unique<LauncherWindows>();
  InstallLauncherUi(installedUi.get());
}

void RemoveAppUi() {
  InstallLauncherUi(nullptr);
  installedUi.reset();
}

void AppShutdownClient(LauncherApp* app) {
  if (app->clientMonitor) app->clientMonitor->EndClientAndJoin(app->connection.get());
  if (app->connection) {
    app->connection->Close();
    app->connection.reset();
  }
}

void AppFinishDeferredMoves(LauncherApp* app) {
  std::unique_ptr<FileMoveTracker> tracker = std::move(app->fileMoveTracker);
  if (!tracker) return;
  // In the order the client announced them; a failure leaves both paths.
  for (const FileMoveItem& item : tracker->TakePending()) FinishDeferredMove(item.source, item.destination);
}
