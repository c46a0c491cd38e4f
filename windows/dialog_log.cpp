#include "windows/dialog_log.h"

#include <cstdio>
#include <cstdlib>

#include <wx/modalhook.h>
#include <wx/msgdlg.h>

#include "foundation/thread.h"

namespace {

int modalDialogs = 0;  // UI thread

class ModalDialogCounter : public wxModalDialogHook {
 protected:
  int Enter(wxDialog* dialog) override {
    ++modalDialogs;
    if (auto* box = wxDynamicCast(dialog, wxMessageDialog)) {
      LogDialog(String(box->GetTitle().utf8_str()), String(box->GetMessage().utf8_str()));
    }
    return wxID_NONE;
  }
  void Exit(wxDialog*) override { --modalDialogs; }
};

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
