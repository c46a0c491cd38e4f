#include "app/app_hooks.h"

#include "app/app_splash.h"
#include "app/deferred_moves.h"
#include "app/update_question.h"
#include "clientlink/client_launch_link.h"
#include "clientlink/client_monitor.h"
#include "clientlink/client_ui_hooks.h"
#include "clientlink/launcher_connection.h"
#include "launcher/error_reporting.h"
#include "launcher/launcher_app.h"
#include "launcher/ui_hooks.h"
#include "windows/confirm_quit_dialog.h"
#include "windows/launcher_splash.h"
#include "windows/options_dialog.h"
#include "windows/splash.h"

bool ExitCodeIsClientStatus = false;

void InstallAppHooks(LauncherApp* app) {
  (void)app;  // the hooks reach the application through TheLauncherApp
  UiHooks ui;
  ui.splashExists = &AppSplashExists;
  ui.setSplashText = &AppSetSplashText;
  ui.setSplashTextFromKey = &AppSetSplashTextFromKey;
  ui.setSplashProgress = &AppSetSplashProgress;
  ui.showUpdateDialog = &ShowUpdateQuestion;
  ui.splashWindow = &AppSplashWindow;
  ui.destroyLauncherWindows = &AppDestroyWindows;
  InstallUiHooks(ui);

  InstallClientLaunchLink();

  ClientUiHooks client;
  client.closeSplash = [] { AppCloseSplash(); };
  client.hideSplash = [] { HideSplash(TheLauncherApp); };
  client.showOptions = [] { ShowOptionsDialog(TheLauncherApp); };
  client.confirmQuitOpen = &ConfirmQuitDialogOpen;
  client.showConfirmQuit = [] { ShowConfirmQuitDialog(TheLauncherApp); };
  InstallClientUiHooks(client);

  SetSplashSettingsAction([] { ShowOptionsDialog(TheLauncherApp); });
}

void AppShutdownClient(LauncherApp* app) {
  if (app->clientMonitor) app->clientMonitor->EndClientAndJoin(app->connection.get());
  if (app->connection) {
    app->connection->Close();
    app->connection.reset();
  }
}

void AppFinishDeferredMoves(LauncherApp* app) { (void)app; }
