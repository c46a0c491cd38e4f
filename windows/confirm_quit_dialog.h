#pragma once
// ConfirmQuitDialog: the question asked before quitting while the player is
// logged into the game. Yes asks the client to close; No, Return (No is the
// default), Escape and the close box leave everything running. Its check box
// switches the question off (preference "confirm_quit" 0) at once. The
// client is told with LauncherWindowGone 0 when the dialog goes (once from
// the answer, once more when the toolkit hides it).
//
// Thread rule: UI thread only.
#include <wx/dialog.h>

class ClientLink;
class LauncherConnection;
class LauncherCore;
class wxCheckBox;
class wxCloseEvent;
class wxCommandEvent;
class wxShowEvent;

class ConfirmQuitDialog : public wxDialog {
 public:
  // Built hidden, parented to the splash, fitted and centred on the client.
  ConfirmQuitDialog(wxWindow* parent, LauncherCore& core, ClientLink* link);
  ~ConfirmQuitDialog() override;

 private:
  void OnShow(wxShowEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnButton(wxCommandEvent& event);
  void OnNeverAsk(wxCommandEvent& event);

  // The connection, when the client link and its connection exist.
  LauncherConnection* Connection() const;

  LauncherCore& core_;      // outlives the dialog
  ClientLink* const link_;  // borrowed; null in tools

  wxDECLARE_EVENT_TABLE();
};

// The open dialog, null when none. Set by ShowConfirmQuitDialog, cleared by
// the dialog's destructor.
extern ConfirmQuitDialog* CurrentConfirmQuitDialog;

// Builds and shows (not modal) the dialog unless one is open.
void ShowConfirmQuitDialog();
bool ConfirmQuitDialogOpen();
// Destroys the open dialog, if any (the launcher quits).
void DestroyConfirmQuitDialog();
