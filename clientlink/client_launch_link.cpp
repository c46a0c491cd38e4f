/*
 * Connects the client launch code to the running launcher through three hooks, each reading
 * TheLauncherApp when called rather than when installed. InstallClientLaunchLink must run before a
 * launch for the hooks to apply.
 */
#include "clientlink/client_launch_link.h"

#include "clientlink/client_monitor.h"
#include "clientlink/launcher_connection.h"
#include "launcher/client_launch.h"
#include "launcher/launcher_app.h"

namespace {

bool CloseRequested() {
  LauncherApp* app = TheLauncherApp;
  return app && app->connection && app->connection->closeRequested.load();
}

bool LinkReady(String* failedPath, int* error) {
  LauncherApp* app = TheLauncherApp;
  // Without an app or connection the link counts as ready, so the launch goes ahead; otherwise it
  // waits for the FIFOs, reporting a failing path and error.
  if (!app || !app->connection) return true;
  return app->connection->WaitForFifos(failedPath, error);
}

void ClientStarted(pid_t pid) {
  LauncherApp* app = TheLauncherApp;
  // Without a client monitor the started process is not waited on.
  if (app && app->clientMonitor) app->clientMonitor->StartWaitThread(pid);
}

}  // namespace

void InstallClientLaunchLink() {
  ClientLaunchHooks hooks;
  hooks.closeRequested = CloseRequested;
  hooks.linkReady = LinkReady;
  hooks.clientStarted = ClientStarted;
  SetClientLaunchHooks(hooks);
}
