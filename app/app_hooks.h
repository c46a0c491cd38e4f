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
// Shutdown steps 2 and 3: waits for the client's wait thread, then closes
// and deletes the client connection.
void AppShutdownClient(LauncherApp* app);
// Shutdown step 5: carries out the folder moves deferred to exit.
void AppFinishDeferredMoves(LauncherApp* app);

// Copied from LauncherApp::exitCodeIsWaitStatus when the event loop ends, for
// main (the application object is gone by the time wxEntry returns).
extern bool ExitCodeIsClientStatus;
