#pragma once
// Error reporting and quitting: the one path by which a failure ends the run,
// the two plain message boxes, and QuitLauncher.
//
// Thread rule: ReportError / ReportFatalError may be called on any thread and
// never block; ShowErrorRecord, ShowError, ShowMessage and QuitLauncher do
// their work on the UI thread and, called elsewhere, queue a call of
// themselves (with their own copy of every argument) and return at once.
// The pending record is guarded by a mutex inside error_reporting.cpp.
#include <cstdint>
#include <string_view>

#include "platform/test_overrides.h"

#include "foundation/string.h"

#include "launcher/error_record.h"

// Makes a new record current (an unshown earlier record is dropped: only the
// last of several quick reports is shown) and shows it through
// ShowErrorRecord. Callers first stop the worker (pending state 17); use
// ReportFatalError to do both.
void ReportError(std::string_view key, ErrorCode code, int32_t value, int32_t errnoValue = 0,
                 std::string_view path = {});
// Stores the pending state 17 in the application's worker (when there is
// one), then ReportError.
void ReportFatalError(std::string_view key, ErrorCode code, int32_t value, int32_t errnoValue = 0,
                      std::string_view path = {});

// Shows the current record in a modal error box (LauncherUi::ShowErrorBox;
// UI thread). Only one error
// box is ever shown: once the first one is open, later records are dropped,
// and its code stays the exit code. Closing it sets the exit code
// (LauncherCore::exitCode) and calls QuitLauncher. Once a quit is pending
// (QuitPending) the box is not opened and counts as closed at once.
void ShowErrorRecord();

// Modal error box with Translate(key), caption the built-in "Error"
// (LauncherUi::ShowErrorBox); the run goes on. None once a quit is pending.
void ShowError(std::string_view key);
// Information box with Translate(key), caption Translate("message")
// (LauncherUi::ShowMessageBox). None once a quit is pending.
void ShowMessage(std::string_view key);

// Destroys the launcher's windows (LauncherUi::DestroyLauncherWindows) and
// leaves the toolkit's main loop. While modal boxes are open it ends them
// first (LauncherUi::EndModalBoxesThen) and does so once they are gone.
void QuitLauncher();

// Whether the launcher is on its way out: QuitLauncher has been called (on
// any thread: its hand-over to the UI thread may still wait behind other
// queued calls), the system has asked it to quit, or its exit has begun
// (NoteQuitPending). Queued window work that only a running launcher needs
// (the moving-files dialog, the folder-move error boxes) is skipped then, so
// that a flood of it cannot keep the quit waiting. Any thread; never cleared.
bool QuitPending();
// The system's request to quit has arrived (the caller hands the request
// itself to the UI thread), or the exit has begun. Any thread.
void NoteQuitPending();

// Test seam: the moment around an error box at which the launcher sends
// itself the system's quit (VOSTRAHEL_QUIT_AT, which the application reads
// at its start). Without one set, nothing happens at any moment.
void SetTestQuitMoment(QuitMoment moment);
// Called at `moment` on the UI thread: when it is the one set and comes for
// the first time, sends the quit (RaiseQuitSignal) and waits until it is
// noted (QuitPending) and its request queued to the UI thread, 10 s at most,
// so that what follows meets the quit as it would meet one arriving then.
void QuitHereForTest(QuitMoment moment);
// Whether `moment` is the one set and has not come yet. Any thread.
bool TestQuitMomentAhead(QuitMoment moment);

// The code of the error box that was shown (0 while none has been shown).
uint32_t ShownErrorCode();
// The record waiting to be shown, for tests: a copy, or false when none.
bool PeekPendingError(ErrorRecord& out);
// The same, taking it out (it will not be shown).
bool TakePendingError(ErrorRecord& out);
