// splash_harness: the launcher's own application object and wiring for the
// window tests, with a few test switches on top:
//
//   splash_harness [--configURI URL] [--pending N]
//                  [--feed-status TEXT] [--feed-progress VALUE/TOTAL]
//
// --configURI is the launcher's own option (the tests serve the
// configuration from a loopback server). --pending stores a pending state in
// the worker before its thread starts (17: the worker stops at once).
// --feed-* start a "Feeder" thread that writes the status line and a burst of
// progress values through the installed LauncherUi, as the worker and the
// pipe reader do, ending with the given ones, once the file "$HOME/go"
// exists (so a test can look at the splash first). The process ends as the
// launcher does (the splash's Close button quits it); it prints "ready" once
// the splash is shown.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <thread>

#include "foundation/thread.h"

#include "launcher/launcher_ui.h"

#include "app/launcher_app.h"
#include "app/launcher_main.h"

namespace {

wxString Option(const wxArrayString& args, const char* name) {
  for (size_t i = 1; i + 1 < args.size(); ++i)
    if (args[i] == name) return args[i + 1];
  return wxString();
}

class SplashHarnessApp : public LauncherApp {
 public:
  bool OnInit() override {
    wxArrayString args = argv.GetArguments();
    long pending = 0;
    if (Option(args, "--pending").ToLong(&pending)) core->worker.SetPendingState(static_cast<WorkerState>(pending));
    if (!LauncherApp::OnInit()) return false;
    StartFeeder(args);
    std::printf("ready\n");
    std::fflush(stdout);
    return true;
  }
  int OnExit() override {
    if (feeder.joinable()) feeder.join();
    return LauncherApp::OnExit();
  }

 private:
  void StartFeeder(const wxArrayString& args) {
    String status(Option(args, "--feed-status").utf8_str());
    wxString progress = Option(args, "--feed-progress");
    long value = -1, total = -1;
    if (!progress.empty()) {
      progress.BeforeFirst('/').ToLong(&value);
      progress.AfterFirst('/').ToLong(&total);
    }
    if (status.empty() && progress.empty()) return;
    feeder = StartNamedThread("Feeder", [status, value, total] {
      String go = String(getenv("HOME") ? getenv("HOME") : ".") + "/go";
      for (int i = 0; i < 6000 && access(go.c_str(), F_OK) != 0; ++i) SleepMs(10);
      LauncherUi& ui = Ui();
      if (!status.empty()) ui.SetStatusText(status);
      if (total > 0) {
        // A burst like a client reporting its loading progress.
        for (int i = 0; i <= 500; ++i)
          ui.SetProgress(static_cast<int32_t>(value * i / 500), static_cast<int32_t>(total));
      }
    });
  }

  std::thread feeder;
};

}  // namespace

wxIMPLEMENT_APP_NO_MAIN(SplashHarnessApp);

int main(int argc, char** argv) { return LauncherMain(argc, argv); }
