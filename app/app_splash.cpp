/*
 * Forwards the application's splash hooks to the windows layer. The window and close hooks read
 * the atomic CurrentSplash directly, and teardown destroys the dialogs before the splash itself.
 */
#include "app/app_splash.h"

#include "app/update_question.h"
#include "windows/confirm_quit_dialog.h"
#include "windows/launcher_splash.h"
#include "windows/options_dialog.h"
#include "windows/splash.h"

void AppCreateSplash() { CreateSplash(); }

bool AppSplashExists() { return SplashExists(); }

wxWindow* AppSplashWindow() { return CurrentSplash.load(); }

void AppCloseSplash() {
  // A single load; when no splash exists, the call does nothing.
  if (LauncherSplash* s = CurrentSplash.load()) s->Close();
}

void AppSetSplashText(const String& text) { SetSplashText(text); }
void AppSetSplashTextFromKey(const String& key) { SetSplashTextFromKey(key); }
void AppSetSplashProgress(int32_t value, int32_t total) { SetSplashProgress(value, total); }

void AppDestroyWindows() {
  // Dialogs first: they are children of the splash.
  DestroyUpdateQuestion();
  DestroyOptionsDialog();
  DestroyConfirmQuitDialog();
  DestroySplash();
}
