#pragma once
// The application's exit-time work beside the layers' own shutdowns.
//
// Thread rule: UI thread only.

// Carries out the folder moves deferred to exit.
void AppFinishDeferredMoves();

// Copied from LauncherCore::exitCodeIsWaitStatus when the event loop ends,
// for main (the application object is gone by the time wxEntry returns).
extern bool ExitCodeIsClientStatus;
