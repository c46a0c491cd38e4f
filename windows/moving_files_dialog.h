#pragma once
// MovingFilesDialog: the small borderless window over the game that shows how
// many of the client's folder moves are done. The user cannot close it; it
// hides when every announced move has a result, and goes when the launcher
// quits. One dialog serves every batch: a batch that ends hides it once the
// calls queued by then have run, unless another batch has begun meanwhile,
// so batches that follow each other keep it up and none of them costs a
// window of its own. A connected client is told with LauncherWindowGone 0
// when it hides, and when it goes while up.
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
  // Shows it, centred on the client's window, unless it is up.
  void Reveal();
  // The batch is over: hides it once the calls queued by now have run,
  // unless a batch with a started move is running again by then.
  void HideSoon();
  // Whether it is shown (the toolkit's IsShown can turn true again after a
  // Hide: a map event that was still queued marks the window shown).
  bool Up() const { return up_; }

 private:
  void HideIfBatchOver();
  void OnClose(wxCloseEvent& event);

  ClientLink& link_;  // outlives the dialog; owns the tracker
  wxGauge* gauge_ = nullptr;
  bool up_ = false;
  bool hideQueued_ = false;

  wxDECLARE_EVENT_TABLE();
};

// The dialog, up or hidden, null when none. Set by ShowMovingFilesDialog,
// cleared by the dialog's destructor.
extern MovingFilesDialog* CurrentMovingFilesDialog;

// After each report to the link's tracker: hides the dialog soon (HideSoon)
// when the batch is over, otherwise updates its gauge and shows it, building
// it the first time. Once the launcher is on its way out (QuitPending) the
// tracker's batch is still closed, but no window is touched: they go with
// the quit.
void ShowMovingFilesDialog();
// Destroys the dialog, if any.
void DestroyMovingFilesDialog();
