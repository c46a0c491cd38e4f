#include "windows/launcher_windows.h"

#include <cassert>

#include <wx/msgdlg.h>

#include "clientlink/client_link.h"
#include "foundation/thread.h"
#include "foundation/ui_call.h"
#include "launcher/builtin_texts.h"
#include "launcher/error_text.h"
#include "windows/confirm_quit_dialog.h"
#include "windows/launcher_splash.h"
#include "windows/options_dialog.h"
#include "windows/splash.h"
#include "windows/update_question.h"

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
  PostToUiThread([&answer] { ShowUpdateQuestion(answer); });
}

bool LauncherWindows::ClientCloseRequested() {
  ClientLink* link = TheClientLink();
  return link && link->CloseRequested();
}

void LauncherWindows::ClientStarted(pid_t pid) {
  if (ClientLink* link = TheClientLink()) link->monitor->StartWaitThread(pid);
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

void LauncherWindows::DestroyLauncherWindows() {
  assert(IsMainThread());
  // Dialogs first: they are children of the splash.
  DestroyUpdateQuestion();
  DestroyOptionsDialog();
  DestroyConfirmQuitDialog();
  DestroySplash();
}
