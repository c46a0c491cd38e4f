// splash_harness: a small launcher for the window tests. It builds the real
// application object with only what the splash needs (resources, worker
// state, configuration texts, settings store) and shows the real splash.
//
//   splash_harness [--state N] [--pending N] [--tandc TEXT]
//                  [--feed-status TEXT] [--feed-progress VALUE/TOTAL]
//
// --feed-* start a "Feeder" thread that writes the status line and a burst of
// progress values through the launcher's UI hooks, ending with the given ones,
// once the file "$HOME/go" exists (so a test can look at the splash first).
// The settings store is "$HOME/.Solvenna". The process ends when the splash's
// Close button quits the launcher; it prints "ready" once the splash is shown.
#include <cstdio>
#include <cstdlib>
#include <thread>

#include <unistd.h>

#include <wx/app.h>
#include <wx/fileconf.h>

#include "clientlink/client_monitor.h"
#include "clientlink/launcher_connection.h"
#include "foundation/language.h"
#include "foundation/thread.h"
#include "launcher/launcher_app.h"
#include "launcher/launcher_ui.h"
#include "windows/launcher_windows.h"
#include "windows/splash.h"

namespace {

std::thread feeder;

wxString Option(const wxArrayString& args, const char* name) {
  for (size_t i = 1; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  return wxString();
}

}  // namespace

LauncherApp::LauncherApp() {
  language.store(DefaultLanguage);
  RegisterEmbeddedResources(resources);
}

LauncherApp::~LauncherApp() = default;

bool LauncherApp::OnInit() {
  TheLauncherApp = this;
  wxArrayString args = argv.GetArguments();
  auto* settings = new wxFileConfig("Solvenna", "Solva", wxEmptyString, wxEmptyString, wxCONFIG_USE_LOCAL_FILE);
  delete wxConfigBase::Set(settings);

  static LauncherWindows windows;
  InstallLauncherUi(&windows);

  wxString tandc = Option(args, "--tandc");
  if (!tandc.empty()) {
    String text = "msg=tandc=" + String(tandc.utf8_str()) + "\n";
    worker.config.LoadFromText(text);
  }
  long state = 0;
  if (Option(args, "--state").ToLong(&state)) worker.SetState(static_cast<WorkerState>(state));
  if (Option(args, "--pending").ToLong(&state)) worker.SetPendingState(static_cast<WorkerState>(state));

  CreateSplash();
  if (!SplashExists()) return false;

  String status(Option(args, "--feed-status").utf8_str());
  wxString progress = Option(args, "--feed-progress");
  long value = -1, total = -1;
  if (!progress.empty()) {
    progress.BeforeFirst('/').ToLong(&value);
    progress.AfterFirst('/').ToLong(&total);
  }
  if (!status.empty() || !progress.empty()) {
    feeder = StartNamedThread("Feeder", [status, value, total] {
      String go = String(getenv("HOME") ? getenv("HOME") : ".") + "/go";
      for (int i = 0; i < 6000 && access(go.c_str(), F_OK) != 0; ++i) SleepMs(10);
      LauncherUi& ui = Ui();
      if (!status.empty()) ui.SetStatusText(status);
      if (total > 0) {
        // A burst like a client reporting its loading progress.
        for (int i = 0; i <= 500; ++i) ui.SetProgress(static_cast<int32_t>(value * i / 500),
                                                             static_cast<int32_t>(total));
      }
    });
  }
  std::printf("ready\n");
  std::fflush(stdout);
  return true;
}

int LauncherApp::OnRun() { return wxApp::OnRun(); }

int LauncherApp::OnExit() {
  if (feeder.joinable()) feeder.join();
  return 0;
}

void LauncherApp::MacOpenURL(const wxString&) {}

wxIMPLEMENT_APP(LauncherApp);
