#pragma once
// Wiring of the layers: the launcher's windows installed as the lower
// layers' way up (LauncherUi), and the client side of the shutdown.
//
// Thread rule: UI thread only.
class LauncherApp;

// Builds the launcher's windows and installs them as the LauncherUi. Before
// the application starts any thread of its own.
void InstallAppUi();
// After every thread of the launcher's own is joined: installs the defaults
// again and deletes the windows' interface.
void RemoveAppUi();
// Waits for the client's wait thread, then closes and deletes the client
// connection.
void AppShutdownClient(LauncherApp* app);
// Carries out the folder moves deferred to exit.
void AppFinishDeferredMoves(LauncherApp* app);

// Copied from LauncherApp::exitCodeIsWaitStatus when the event loop ends, for
// main (the application object is gone by the time wxEntry returns).
extern bool ExitCodeIsClientStatus;
