/*
 * Runs the launcher's Options window: the constructor fills the controls from the stored
 * preferences, and each folder picked is checked at once for creatability and, on another volume,
 * for room for the client's data. OK stores the language and quit choice first, then checks each
 * changed folder again before storing both folder keys, and tells the client to move its data only
 * when the move box is ticked. Every path that closes the window ends in Destroy, and the
 * destructor clears CurrentOptionsDialog only while it still points at this window.
 */
#include "windows/options_dialog.h"

#include <cstdlib>

#include <wx/app.h>
#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/filepicker.h>
#include <wx/sizer.h>
#include <wx/stattext.h>
#include <wx/weakref.h>

#include "foundation/errno_text.h"
#include "foundation/file_system.h"
#include "foundation/language.h"

#include "launcher/builtin_texts.h"
#include "launcher/config_store.h"
#include "launcher/error_reporting.h"
#include "launcher/error_text.h"
#include "launcher/folders.h"
#include "launcher/instance_lock.h"
#include "launcher/launcher_core.h"
#include "launcher/launcher_ui.h"

#include "clientlink/client_link.h"
#include "clientlink/launcher_connection.h"

#include "windows/dialog_log.h"
#include "windows/dialog_placement.h"
#include "windows/launcher_splash.h"
#include "windows/splash.h"

OptionsDialog* CurrentOptionsDialog = nullptr;

namespace {

// Control ids; both pickers share OnDirChanged, which tells them apart by these ids.
enum : int {
  kLanguageId = 1001,
  kCachePickerId = 1005,
  kUserPickerId = 1006,
  kDefaultsId = 1007,
  kMoveDataId = 1008,
  kConfirmQuitId = 1010,
};
constexpr int kMaxLanguageItems = 7;  // "lang0" to "lang6"
// No resize border: the dialog keeps the size its sizers fit it to, above the game and its parent.
constexpr long kStyle = wxCAPTION | wxSYSTEM_MENU | wxCLOSE_BOX | wxSTAY_ON_TOP | wxFRAME_FLOAT_ON_PARENT;
constexpr long kPickerStyle = wxDIRP_USE_TEXTCTRL | wxDIRP_SMALL;
constexpr int kPickerWidth = 341;

// A language is not always loaded yet; id 0 is passed in that case.
wxString Builtin(LauncherCore& core, BuiltinTextId id) {
  const LanguageInfo* language = core.language.load();
  return Utf8ToWx(GetBuiltinText(id, language ? language->id : 0));
}

// The stored folder preference; the default folder is stored first when none is.
String StoredFolder(Preferences& preferences, const char* key, const FixedPath& (*fallback)()) {
  if (auto value = preferences.Get(key)) return *value;
  // Run before fallback() is read, so the default folder it returns has been set up.
  InitFolders();
  preferences.Set(key, fallback().View());
  // Reads back what was stored; when the store still has nothing under key, the default itself is
  // returned.
  return preferences.Get(key).value_or(String(fallback().View()));
}

// Adapters with the signature StoredFolder's fallback parameter expects.
const FixedPath& CacheDefault() { return CacheFolder; }
const FixedPath& UserDefault() { return UserFolder; }

String PickerPath(wxDirPickerCtrl* picker) { return String(picker->GetPath().utf8_str()); }

}  // namespace

