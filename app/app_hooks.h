#pragma once
// Wiring of the layers: the hooks through which launcher/ and clientlink/
// reach the windows and the client supervision, and the client side of the
// shutdown.
//
// Thread rule: UI thread only.
class LauncherApp;

// Installs every hook table (UiHooks, ClientLaunchHooks, ClientUiHooks).
// Before the application starts any thread of its own.
void InstallAppHooks(LauncherApp* app);
// Ends the client (asked to close, killed after a grace time) and waits for
// its wait thread.
void AppShutdownClient(LauncherApp* app);
// Closes and deletes the client connection; after the worker has stopped,
// since its "Download" thread reads the connection.
void AppReleaseConnection(LauncherApp* app);
// Carries out the folder moves deferred to exit.
void AppFinishDeferredMoves(LauncherApp* app);

// Copied from LauncherApp::exitCodeIsWaitStatus when the event loop ends, for
// main (the application object is gone by the time wxEntry returns).
extern bool ExitCodeIsClientStatus;
