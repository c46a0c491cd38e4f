#pragma once
// MovingFilesDialog: the small borderless window over the game that shows how
// many of the client's folder moves are done. The user cannot close it; it
// goes when every announced move has a result or the launcher quits. A
// connected client is told with LauncherWindowGone 0 when it goes.
//
// Thread rule: UI thread only.
#include <wx/dialog.h>

class ClientLink;
class LauncherCore;
class wxCloseEvent;
class wxGauge;

class MovingFilesDialog : public wxDialog {
 public:
  MovingFilesDialog(wxWindow* parent, LauncherCore& core, ClientLink& link);
  ~MovingFilesDialog() override;

  // The gauge from the link's tracker.
  void UpdateGauge();

 private:
  void OnClose(wxCloseEvent& event);

  ClientLink& link_;  // outlives the dialog; owns the tracker
  wxGauge* gauge_ = nullptr;

  wxDECLARE_EVENT_TABLE();
};

// The open dialog, null when none. Set by ShowMovingFilesDialog, cleared by
// the dialog's destructor.
extern MovingFilesDialog* CurrentMovingFilesDialog;

// After each report to the link's tracker: closes the dialog when the batch
// is over, otherwise updates it or (the first time) builds and shows it.
void ShowMovingFilesDialog();
// Destroys the open dialog, if any.
void DestroyMovingFilesDialog();
