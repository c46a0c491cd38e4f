#pragma once
// ClientUiHooks: calls from the client link up into the windows and dialogs
// of the launcher (layers above this one). app/ installs them at start with
// InstallClientUiHooks; a hook left empty falls back to what the comment on
// it says.
//
// The splash's progress and QuitLauncher are reached through the launcher's
// own hooks (launcher/ui_hooks.h, launcher/error_reporting.h).
//
// Thread rule: installed on the UI thread before the pipe threads start and
// not changed afterwards. Every hook is called on the UI thread (the client
// link hands over to it first).
#include <cstdint>
#include <functional>

#include "foundation/string.h"

struct ClientUiHooks {
  // The client's window is shown: hide the splash (which tells the client
  // with LauncherWindowGone 1 through SendClientFlag). Empty: the link sends
  // LauncherWindowGone 1 itself.
  std::function<void()> hideSplash;
  // Closes the splash window the toolkit's non-forced way (the event loop ends
  // with its last window). Empty: QuitLauncher (launcher/error_reporting.h).
  std::function<void()> closeSplash;
  // The client asked for the options dialog. Empty: the dialog cannot open,
  // and the client is told at once that the launcher dialog is gone
  // (LauncherWindowGone 0).
  std::function<void()> showOptions;
  // Confirm-quit dialog: whether one is open, and opening one (its "Yes"
  // calls RequestClientQuit). Empty showConfirmQuit: no confirmation, the
  // client is asked to close directly.
  std::function<bool()> confirmQuitOpen;
  std::function<void()> showConfirmQuit;
  // Folder moves reported by the client. Empty: ignored.
  std::function<void()> moveBegin;
  std::function<void(const String& source, const String& destination)> fileMoveStarted;
  std::function<void(uint16_t result, const String& source, const String& destination)>
      fileMoveFinished;
  std::function<void()> allMovesQueued;
  // kind 1: errorNumber, source, destination; kind 0: text; other kinds: none.
  std::function<void(uint8_t kind, uint16_t errorNumber, const String& source,
                     const String& destination, const String& text)>
      moveError;
  // True while a batch of folder moves is not finished (quits are refused
  // then). Empty: false.
  std::function<bool()> fileMovesIncomplete;
};

void InstallClientUiHooks(const ClientUiHooks& hooks);
const ClientUiHooks& GetClientUiHooks();