// Only these events are routed; the language box and check boxes are read when OK is pressed, not
// as they change.
wxBEGIN_EVENT_TABLE(OptionsDialog, wxDialog) EVT_BUTTON(kDefaultsId, OptionsDialog::OnDefaults)
    EVT_BUTTON(wxID_OK, OptionsDialog::OnOK) EVT_BUTTON(wxID_CANCEL, OptionsDialog::OnCancel)
        EVT_CLOSE(OptionsDialog::OnClose) EVT_DIRPICKER_CHANGED(kCachePickerId, OptionsDialog::OnDirChanged)
            EVT_DIRPICKER_CHANGED(kUserPickerId, OptionsDialog::OnDirChanged) wxEND_EVENT_TABLE()

                OptionsDialog::OptionsDialog(wxWindow* parent, const wxString& title, LauncherCore& core,
                                             ClientLink* link)
    : wxDialog(parent, wxID_ANY, title, wxDefaultPosition, wxDefaultSize, kStyle, "dialog"), core_(core), link_(link) {
  const ConfigStore* store = &core.worker.Config();
  Preferences& preferences = core.preferences;

  auto* top = new wxBoxSizer(wxVERTICAL);
  // Two columns: a label, then its control.
  auto* grid = new wxFlexGridSizer(2, 0, 0);
  top->Add(grid, 0, 0, 0);

  // Fresh sizes for the room checks.
  SendQueryDataSizes(Connection());

  // Kept as the folders in use: RoomCheck skips the free-space test for a folder on the same
  // volume as these.
  initialCacheFolder = StoredFolder(preferences, "cache_folder", &CacheDefault);
  initialUserFolder = StoredFolder(preferences, "user_folder", &UserDefault);

  const long labelFlags = wxALIGN_CENTER_VERTICAL | wxALIGN_RIGHT;
  grid->Add(new wxStaticText(this, wxID_ANY, GetLocalisedText(store, "language"), wxDefaultPosition, wxDefaultSize, 0,
                             "staticText"),
            1, labelFlags | wxALL, 5);
  // Read-only, so only the listed languages can be chosen and the selection index is the language
  // id.
  languageChoice = new wxComboBox(this, kLanguageId, wxEmptyString, wxDefaultPosition, wxDefaultSize, 0, nullptr,
                                  wxCB_READONLY, wxDefaultValidator, "comboBox");
  grid->Add(languageChoice, 1, wxALL, 5);

  grid->Add(new wxStaticText(this, wxID_ANY, Builtin(core, BuiltinTextId::CacheFolder)), 1, labelFlags | wxALL, 5);
  cachePicker = new wxDirPickerCtrl(this, kCachePickerId, wxEmptyString, wxEmptyString, wxDefaultPosition,
                                    wxSize(kPickerWidth, -1), kPickerStyle, wxDefaultValidator, "dirpicker");
  grid->Add(cachePicker, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxALL, 5);

  grid->Add(new wxStaticText(this, wxID_ANY, Builtin(core, BuiltinTextId::UserSettingsFolder)), 1,
            labelFlags | wxLEFT | wxRIGHT, 5);
  userPicker = new wxDirPickerCtrl(this, kUserPickerId, wxEmptyString, wxEmptyString, wxDefaultPosition,
                                   wxSize(kPickerWidth, -1), kPickerStyle, wxDefaultValidator, "dirpicker");
  grid->Add(userPicker, 1, wxEXPAND | wxALIGN_CENTER_VERTICAL | wxLEFT | wxRIGHT, 5);
  // Set once built: given at construction, the toolkit leaves the text of a
  // path of 33 bytes or more empty.
  cachePicker->SetPath(Utf8ToWx(initialCacheFolder.View()));
  userPicker->SetPath(Utf8ToWx(initialUserFolder.View()));

  // Starts empty; it shows the last failed check and is emptied when all checks pass.
  statusText = new wxStaticText(this, wxID_ANY, wxEmptyString, wxDefaultPosition, wxDefaultSize, wxALIGN_CENTRE);
  statusText->SetForegroundColour(wxColour(146, 0, 0, wxALPHA_OPAQUE));
  grid->Add(statusText, 1, wxALIGN_CENTRE | wxLEFT | wxRIGHT, 5);
  // The first spacer ends the status row; the second takes the label column, so the check boxes
  // sit under the controls.
  grid->Add(0, 0);
  grid->Add(0, 0);
  auto* checks = new wxFlexGridSizer(1, 0, 0);
  grid->Add(checks, 1, wxALL, 0);
  moveDataCheck = new wxCheckBox(this, kMoveDataId, Builtin(core, BuiltinTextId::MoveData), wxDefaultPosition,
                                 wxDefaultSize, 0, wxDefaultValidator, "check");
  checks->Add(moveDataCheck, 1, wxALL, 5);
  confirmQuitCheck = new wxCheckBox(this, kConfirmQuitId, Builtin(core, BuiltinTextId::AskBeforeQuitting),
                                    wxDefaultPosition, wxDefaultSize, 0, wxDefaultValidator, "check");
  checks->Add(confirmQuitCheck, 1, wxALL, 5);

  // Items up to the first missing "lang<n>"; item n is row n of the table.
  for (int n = 0; n < kMaxLanguageItems; ++n) {
    wxString item;
    if (!TryGetLocalisedText(store, item, wxString::Format("lang%d", n).utf8_str())) break;
    languageChoice->Append(item);
  }
  // Selects the stored language's row, so pressing OK without touching the box sets the same
  // language again.
  const int languageId = preferences.GetLanguage()->id;
  // An id past the items selects nothing; OK then keeps the stored language.
  if (languageId >= 0 && static_cast<unsigned>(languageId) < languageChoice->GetCount())
    languageChoice->SetSelection(languageId);

  // Moving the data is ticked each time the window opens, whatever was chosen last time.
  moveDataCheck->SetValue(true);
  bool askBeforeQuitting = true;
  // Parsed as hexadecimal: "0" turns asking off, "1" or "a" keep it on, and text that parses to
  // nothing gives 0 (off). No stored value means ask.
  if (auto value = preferences.Get("confirm_quit")) askBeforeQuitting = std::strtol(value->c_str(), nullptr, 16) != 0;
  confirmQuitCheck->SetValue(askBeforeQuitting);

  // The OK button is kept so SetStatus can turn it on and off.
  wxStdDialogButtonSizer* buttons = CreateStdDialogButtonSizer(wxOK | wxCANCEL);
  okButton = buttons->GetAffirmativeButton();  // keeps the toolkit's label
  if (wxButton* cancel = buttons->GetCancelButton()) cancel->SetLabel(Builtin(core, BuiltinTextId::Cancel));
  // Defaults sits in the same row as OK and Cancel.
  buttons->Add(new wxButton(this, kDefaultsId, Builtin(core, BuiltinTextId::Defaults), wxDefaultPosition, wxDefaultSize,
                            0, wxDefaultValidator, "button"),
               1, wxEXPAND, 5);
  top->Add(buttons, 1, wxALIGN_RIGHT | wxALL, 5);

  // The minimum size fits the contents; the window is then placed over the client's window.
  top->SetSizeHints(this);
  SetAutoLayout(true);
  SetSizerAndFit(top);
  CentreOnClient(link, this);
}

