/*
 * Builds the non-modal quit question with a text, Yes and No buttons and a "never ask" check box,
 * and keeps the one open dialog in CurrentConfirmQuitDialog. ShowConfirmQuitDialog sets that
 * pointer; the destructor or DestroyConfirmQuitDialog clears it. An answer destroys the dialog,
 * sends client flag 0 over the connection and, for Yes only, asks the client to quit. Hiding the
 * dialog sends flag 0 as well. The check box writes the "confirm_quit" preference as soon as it
 * changes.
 */
#include "windows/confirm_quit_dialog.h"

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "foundation/language.h"

#include "launcher/builtin_texts.h"
#include "launcher/config_store.h"
#include "launcher/error_text.h"
#include "launcher/launcher_core.h"

#include "clientlink/client_link.h"
#include "clientlink/launcher_connection.h"

#include "windows/dialog_log.h"
#include "windows/dialog_placement.h"
#include "windows/launcher_splash.h"
#include "windows/splash.h"

ConfirmQuitDialog* CurrentConfirmQuitDialog = nullptr;

namespace {

// Binds the check box to OnNeverAsk in the event table below.
constexpr int kNeverAskId = 5114;
// Caption, system menu and close box; above the splash and the game.
constexpr long kStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxSTAY_ON_TOP | wxFRAME_FLOAT_ON_PARENT;

wxString Builtin(LauncherCore& core, BuiltinTextId id) {
  // Before a language is loaded the pointer is null, and the text is looked up with language id 0.
  const LanguageInfo* language = core.language.load();
  return Utf8ToWx(GetBuiltinText(id, language ? language->id : 0));
}

}  // namespace

wxBEGIN_EVENT_TABLE(ConfirmQuitDialog, wxDialog) EVT_SHOW(ConfirmQuitDialog::OnShow)
    EVT_CLOSE(ConfirmQuitDialog::OnClose) EVT_BUTTON(wxID_YES, ConfirmQuitDialog::OnButton)
        EVT_BUTTON(wxID_NO, ConfirmQuitDialog::OnButton) EVT_CHECKBOX(kNeverAskId, ConfirmQuitDialog::OnNeverAsk)
            wxEND_EVENT_TABLE()

                ConfirmQuitDialog::ConfirmQuitDialog(wxWindow* parent, LauncherCore& core, ClientLink* link)
    : wxDialog(parent, wxID_ANY, GetLocalisedText(&core.worker.Config(), "message"), wxDefaultPosition, wxDefaultSize,
               kStyle, "dialog"),
      core_(core),
      link_(link) {
  const ConfigStore* store = &core.worker.Config();
  auto* grid = new wxFlexGridSizer(1, 0, 0);
  grid->AddGrowableRow(0);
  grid->AddGrowableCol(0);

  auto* text = new wxStaticText(this, wxID_ANY, GetLocalisedText(store, "kvr_confirm_quit"), wxDefaultPosition,
                                wxDefaultSize, wxALIGN_CENTRE_HORIZONTAL);
  grid->Add(text, 1, wxALL | wxEXPAND, 8);

  // wxNO_DEFAULT makes No the default, so Return answers No; the buttons are found by id
  // afterwards to put the built-in labels on them.
  wxStdDialogButtonSizer* buttons = CreateStdDialogButtonSizer(wxYES | wxNO | wxNO_DEFAULT);
  if (wxWindow* yes = FindWindow(wxID_YES)) yes->SetLabel(Builtin(core, BuiltinTextId::Yes));
  if (wxWindow* no = FindWindow(wxID_NO)) no->SetLabel(Builtin(core, BuiltinTextId::No));
  grid->Add(buttons, 1, wxALL | wxALIGN_RIGHT, 3);

  auto* checkGrid = new wxFlexGridSizer(2, 0, 0);
  auto* check = new wxCheckBox(this, kNeverAskId, GetLocalisedText(store, "kvr_never_ask"), wxDefaultPosition,
                               wxDefaultSize, 0, wxDefaultValidator, "check");
  checkGrid->Add(check, 1, wxALIGN_BOTTOM, 8);
  grid->Add(checkGrid, 1, wxALL | wxEXPAND, 8);

  SetAffirmativeId(wxID_YES);
  SetEscapeId(wxID_NO);
  SetSizerAndFit(grid);
  // Runs after SetSizerAndFit, so the fitted size is the one that gets centred.
  CentreOnClient(link, this);
}

ConfirmQuitDialog::~ConfirmQuitDialog() {
  // Clears only its own entry, so an older dialog destroyed late cannot clear a newer one's
  // pointer.
  if (CurrentConfirmQuitDialog == this) CurrentConfirmQuitDialog = nullptr;
}

void ConfirmQuitDialog::OnShow(wxShowEvent& event) {
  if (event.IsShown()) {
    Raise();
  } else if (Connection()) {
    SendClientFlag(Connection(), 0);
  }
}

void ConfirmQuitDialog::OnClose(wxCloseEvent& event) {
  SetReturnCode(wxID_NO);
  event.Skip();  // the toolkit's closing clicks the escape button, No
}

void ConfirmQuitDialog::OnButton(wxCommandEvent& event) {
  // One answer only: a second click may arrive before the deferred delete.
  if (wxTheApp->IsScheduledForDestruction(this)) return;
  const int answer = event.GetId();
  SetReturnCode(answer);
  Destroy();
  // Destroy only schedules the delete, so link_ is still readable here.
  LauncherConnection* connection = Connection();
  if (connection == nullptr) return;
  SendClientFlag(connection, 0);
  if (answer == wxID_YES) RequestClientQuit(connection);
}

void ConfirmQuitDialog::OnNeverAsk(wxCommandEvent& event) {
  // Checked stores 0 (never ask) and unchecked stores 1, without waiting for an answer.
  core_.preferences.SetUInt("confirm_quit", event.IsChecked() ? 0 : 1);
}

LauncherConnection* ConfirmQuitDialog::Connection() const { return link_ ? link_->connection.get() : nullptr; }

void ShowConfirmQuitDialog() {
  LauncherCore* core = TheLauncherCore();
  // A second request while a dialog is open does nothing, and nothing is shown without a core.
  if (CurrentConfirmQuitDialog != nullptr || core == nullptr) return;
  auto* dialog = new ConfirmQuitDialog(CurrentSplash.load(), *core, TheClientLink());
  CurrentConfirmQuitDialog = dialog;
  LogDialog(String(dialog->GetTitle().utf8_str()), DescribeControls(dialog));
  dialog->Show();
}

bool ConfirmQuitDialogOpen() { return CurrentConfirmQuitDialog != nullptr; }

void DestroyConfirmQuitDialog() {
  if (ConfirmQuitDialog* dialog = CurrentConfirmQuitDialog) {
    // Cleared before Destroy, so the destructor finds no match and leaves the pointer alone.
    CurrentConfirmQuitDialog = nullptr;
    dialog->Destroy();
  }
}
