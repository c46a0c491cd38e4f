#pragma once
// MovingFilesDialog: the small borderless window over the game that shows how
// many of the client's folder moves are done. The user cannot close it; it
// goes when every announced move has a result or the launcher quits. A
// connected client is told with LauncherWindowGone 0 when it goes.
//
// Thread rule: UI thread only.
#include <wx/dialog.h>

class FileMoveTracker;
class LauncherApp;
class wxCloseEvent;
class wxGauge;

class MovingFilesDialog : public wxDialog {
 public:
  MovingFilesDialog(wxWindow* parent, LauncherApp* app);
  ~MovingFilesDialog() override;

  // The gauge from the application's tracker.
  void UpdateGauge();

 private:
  void OnClose(wxCloseEvent& event);

  LauncherApp* const app_;  // borrowed; outlives the dialog and owns the tracker
  wxGauge* gauge_ = nullptr;

  wxDECLARE_EVENT_TABLE();
};

// The open dialog, null when none. Set by ShowMovingFilesDialog, cleared by
// the dialog's destructor.
extern MovingFilesDialog* CurrentMovingFilesDialog;

// After each report of the application's tracker: closes the dialog when the
// batch is over, otherwise updates it or (the first time) builds and shows it.
void ShowMovingFilesDialog(LauncherApp* app);
// Destroys the open dialog, if any.
void DestroyMovingFilesDialog();