OptionsDialog::~OptionsDialog() {
  // A newer window may already be registered; only this window's own entry is cleared.
  if (CurrentOptionsDialog == this) CurrentOptionsDialog = nullptr;
  if (Connection()) SendClientFlag(Connection(), 0);
}

void OptionsDialog::SetStatus(const wxString& text, int okEnabled) {
  statusText->SetLabel(text);
  // -1 leaves OK as it is, so a room failure does not undo an earlier enable or disable.
  if (okEnabled >= 0) okButton->Enable(okEnabled != 0);
  // The log line records the text together with the OK state that results.
  LogDialog(String(GetTitle().utf8_str()),
            "status: " + String(text.utf8_str()) + (okButton->IsEnabled() ? " (OK on)" : " (OK off)"));
}

void OptionsDialog::ShowErrno(int errorNumber) {
  String text;
  // text is the buffer FormatErrno fills; its result becomes the status line.
  SetStatus(Utf8ToWx(FormatErrno(text, errorNumber)), 0);
}

bool OptionsDialog::RoomCheck(const FixedPath& folder, Picker picker) const {
  // The folder in use for this picker, as read when the window was built.
  const FixedPath& initial = picker == Picker::Cache ? initialCacheFolder : initialUserFolder;
  // Same volume as the folder in use: nothing further is needed, so it passes.
  if (GetVolumeId(initial) == GetVolumeId(folder)) return true;
  LauncherConnection* connection = Connection();
  // Without a connection no sizes are known, and the check passes.
  if (connection == nullptr) return true;
  const uint64_t needed =
      picker == Picker::Cache ? connection->clientCacheSize.load() : connection->clientUserDataSize.load();
  // For example, 5 GB of client cache against 3 GB free on the new volume fails.
  return needed <= GetFreeDiskSpace(folder.View());
}

void OptionsDialog::OnDirChanged(wxFileDirPickerEvent& event) {
  const String path(event.GetPath().utf8_str());
  // The room check below reads whatever sizes the connection holds at this moment.
  SendQueryDataSizes(Connection());
  const Picker picker = event.GetId() == kCachePickerId ? Picker::Cache : Picker::User;
  // A reference to this picker's slot, so ProbeFolder records the result for this picker alone and
  // the other picker's last result is kept.
  int& error = picker == Picker::Cache ? cacheError : userError;
  FixedPath probed;
  // Only a folder that probes fine is tested for room; a room failure returns before the errno
  // display, leaving OK as it is.
  if (ProbeFolder(path, &probed, &error) && !RoomCheck(probed, picker)) {
    SetStatus(GetLocalisedText(&core_.worker.Config(), "kvr_not_enough_space"), -1);
    return;
  }
  // The cache picker's error is shown first.
  if (cacheError != 0) {
    ShowErrno(cacheError);
  } else if (userError != 0) {
    ShowErrno(userError);
  } else {
    // Neither picker has an error: the status line empties and OK is turned on.
    SetStatus(wxEmptyString, 1);
  }
}

