#include "windows/dialog_log.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include <wx/button.h>
#include <wx/checkbox.h>
#include <wx/combobox.h>
#include <wx/filepicker.h>
#include <wx/modalhook.h>
#include <wx/msgdlg.h>
#include <wx/stattext.h>

#include "platform/native_dialog.h"

#include "foundation/thread.h"
#include "foundation/ui_call.h"

#include "launcher/error_reporting.h"

namespace {

int modalDialogs = 0;                  // UI thread
std::vector<wxDialog*> openDialogs;    // UI thread; the modal dialogs now open
std::vector<void (*)()> afterDialogs;  // UI thread; run once they have all closed

class ModalDialogCounter : public wxModalDialogHook {
 protected:
  int Enter(wxDialog* dialog) override {
    ++modalDialogs;
    openDialogs.push_back(dialog);
    if (auto* box = dynamic_cast<wxMessageDialog*>(dialog)) {
      LogDialog(String(box->GetTitle().utf8_str()), String(box->GetMessage().utf8_str()));
      // A test's quit at the box's opening, or inside its loop (the queued
      // call runs there once the loop has begun).
      QuitHereForTest(QuitMoment::BoxOpened);
      if (TestQuitMomentAhead(QuitMoment::BoxLoop)) PostToUiThread([] { QuitHereForTest(QuitMoment::BoxLoop); });
    }
    return wxID_NONE;
  }
  void Exit(wxDialog* dialog) override {
    --modalDialogs;
    openDialogs.erase(std::remove(openDialogs.begin(), openDialogs.end(), dialog), openDialogs.end());
    // Queued, so it runs outside the dialog's modal loop once that has returned.
    if (modalDialogs == 0) {
      for (void (*then)() : afterDialogs) PostToUiThread(then);
      afterDialogs.clear();
    }
  }
};

// Ends a modal dialog as if cancelled. The message boxes are native dialogs
// with a modal loop of their own; other dialogs run the toolkit's.
bool CancelModalDialog(wxDialog* dialog) {
  if (dynamic_cast<wxMessageDialog*>(dialog)) return CancelNativeDialog(dialog->GetHandle());
  if (!dialog->IsModal()) return false;
  dialog->EndModal(wxID_CANCEL);
  return true;
}

// dynamic_cast rather than wxDynamicCast: that macro static_casts to the
// asked type before it checks, an invalid downcast for every other control.
void Describe(wxWindow* window, String& out) {
  for (wxWindow* child : window->GetChildren()) {
    String part;
    if (auto* check = dynamic_cast<wxCheckBox*>(child)) {
      part = String(check->IsChecked() ? "[x] " : "[ ] ") + String(check->GetLabel().utf8_str());
    } else if (auto* combo = dynamic_cast<wxComboBox*>(child)) {
      part = "{";
      for (unsigned i = 0; i < combo->GetCount(); ++i) {
        if (i > 0) part += ",";
        if (static_cast<int>(i) == combo->GetSelection()) part += "*";
        part += String(combo->GetString(i).utf8_str());
      }
      part += "}";
    } else if (auto* picker = dynamic_cast<wxDirPickerCtrl*>(child)) {
      part = "<" + String(picker->GetPath().utf8_str()) + ">";
    } else if (dynamic_cast<wxButton*>(child) || dynamic_cast<wxStaticText*>(child)) {
      part = String(child->GetLabel().utf8_str());
    } else {
      Describe(child, out);  // panels and other containers
      continue;
    }
    if (!out.empty()) out += " | ";
    out += part;
  }
}

}  // namespace

void LogDialog(const String& caption, const String& message) {
  const char* path = std::getenv("VOSTRAHEL_DIALOG_LOG");
  if (!path || !*path) return;
  FILE* f = std::fopen(path, "ae");  // close-on-exec: the client must not inherit it
  if (!f) return;
  String flat = message;
  for (char& c : flat) {
    if (c == '\n') c = ' ';
  }
  std::fprintf(f, "%s\t%s\n", caption.c_str(), flat.c_str());
  std::fclose(f);
}

void InstallModalDialogCounter() {
  static ModalDialogCounter counter;
  static bool registered = false;
  if (!registered) {
    counter.Register();
    registered = true;
  }
}

int OpenModalDialogs() { return modalDialogs; }

namespace {

// Cancels every modal dialog open while something waits for their end. A
// dialog that has entered its ShowModal but cannot be ended yet (its modal
// loop has not begun) is tried again by a queued call, which runs inside
// that loop once it does: the end is never left to the user.
void CancelOpenDialogs() {
  if (afterDialogs.empty()) return;
  bool again = false;
  for (wxDialog* dialog : std::vector<wxDialog*>(openDialogs)) {
    if (!CancelModalDialog(dialog)) again = true;
  }
  if (again) PostToUiThread(&CancelOpenDialogs);
}

}  // namespace

void CancelModalDialogsThen(void (*then)()) {
  // A quit signal and the client's end may both wait: each runs once.
  if (std::find(afterDialogs.begin(), afterDialogs.end(), then) == afterDialogs.end()) afterDialogs.push_back(then);
  CancelOpenDialogs();
}

String DescribeControls(wxWindow* window) {
  String out;
  if (window) Describe(window, out);
  return out;
}
