#pragma once
// UiHooks: the calls through which launcher/ code reaches the windows above
// it (the splash and the dialogs in windows/; the client supervision has its
// own hooks in launcher/client_launch.h). app/ fills them in at start
// (InstallUiHooks); until then, and in tests that install nothing, every hook is a harmless no-op: the splash
// "exists" = false, texts and progress go nowhere, the update question is
// never shown.
//
// Thread rule: InstallUiHooks runs on the UI thread before any thread of the
// launcher's own starts (or in a test's set-up); afterwards the table is only
// read, from any thread. Each hook states from which threads it may be called
// and is itself responsible for hopping to the UI thread where it must.
#include <cstdint>

#include "foundation/string.h"

class DownloadWorker;
class wxWindow;
struct UpdateAnswer;

struct UiHooks {
  // Whether the splash window still exists. Any thread. The "Download" thread
  // ends its loop when this turns false.
  bool (*splashExists)() = nullptr;
  // Status line of the splash: a ready text (UTF-8) or a message key of the
  // configuration. Any thread; repaint only when the text changed.
  void (*setSplashText)(const String& text) = nullptr;
  void (*setSplashTextFromKey)(const String& key) = nullptr;
  // Progress value of total. Any thread; nothing happens without a splash or
  // when both are unchanged.
  void (*setSplashProgress)(int32_t value, int32_t total) = nullptr;
  // Asks the UI thread to show the update dialog for the worker; the dialog
  // stores its answer in *answer under the worker's mutex and signals. Any
  // thread (hops to the UI thread). Must not block.
  void (*showUpdateDialog)(DownloadWorker* worker, UpdateAnswer* answer) = nullptr;
  // The splash window as a parent for message boxes, or null. UI thread.
  wxWindow* (*splashWindow)() = nullptr;
  // Destroys the launcher's own windows still open (splash, moving-files,
  // options, update). UI thread only; used by QuitLauncher.
  void (*destroyLauncherWindows)() = nullptr;
};

// Replaces the whole table; null entries fall back to the no-op defaults.
void InstallUiHooks(const UiHooks& hooks);
// The installed table: every entry is non-null.
const UiHooks& GetUiHooks();
