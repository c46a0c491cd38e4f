#pragma once
// UpdateDialog: the question whether to install a newer launcher. A modeless
// dialog over the splash with the installed and the new version, a link to a
// manual download page, the launcher's change history in a grid (downloaded
// by the dialog itself from the content server and read as JSON), and the
// buttons Install and Quit. Every way of ending it answers the worker's
// UpdateAnswer (the first answer wins): Install 5103; Quit, Escape, the close
// box, the manual-download link (after opening it) and being destroyed
// unanswered 5104.
//
// Thread rule: UI thread only (the worker reaches ShowUpdateDialog through
// LauncherUi::AskUpdate, which hops here).
#include <cstddef>
#include <cstdint>
#include <memory>

#include <wx/dialog.h>

#include "foundation/string.h"

class ClientLink;
class ConfigStore;
class HttpRequest;
class wxCloseEvent;
class wxCommandEvent;
class wxGrid;
class wxHtmlLinkEvent;
class wxHtmlWindow;
class wxTimer;
struct UpdateAnswer;

class UpdateDialog : public wxDialog {
 public:
  // Builds the whole dialog (hidden), placed with CentreOnClient over link
  // (null: centred on the screen), and starts downloading the change history
  // from historyUrl. config gives "launcher_version" and "new_version_link";
  // the fixed texts are in languageId.
  UpdateDialog(UpdateAnswer* answer, wxWindow* parent, const ConfigStore* config, int32_t languageId, ClientLink* link,
               const String& historyUrl);
  // Answers "no" when nothing was answered yet: the toolkit deletes a dialog
  // with its parent without calling Destroy. Aborts a history download still
  // running, so closing never waits for a silent server.
  ~UpdateDialog() override;
  // Answers "no" when nothing was answered yet, then the toolkit's Destroy.
  bool Destroy() override;

  // Fills the grid from change-history JSON (UTF-8 bytes). False, and the
  // grid untouched, when the text has errors or its root is not an array.
  bool FillChangeHistory(const char* bytes, size_t size);

  wxGrid* HistoryGrid() const { return grid; }
  wxHtmlWindow* MessageWindow() const { return html; }

  // Whether the history download still runs.
  bool HistoryRequestPending() const;

  // Polls the history download (the timer's expiry).
  void PollChangeHistory();

 private:
  void OnClose(wxCloseEvent& event);
  void OnButton(wxCommandEvent& event);
  void OnLinkClicked(wxHtmlLinkEvent& event);
  // Gives the worker id (first answer wins), sets it as the return code and
  // destroys the dialog.
  void AnswerAndClose(int id);

  UpdateAnswer* answer;                               // the worker's; not owned, outlives the dialog
  const int32_t languageId;                           // of the fixed texts
  wxGrid* grid = nullptr;                             // child window
  wxHtmlWindow* html = nullptr;                       // child window
  std::shared_ptr<HttpRequest> changeHistoryRequest;  // null once the history is read
  std::unique_ptr<wxTimer> timer;                     // polls the download every 20 ms while it runs

  wxDECLARE_EVENT_TABLE();
};

// The open dialog, null when none. Set by ShowUpdateDialog, cleared by the
// dialog's destructor.
extern UpdateDialog* CurrentUpdateDialog;

// Builds and shows (not modal) the dialog over the splash unless one is
// open, with the change history from the content server's
// "/downloads/changelog.json".
void ShowUpdateDialog(UpdateAnswer& answer);
// Destroys the open dialog, if any (the launcher quits; it answers "no").
void DestroyUpdateDialog();
bool UpdateDialogOpen();
