/*
 * Keeps at most one modeless update question open at a time, tracked by the UI-thread pointer
 * current, and gives its caller's UpdateAnswer exactly one answer. The buttons and closing the
 * window go through Answer, which gives the choice, clears current and destroys the dialog. The
 * destructor answers decline if no choice was given yet.
 */
#include "windows/update_question.h"

#include <cassert>

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/sizer.h>
#include <wx/stattext.h>

#include "foundation/thread.h"
#include "launcher/builtin_texts.h"
#include "launcher/download_worker.h"
#include "launcher/error_text.h"
#include "windows/dialog_log.h"
#include "windows/splash.h"

namespace {

class UpdateQuestion;
UpdateQuestion* current = nullptr;  // UI thread

class UpdateQuestion : public wxDialog {
 public:
  UpdateQuestion(wxWindow* parent, UpdateAnswer* answer)
      : wxDialog(parent, wxID_ANY, Utf8ToWx(BuiltinText(BuiltinTextId::UpdateAvailable)), wxDefaultPosition,
                 wxDefaultSize, wxDEFAULT_DIALOG_STYLE | wxSTAY_ON_TOP),
        answer_(answer) {
    current = this;
    auto* top = new wxBoxSizer(wxVERTICAL);
    top->Add(new wxStaticText(this, wxID_ANY, Utf8ToWx(BuiltinText(BuiltinTextId::UpdateAvailable))), 0,
             wxALL, 12);
    auto* buttons = new wxBoxSizer(wxHORIZONTAL);
    buttons->Add(new wxButton(this, wxID_YES, Utf8ToWx(BuiltinText(BuiltinTextId::Install))), 0, wxALL, 6);
    buttons->Add(new wxButton(this, wxID_NO, Utf8ToWx(BuiltinText(BuiltinTextId::Quit))), 0, wxALL, 6);
    top->Add(buttons, 0, wxALIGN_CENTER);
    SetSizerAndFit(top);
    // Any button other than Yes, which here is only No, counts as decline.
    Bind(wxEVT_BUTTON, [this](wxCommandEvent& e) { Answer(e.GetId() == wxID_YES ? UpdateAnswer::kInstall : UpdateAnswer::kDecline); });
    Bind(wxEVT_CLOSE_WINDOW, [this](wxCloseEvent&) { Answer(UpdateAnswer::kDecline); });
  }
  ~UpdateQuestion() override {
    if (current == this) current = nullptr;
    Give(UpdateAnswer::kDecline);
  }

 private:
  void Answer(int32_t a) {
    Give(a);
    if (current == this) current = nullptr;
    Destroy();
  }
  void Give(int32_t a) {
    if (answer_) answer_->Give(a);
    // Clearing answer_ turns later calls into no-ops, so Answer(kInstall) followed by the
    // destructor still leaves install as the answer.
    answer_ = nullptr;
  }
  UpdateAnswer* answer_;
};

}  // namespace

void ShowUpdateQuestion(UpdateAnswer& answer) {
  assert(IsMainThread());
  // A second call while a dialog is open keeps the first dialog and its answer.
  if (current) return;
  auto* d = new UpdateQuestion(SplashWindow(), &answer);
  LogDialog(BuiltinText(BuiltinTextId::UpdateAvailable), "update question");
  d->CentreOnScreen();
  d->Show();
}

void DestroyUpdateQuestion() {
  assert(IsMainThread());
  if (UpdateQuestion* d = current) {
    current = nullptr;
    d->Destroy();
  }
}

bool UpdateQuestionOpen() { return current != nullptr; }