void OptionsDialog::OnOK(wxCommandEvent&) {
  // A failed preference save (its fatal error box) and the modal restart
  // notice run nested event loops, in which a quit may delete this window.
  wxWeakRef<OptionsDialog> self(this);
  // True once the window has been deleted (the weak reference is null) or its deletion is already
  // scheduled; checked after each call that may run a nested loop.
  auto gone = [&] { return !self || wxTheApp->IsScheduledForDestruction(this); };
  Preferences& preferences = core_.preferences;

  bool restart = false;
  const int selection = languageChoice->GetSelection();
  // Nothing selected leaves the language as stored. SetLanguage's result is the first reason for a
  // restart.
  if (selection != wxNOT_FOUND) restart = preferences.SetLanguage(GetLanguage(selection));
  if (gone()) return;
  preferences.SetUInt("confirm_quit", confirmQuitCheck->IsChecked() ? 1 : 0);
  if (gone()) return;

  // Read from the preferences now, not from the initial folders, and stored as the defaults when
  // missing.
  const String storedCache = StoredFolder(preferences, "cache_folder", &CacheDefault);
  if (gone()) return;
  const String storedUser = StoredFolder(preferences, "user_folder", &UserDefault);
  if (gone()) return;
  const bool move = moveDataCheck->IsChecked();

  const String chosenCache = PickerPath(cachePicker);
  const String chosenUser = PickerPath(userPicker);
  // References to the strings above, which outlive the loop.
  struct Choice {
    const String& chosen;
    const String& stored;
    Picker picker;
  };
  for (const Choice& c :
       {Choice{chosenCache, storedCache, Picker::Cache}, Choice{chosenUser, storedUser, Picker::User}}) {
    // An unchanged folder is neither checked nor a reason to restart.
    if (c.chosen == c.stored) continue;
    int error = 0;
    // On failure the language and quit choice are already stored, and neither folder key is
    // written.
    if (!EnsureFolderCreatable(c.chosen, &error)) {
      ShowErrno(error);
      return;
    }
    if (!RoomCheck(FixedPath(c.chosen), c.picker)) {
      SetStatus(GetLocalisedText(&core_.worker.Config(), "kvr_not_enough_space"), -1);
      return;
    }
    // A folder changed without moving the data takes effect only after a restart.
    if (!move) restart = true;
  }

  // Both keys are written when either folder differs; the client is told only when its data is to
  // move.
  if (chosenCache != storedCache || chosenUser != storedUser) {
    preferences.Set("cache_folder", chosenCache);
    if (gone()) return;
    preferences.Set("user_folder", chosenUser);
    if (gone()) return;
    if (move) SendFoldersChanged(Connection());
  }
  if (restart) {
    // A modal notice with a nested event loop, hence the check after it.
    ShowMessage("changes_on_restart");
    if (gone()) return;
  }
  if (Connection()) SendClientFlag(Connection(), 0);
  Destroy();
}

// Resets the controls only; nothing is stored until OK. The language goes back to the stored one,
// not to a default.
void OptionsDialog::OnDefaults(wxCommandEvent&) {
  InitFolders();
  const int languageId = core_.preferences.GetLanguage()->id;
  if (languageId >= 0 && static_cast<unsigned>(languageId) < languageChoice->GetCount())
    languageChoice->SetSelection(languageId);
  // UTF-8, as in the constructor: the C locale's narrow conversion would
  // empty a path with non-ASCII letters.
  cachePicker->SetPath(Utf8ToWx(CacheFolder.View()));
  userPicker->SetPath(Utf8ToWx(UserFolder.View()));
  moveDataCheck->SetValue(true);
  confirmQuitCheck->SetValue(true);
  // Old errors would otherwise come back with the next clean check.
  cacheError = 0;
  userError = 0;
  SetStatus(wxEmptyString, 1);
}

// Cancel and the close box store nothing.
void OptionsDialog::OnCancel(wxCommandEvent&) { Destroy(); }

void OptionsDialog::OnClose(wxCloseEvent&) { Destroy(); }

// Null when there is no link or the link has no connection.
LauncherConnection* OptionsDialog::Connection() const { return link_ ? link_->connection.get() : nullptr; }

void ShowOptionsDialog() {
  LauncherCore* core = TheLauncherCore();
  if (core == nullptr) return;
  // Relies on the order of WorkerState: every state before CheckFolders refuses silently.
  if (core->worker.EffectiveState() < WorkerState::CheckFolders) return;
  if (!IsOnlyInstance()) {
    ShowError("kvr_single_instance_options");
    return;
  }
  if (Ui().FileMovesIncomplete()) {
    ShowError(BuiltinText(BuiltinTextId::WaitForFolderMove));
    return;
  }
  // An open window is left as it is: neither raised nor replaced.
  if (CurrentOptionsDialog != nullptr) return;
  // The splash, when there is one, is the parent.
  auto* dialog = new OptionsDialog(CurrentSplash.load(), GetLocalisedText(&core->worker.Config(), "options"), *core,
                                   TheClientLink());
  // Registered before it is shown.
  CurrentOptionsDialog = dialog;
  LogDialog(String(dialog->GetTitle().utf8_str()), DescribeControls(dialog));
  dialog->Show();
  dialog->Raise();
}

void DestroyOptionsDialog() {
  if (OptionsDialog* dialog = CurrentOptionsDialog) {
    // Cleared before Destroy, so the destructor's check finds nothing to clear and a later
    // ShowOptionsDialog can open a new window.
    CurrentOptionsDialog = nullptr;
    dialog->Destroy();
  }
}
