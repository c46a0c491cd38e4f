#include "windows/moving_files_dialog.h"

#include <cassert>

#include <wx/gauge.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "foundation/thread.h"
#include "foundation/ui_call.h"

#include "launcher/config_store.h"
#include "launcher/error_reporting.h"
#include "launcher/launcher_core.h"

#include "clientlink/client_link.h"
#include "clientlink/file_move_tracker.h"
#include "clientlink/launcher_connection.h"

#include "windows/dialog_log.h"
#include "windows/dialog_placement.h"
#include "windows/launcher_splash.h"
#include "windows/splash.h"

MovingFilesDialog* CurrentMovingFilesDialog = nullptr;

namespace {
// A simple border, above the game and its parent, no task-bar entry; no
// caption and so no close box.
constexpr long kStyle = wxSIMPLE_BORDER | wxSTAY_ON_TOP | wxFRAME_FLOAT_ON_PARENT | wxFRAME_NO_TASKBAR;
}  // namespace

wxBEGIN_EVENT_TABLE(MovingFilesDialog, wxDialog) EVT_CLOSE(MovingFilesDialog::OnClose) wxEND_EVENT_TABLE()

    MovingFilesDialog::MovingFilesDialog(wxWindow* parent, LauncherCore& core, ClientLink& link)
    : wxDialog(parent, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, kStyle, "dialog"), link_(link) {
  auto* grid = new wxFlexGridSizer(1, 5, 5);
  auto* text = new wxStaticText(this, wxID_ANY, GetLocalisedText(&core.worker.Config(), "kvr_moving_files"),
                                wxDefaultPosition, wxDefaultSize, 0, "staticText");
  grid->Add(text, 1, wxALL | wxEXPAND | wxALIGN_CENTRE_HORIZONTAL, 5);
  gauge_ = new wxGauge(this, wxID_ANY, 1, wxDefaultPosition, wxSize(341, -1), wxGA_HORIZONTAL | wxGA_PROGRESS,
                       wxDefaultValidator, "gauge");
  grid->Add(gauge_, 1, wxALL | wxEXPAND, 5);
  SetSizerAndFit(grid);
  CentreOnClient(&link, this);
}

MovingFilesDialog::~MovingFilesDialog() {
  if (CurrentMovingFilesDialog == this) CurrentMovingFilesDialog = nullptr;
  // A hidden one has told the client already.
  if (up_ && link_.connection) SendClientFlag(link_.connection.get(), 0);
}

void MovingFilesDialog::UpdateGauge() {
  assert(IsMainThread());
  const FileMoveTracker* tracker = link_.fileMoveTracker.get();
  if (tracker == nullptr) return;
  // Range first: a value above the old range would be refused.
  gauge_->SetRange(tracker->GaugeRange());
  gauge_->SetValue(tracker->GaugeValue());
}

void MovingFilesDialog::Reveal() {
  assert(IsMainThread());
  if (up_) return;
  if (IsShown()) Hide();  // marked shown by a late map event: put the toolkit's flag right first
  up_ = true;
  CentreOnClient(&link_, this);  // the client's window may have moved since the last batch
  LogDialog(String(GetTitle().utf8_str()), DescribeControls(this));
  Show();
}

void MovingFilesDialog::HideSoon() {
  assert(IsMainThread());
  if (!up_ || hideQueued_) return;
  hideQueued_ = true;
  // Queued on the dialog itself: dropped when it is destroyed first.
  PostToWindow(this, &MovingFilesDialog::HideIfBatchOver);
}

void MovingFilesDialog::HideIfBatchOver() {
  hideQueued_ = false;
  const FileMoveTracker* tracker = link_.fileMoveTracker.get();
  if (!up_ || QuitPending()) return;
  if (tracker != nullptr && tracker->HasOpenBatch()) return;  // the next batch has begun
  up_ = false;
  Hide();
  if (link_.connection) SendClientFlag(link_.connection.get(), 0);
}

void MovingFilesDialog::OnClose(wxCloseEvent& event) {
  // Only the launcher closes it; a close that cannot be refused is ignored.
  if (event.CanVeto()) event.Veto();
}

void ShowMovingFilesDialog() {
  assert(IsMainThread());
  ClientLink* link = TheClientLink();
  LauncherCore* core = TheLauncherCore();
  FileMoveTracker* tracker = link ? link->fileMoveTracker.get() : nullptr;
  if (tracker == nullptr || core == nullptr) return;
  const FileMoveTracker::DialogStep step = tracker->NextDialogStep();
  // Reports queued behind a quit would otherwise keep it waiting.
  if (QuitPending()) return;
  MovingFilesDialog* dialog = CurrentMovingFilesDialog;
  if (step == FileMoveTracker::DialogStep::Close) {
    if (dialog != nullptr && dialog->Up()) {
      dialog->UpdateGauge();  // full, while it waits to hide or the next batch
      dialog->HideSoon();
    }
    return;
  }
  if (dialog == nullptr) {
    dialog = new MovingFilesDialog(CurrentSplash.load(), *core, *link);
    CurrentMovingFilesDialog = dialog;
  }
  dialog->UpdateGauge();
  dialog->Reveal();
}

void DestroyMovingFilesDialog() {
  if (MovingFilesDialog* dialog = CurrentMovingFilesDialog) {
    CurrentMovingFilesDialog = nullptr;
    dialog->Destroy();
  }
}
