#include "windows/launcher_windows.h"

#include <cassert>

#include <wx/msgdlg.h>

#include "foundation/thread.h"
#include "foundation/ui_call.h"

#include "launcher/builtin_texts.h"
#include "launcher/config_store.h"
#include "launcher/error_reporting.h"
#include "launcher/error_text.h"
#include "launcher/launcher_core.h"

#include "clientlink/client_link.h"
#include "clientlink/file_move_tracker.h"

#include "windows/confirm_quit_dialog.h"
#include "windows/dialog_log.h"
#include "windows/launcher_splash.h"
#include "windows/moving_files_dialog.h"
#include "windows/options_dialog.h"
#include "windows/splash.h"
#include "windows/update_dialog.h"

bool LauncherWindows::SplashExists() { return ::SplashExists(); }

void LauncherWindows::SetStatusText(const String& text) { SetSplashText(text); }

void LauncherWindows::SetStatusTextFromKey(const String& key) { SetSplashTextFromKey(key); }

void LauncherWindows::SetProgress(int32_t value, int32_t total) { SetSplashProgress(value, total); }

void LauncherWindows::ShowErrorBox(const String& text) {
  assert(IsMainThread());
  wxMessageDialog box(SplashWindow(), Utf8ToWx(text), Utf8ToWx(BuiltinText(BuiltinTextId::Error)),
                      wxOK | wxICON_ERROR | wxCENTRE);
  box.ShowModal();
}

void LauncherWindows::ShowMessageBox(const String& text, const String& caption) {
  assert(IsMainThread());
  wxMessageBox(Utf8ToWx(text), Utf8ToWx(caption), wxOK | wxICON_INFORMATION, nullptr);
}

void LauncherWindows::AskUpdate(UpdateAnswer& answer) {
  // The worker waits for the answer, so `answer` outlives the queued call.
  PostToUiThread([&answer] { ShowUpdateDialog(answer); });
}

bool LauncherWindows::ClientCloseRequested() {
  ClientLink* link = TheClientLink();
  return link && link->CloseRequested();
}

void LauncherWindows::ClientStarted(pid_t pid) {
  if (ClientLink* link = TheClientLink()) link->monitor->StartWaitThread(pid);
}

bool LauncherWindows::ClientLinkReady(String* failedPath, int* error) {
  ClientLink* link = TheClientLink();
  return !link || link->LinkReady(failedPath, error);
}

bool LauncherWindows::ClientWindowShown() {
  // HideSplash also tells the client, so this is taken even when the splash
  // is gone by the time the call runs.
  return PostToUiThread(&HideSplash);
}

bool LauncherWindows::CloseSplash() {
  ::CloseSplash();
  return true;
}

bool LauncherWindows::ShowOptions() {
  assert(IsMainThread());
  // Refusals are the dialog's own (with their boxes): the request is taken.
  ShowOptionsDialog();
  return true;
}

bool LauncherWindows::ConfirmQuitOpen() {
  assert(IsMainThread());
  return ConfirmQuitDialogOpen();
}

bool LauncherWindows::ShowConfirmQuit() {
  assert(IsMainThread());
  ShowConfirmQuitDialog();
  return true;
}

namespace {

const ConfigStore* Config() {
  LauncherCore* core = TheLauncherCore();
  return core ? &core->worker.Config() : nullptr;
}

FileMoveTracker* Tracker() {
  ClientLink* link = TheClientLink();
  return link ? link->fileMoveTracker.get() : nullptr;
}

// Error boxes are modal and run queued reports in their own loop: they are
// queued behind the report that raised them, so the counters, the list and
// the dialog are always up to date before one opens, and nothing held here
// lives across it. None opens once a quit is on its way: it would hold the
// quit until the user answers it (the failed move stays pending for the exit).
void QueueErrorBox(String text) {
  PostToUiThread([text = std::move(text)] {
    if (!QuitPending()) ShowError(text);
  });
}

}  // namespace

void LauncherWindows::MoveBegin() {
  assert(IsMainThread());
  if (FileMoveTracker* tracker = Tracker()) tracker->Begin();
}

void LauncherWindows::FileMoveStarted(const String& source, const String& destination) {
  assert(IsMainThread());
  FileMoveTracker* tracker = Tracker();
  if (tracker && tracker->Started(source, destination)) ShowMovingFilesDialog();
}

void LauncherWindows::FileMoveFinished(uint16_t result, const String& source, const String& destination) {
  assert(IsMainThread());
  FileMoveTracker* tracker = Tracker();
  if (tracker == nullptr || !tracker->Finished(result, source, destination)) return;
  ShowMovingFilesDialog();
  if (result != 0) QueueErrorBox(FileMoveFailedText(Config(), source, result));
}

void LauncherWindows::AllMovesQueued() {
  assert(IsMainThread());
  FileMoveTracker* tracker = Tracker();
  if (tracker && tracker->AllQueued()) ShowMovingFilesDialog();
}

void LauncherWindows::MoveError(uint8_t kind, uint16_t errorNumber, const String& source, const String& destination,
                                const String& text) {
  assert(IsMainThread());
  QueueErrorBox(MoveErrorText(Config(), kind, errorNumber, source, destination, text));
}

bool LauncherWindows::FileMovesIncomplete() {
  assert(IsMainThread());
  const FileMoveTracker* tracker = Tracker();
  return tracker && tracker->Incomplete();
}

bool LauncherWindows::EndModalBoxesThen(void (*then)()) {
  assert(IsMainThread());
  if (OpenModalDialogs() == 0) return false;
  CancelModalDialogsThen(then);
  return true;
}

void LauncherWindows::DestroyLauncherWindows() {
  assert(IsMainThread());
  // Dialogs first: they are children of the splash.
  DestroyMovingFilesDialog();
  DestroyUpdateDialog();
  DestroyOptionsDialog();
  DestroyConfirmQuitDialog();
  DestroySplash();
}
