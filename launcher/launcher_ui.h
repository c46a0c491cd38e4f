#pragma once
// LauncherUi: everything the lower layers (launcher/, clientlink/) ask of the
// layers above them: the splash's status and progress, the error and message
// boxes, the update question, hiding and closing the splash, the options and
// confirm-quit dialogs, the client's folder-move reports, destroying the
// launcher's windows, and the client started / close requested hand-over.
//
// app/ installs the real one (built in windows/) before any thread of the
// launcher's own starts and removes it after they are joined; tests install
// a recording one. With nothing installed every call does what its default
// body here does: nothing, false, or "no window".
//
// Thread rule: InstallLauncherUi runs on the UI thread (or in a test's
// set-up) while no other thread calls Ui(); Ui() may be called from any
// thread. Each call below names the threads it may be called from: "any
// thread" calls hop to the UI thread themselves and never block; "UI thread"
// calls are made there (off it, the caller hands over first). A call that
// answers false means "nothing above took it": the caller then does what
// its comment says.
#include <sys/types.h>

#include <cstdint>

#include "foundation/string.h"

struct UpdateAnswer;  // launcher/download_worker.h

class LauncherUi {
 public:
  virtual ~LauncherUi() = default;

  // --- the splash: status and progress (any thread) ---

  // Whether the splash window still exists. The "Download" thread ends its
  // loop when this turns false.
  virtual bool SplashExists() { return false; }
  // The status line, a ready text (UTF-8) or a key of the configuration's
  // localised texts (a missing key leaves the line). Repaints only on change.
  virtual void SetStatusText(const String& text) { (void)text; }
  virtual void SetStatusTextFromKey(const String& key) { (void)key; }
  // The progress bar: value of total (no bar while total <= 0).
  virtual void SetProgress(int32_t value, int32_t total) {
    (void)value;
    (void)total;
  }

  // --- boxes (UI thread; modal: they return when the box is closed) ---

  // An error box with `text`, captioned with the built-in "Error", over the
  // splash when it exists.
  virtual void ShowErrorBox(const String& text) { (void)text; }
  // An information box with `text` and `caption`.
  virtual void ShowMessageBox(const String& text, const String& caption) {
    (void)text;
    (void)caption;
  }

  // --- the update question (any thread; never blocks) ---

  // Shows the question; its answer goes to answer.Give (the first answer
  // wins), also when the question is destroyed unanswered. `answer` outlives
  // the question (the worker waits for it). Nothing installed: never shown;
  // the worker waits until a quit answers "no".
  virtual void AskUpdate(UpdateAnswer& answer) { (void)answer; }

  // --- the client start ("Download" thread) ---

  // True when a close of the client was already requested (nothing is
  // started then).
  virtual bool ClientCloseRequested() { return false; }
  // After a successful fork: the client runs as `pid`; its supervision
  // starts waiting for it.
  virtual void ClientStarted(pid_t pid) { (void)pid; }
  // Waits until the client link's FIFOs are set up. False, with the path and
  // error number of the one that is not the launcher's own, when the client
  // could not talk to this launcher alone (nothing is started then).
  virtual bool ClientLinkReady(String* failedPath, int* error) {
    (void)failedPath;
    (void)error;
    return true;
  }

  // --- the splash and the client link ---

  // The client's window is shown: hide the splash, which tells the client
  // (LauncherWindowGone 1). Any thread. False: nothing hides, the caller
  // tells the client itself.
  virtual bool ClientWindowShown() { return false; }
  // Closes the splash the toolkit's non-forced way (the event loop ends with
  // its last window). UI thread. False: the caller quits (QuitLauncher).
  virtual bool CloseSplash() { return false; }
  // Opens the options dialog (the splash's Settings button, the client's
  // request). UI thread. False: no dialog opens, the caller tells the client
  // at once that the launcher's dialog is gone (LauncherWindowGone 0).
  virtual bool ShowOptions() { return false; }
  // The confirm-quit dialog: whether one is open, and opening one (its "Yes"
  // asks the client to close). UI thread. ShowConfirmQuit false: no
  // confirmation exists, the caller asks the client to close directly.
  virtual bool ConfirmQuitOpen() { return false; }
  virtual bool ShowConfirmQuit() { return false; }

  // --- folder moves reported by the client (UI thread; the reader hands
  // over copies in arrival order). Nothing installed: ignored. ---

  virtual void MoveBegin() {}
  virtual void FileMoveStarted(const String& source, const String& destination) {
    (void)source;
    (void)destination;
  }
  virtual void FileMoveFinished(uint16_t result, const String& source, const String& destination) {
    (void)result;
    (void)source;
    (void)destination;
  }
  virtual void AllMovesQueued() {}
  // kind 1: errorNumber, source, destination; kind 0: text; other kinds: none.
  virtual void MoveError(uint8_t kind, uint16_t errorNumber, const String& source, const String& destination,
                         const String& text) {
    (void)kind;
    (void)errorNumber;
    (void)source;
    (void)destination;
    (void)text;
  }
  // True while a batch of folder moves is not finished (quits and the
  // options dialog are refused then). UI thread.
  virtual bool FileMovesIncomplete() { return false; }

  // --- the end (UI thread) ---

  // Ends the modal boxes open as if cancelled (an error box as acknowledged)
  // and runs `then` on the UI thread once their modal loops have returned,
  // outside them. False: no box is open and nothing runs later. Used by
  // QuitLauncher, so that no window goes while a box's loop stands on it.
  virtual bool EndModalBoxesThen(void (*then)()) {
    (void)then;
    return false;
  }
  // Destroys the launcher's own windows still open (dialogs first, then the
  // splash). Used by QuitLauncher.
  virtual void DestroyLauncherWindows() {}
};

// Makes `ui` the installed one (borrowed: the caller keeps it alive until it
// installs another one or null). Null installs the defaults.
void InstallLauncherUi(LauncherUi* ui);
// The installed one, or the defaults. Never null.
LauncherUi& Ui();
