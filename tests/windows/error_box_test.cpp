// The error and message boxes themselves, under Xvfb, reported through the
// launcher's windows as the application installs them: the boxes are found
// among the toolkit's native windows, read and answered by a timer.
#include <dlfcn.h>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/init.h>
#include <wx/timer.h>

#include "launcher/error_reporting.h"

#include "windows/launcher_windows.h"

#include "tests/support/x11_kit.h"

namespace {

// The few GTK calls the probe needs, looked up at run time in the GTK that
// the toolkit has loaded (its development headers are not needed for this).
struct GList {
  void* data;
  GList* next;
  GList* prev;
};
struct Gtk {
  GList* (*listToplevels)();
  void (*listFree)(GList*);
  unsigned long (*messageDialogType)();
  int (*isA)(void*, unsigned long);
  const char* (*title)(void*);
  int (*mapped)(void*);
  void (*objectGet)(void*, const char*, ...);
  void (*response)(void*, int);
  void (*free)(void*);
  bool ok = false;

  Gtk() {
    auto sym = [](const char* n) { return dlsym(RTLD_DEFAULT, n); };
    listToplevels = reinterpret_cast<GList* (*)()>(sym("gtk_window_list_toplevels"));
    listFree = reinterpret_cast<void (*)(GList*)>(sym("g_list_free"));
    messageDialogType = reinterpret_cast<unsigned long (*)()>(sym("gtk_message_dialog_get_type"));
    isA = reinterpret_cast<int (*)(void*, unsigned long)>(sym("g_type_check_instance_is_a"));
    title = reinterpret_cast<const char* (*)(void*)>(sym("gtk_window_get_title"));
    mapped = reinterpret_cast<int (*)(void*)>(sym("gtk_widget_get_mapped"));
    objectGet = reinterpret_cast<void (*)(void*, const char*, ...)>(sym("g_object_get"));
    response = reinterpret_cast<void (*)(void*, int)>(sym("gtk_dialog_response"));
    free = reinterpret_cast<void (*)(void*)>(sym("g_free"));
    ok = listToplevels && listFree && messageDialogType && isA && title && mapped && objectGet && response && free;
  }
};

struct SeenBox {
  std::string title;
  std::string text;
};

// Answers every open message box with OK, noting its caption and text and the
// largest number of boxes open at once.
class BoxAnswerer : public wxTimer {
 public:
  explicit BoxAnswerer(Gtk& gtk) : gtk_(gtk) {}
  void Notify() override {
    std::vector<void*> open;
    GList* all = gtk_.listToplevels();
    for (GList* l = all; l; l = l->next)
      if (gtk_.isA(l->data, gtk_.messageDialogType()) && gtk_.mapped(l->data)) open.push_back(l->data);
    gtk_.listFree(all);
    if (open.size() > maxOpen) maxOpen = open.size();
    for (void* box : open) {
      int& ticks = ticks_[box];
      if (ticks < 0) continue;  // answered already
      if (ticks++ == 0) {
        char* text = nullptr;
        gtk_.objectGet(box, "text", &text, nullptr);
        seen.push_back({gtk_.title(box) ? gtk_.title(box) : "", text ? text : ""});
        gtk_.free(text);
        if (onFirstSight) onFirstSight(seen.back());
      }
      // Each box stays open a few ticks, so that queued calls run inside its
      // nested event loop first.
      if (ticks < 4) break;
      ticks = -1;
      gtk_.response(box, -5 /* GTK_RESPONSE_OK */);
      break;  // one per tick
    }
  }
  std::function<void(const SeenBox&)> onFirstSight;
  std::vector<SeenBox> seen;
  size_t maxOpen = 0;

 private:
  Gtk& gtk_;
  std::map<void*, int> ticks_;
};

class TestApp : public wxApp {
 public:
  bool OnInit() override { return true; }
};

bool gUiReady = false;

TEST(ErrorBoxTest, OneFatalBoxShowsTheLastReportAndQuits) {
  if (!gUiReady) GTEST_SKIP() << "no display (run under xvfb-run)";
  Gtk gtk;
  ASSERT_TRUE(gtk.ok) << "GTK not loaded by the toolkit";
  LauncherWindows windows;
  InstallLauncherUi(&windows);
  BoxAnswerer answerer(gtk);
  // While the fatal box is open, another thread reports a second failure:
  // it must not open a second box nor change the exit code.
  answerer.onFirstSight = [](const SeenBox& box) {
    if (box.text.find("(3,2)") == std::string::npos) return;
    std::thread([] { ReportError("err_downloading", ErrorCode::ClientDownload, 500); }).join();
  };
  answerer.Start(100);
  wxTimer safety;
  safety.Bind(wxEVT_TIMER, [](wxTimerEvent&) { wxTheApp->ExitMainLoop(); });
  safety.StartOnce(60000);

  // From another thread, as a download thread reports: two plain boxes, each
  // with its own key, then two fatal reports close together.
  std::thread reporter([] {
    ShowError("first plain");
    ShowError("second plain \xE9");  // not UTF-8: shown with a replacement character
    ReportError("err_save_file", ErrorCode::ReadClientFile, 0, 0, "/tmp/a");
    ReportError("Invalid --configURI setting", ErrorCode::InvalidConfigUri, 2);
  });
  reporter.join();
  wxTheApp->MainLoop();  // ended by QuitLauncher once the fatal box is answered
  answerer.Stop();
  ASSERT_TRUE(safety.IsRunning()) << "the main loop was not left by QuitLauncher";
  safety.Stop();

  std::vector<std::string> fatal, plain;
  for (const SeenBox& b : answerer.seen) {
    EXPECT_EQ(b.title, "Error");
    (b.text.find(" (") != std::string::npos ? fatal : plain).push_back(b.text);
  }
  EXPECT_EQ(fatal, std::vector<std::string>{"Invalid --configURI setting (3,2)"});
  ASSERT_EQ(plain.size(), 2u);
  EXPECT_NE(std::find(plain.begin(), plain.end(), "first plain"), plain.end());
  EXPECT_NE(std::find(plain.begin(), plain.end(), "second plain \xEF\xBF\xBD"), plain.end());
  EXPECT_EQ(ShownErrorCode(), 3u);

  // Nor does a report after the box was closed.
  answerer.Start(100);
  ReportError("err_save_file", ErrorCode::Signature, 0);
  answerer.Stop();
  EXPECT_EQ(answerer.seen.size(), 3u);
  ErrorRecord left;
  EXPECT_FALSE(PeekPendingError(left));
  EXPECT_EQ(ShownErrorCode(), 3u);
  InstallLauncherUi(nullptr);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // listing needs no display
  // Under a window-manager variant: a display of its own running the manager.
  const String why = UseTestWindowManagerDisplay();
  if (!why.empty()) {
    std::fprintf(stderr, "%s\n", why.c_str());
    return 1;
  }
  wxApp::SetInstance(new TestApp);
  gUiReady = wxEntryStart(argc, argv) && wxTheApp->CallOnInit();
  const int rc = RUN_ALL_TESTS();
  if (gUiReady) {
    wxTheApp->OnExit();
    wxEntryCleanup();
  }
  return rc;
}
