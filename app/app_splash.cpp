// TEMPORARY stand-in: a plain frame plays the splash until the splash window
// of windows/ lands; then these forward to CreateSplash and its setters.
#include "app/app_splash.h"

#include <atomic>
#include <mutex>

#include <wx/frame.h>

#include "app/update_question.h"

namespace {

class StandInSplash;
std::atomic<StandInSplash*> standIn{nullptr};
std::mutex standInMutex;  // held by readers off the UI thread and by the destructor

class StandInSplash : public wxFrame {
 public:
  StandInSplash() : wxFrame(nullptr, wxID_ANY, "Vostrahel", wxDefaultPosition, wxSize(400, 200)) {
    standIn.store(this);
  }
  ~StandInSplash() override {
    std::lock_guard<std::mutex> lock(standInMutex);
    standIn.store(nullptr);
  }
};

}  // namespace

void AppCreateSplash() {
  if (standIn.load()) return;
  auto* f = new StandInSplash();
  f->Show();
}

bool AppSplashExists() { return standIn.load() != nullptr; }

wxWindow* AppSplashWindow() { return standIn.load(); }

void AppCloseSplash() {
  if (StandInSplash* s = standIn.load()) s->Close();
}

void AppSetSplashText(const String&) {}
void AppSetSplashTextFromKey(const String&) {}
void AppSetSplashProgress(int32_t, int32_t) {}

void AppDestroyWindows() {
  DestroyUpdateQuestion();
  if (StandInSplash* s = standIn.load()) s->Destroy();
}
