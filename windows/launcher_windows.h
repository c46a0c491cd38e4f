#pragma once
// LauncherWindows: the launcher's windows as the lower layers reach them
// (LauncherUi, launcher/launcher_ui.h): the splash's status and progress, the
// error and message boxes, the update question, hiding, closing and
// destroying the windows; and the client start handed to the supervision.
// The application builds one and installs it before it starts any thread of
// its own; the dialogs of this layer plug in here.
//
// Thread rule: each call as LauncherUi states it. The "any thread" calls
// that touch a window hop to the UI thread and drop themselves when the
// window is gone by then; the "UI thread" calls assert it in debug builds.
#include "launcher/launcher_ui.h"

class LauncherWindows : public LauncherUi {
 public:
  bool SplashExists() override;
  void SetStatusText(const String& text) override;
  void SetStatusTextFromKey(const String& key) override;
  void SetProgress(int32_t value, int32_t total) override;

  void ShowErrorBox(const String& text) override;
  void ShowMessageBox(const String& text, const String& caption) override;

  void AskUpdate(UpdateAnswer& answer) override;

  bool ClientCloseRequested() override;
  void ClientStarted(pid_t pid) override;
  bool ClientLinkReady(String* failedPath, int* error) override;

  bool ClientWindowShown() override;
  bool CloseSplash() override;
  bool ShowOptions() override;
  bool ConfirmQuitOpen() override;
  bool ShowConfirmQuit() override;

  void MoveBegin() override;
  void FileMoveStarted(const String& source, const String& destination) override;
  void FileMoveFinished(uint16_t result, const String& source, const String& destination) override;
  void AllMovesQueued() override;
  void MoveError(uint8_t kind, uint16_t errorNumber, const String& source, const String& destination,
                 const String& text) override;
  bool FileMovesIncomplete() override;

  bool EndModalBoxesThen(void (*then)()) override;
  void DestroyLauncherWindows() override;
};
