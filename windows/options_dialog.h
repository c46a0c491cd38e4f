#pragma once
// OptionsDialog: the launcher's Options window: language, the client's cache
// and user settings folders (each checked as it is picked), moving the
// client's data to new folders, and whether quitting while logged in asks
// first. OK stores what was chosen and tells the client; Cancel and the
// close box store nothing. At most one is open (CurrentOptionsDialog).
//
// Thread rule: UI thread only.
#include <cstdint>

#include <wx/dialog.h>

#include "foundation/fixed_path.h"
#include "foundation/string.h"

class ClientLink;
class LauncherConnection;
class LauncherCore;
class wxButton;
class wxCheckBox;
class wxCloseEvent;
class wxComboBox;
class wxCommandEvent;
class wxDirPickerCtrl;
class wxFileDirPickerEvent;
class wxStaticText;

class OptionsDialog : public wxDialog {
 public:
  // Builds the window (hidden) and asks a connected client for its data
  // sizes; stores the default folders as preferences when none are stored.
  OptionsDialog(wxWindow* parent, const wxString& title, LauncherCore& core, ClientLink* link);
  // Tells a connected client that the launcher's dialog is gone.
  ~OptionsDialog() override;

  // The system's text for the error number in the status line; OK disabled.
  void ShowErrno(int errorNumber);

 private:
  enum class Picker { Cache, User };
  void OnDefaults(wxCommandEvent& event);
  void OnOK(wxCommandEvent& event);
  void OnCancel(wxCommandEvent& event);
  void OnClose(wxCloseEvent& event);
  void OnDirChanged(wxFileDirPickerEvent& event);
  // Another volume than the picker's folder in use needs room for the data
  // the client last reported for it.
  bool RoomCheck(const FixedPath& folder, Picker picker) const;
  // The status line; okEnabled: 1 enable, 0 disable, -1 keep.
  void SetStatus(const wxString& text, int okEnabled);

  // The connection, when the client link and its connection exist.
  LauncherConnection* Connection() const;

  LauncherCore& core_;      // outlives the dialog
  ClientLink* const link_;  // borrowed; null in tools
  FixedPath initialCacheFolder;
  FixedPath initialUserFolder;
  wxComboBox* languageChoice = nullptr;
  wxDirPickerCtrl* cachePicker = nullptr;
  wxDirPickerCtrl* userPicker = nullptr;
  wxStaticText* statusText = nullptr;
  wxCheckBox* moveDataCheck = nullptr;
  wxCheckBox* confirmQuitCheck = nullptr;
  wxButton* okButton = nullptr;
  int32_t cacheError = 0;  // last check of the cache picker; 0 passed
  int32_t userError = 0;   // last check of the user picker

  wxDECLARE_EVENT_TABLE();
};

// The open Options window, null when none. Set by ShowOptionsDialog, cleared
// by the destructor.
extern OptionsDialog* CurrentOptionsDialog;

// Opens the Options window, or refuses: silently before the download worker
// checks folders, with an error box while another launcher runs or the
// client's folder moves are unfinished; an open window is left as it is.
void ShowOptionsDialog();
// Destroys the open window, if any (the launcher quits).
void DestroyOptionsDialog();
