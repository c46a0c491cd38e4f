// The moving-files dialog in-process under Xvfb, driven by the folder-move
// reports as the client link hands them to the windows: after every report
// the range and value that the dialog's gauge holds and whether the dialog
// is up, for a table of move sequences (a total that grows after the first
// report, results that come before their starts, batch after batch on one
// dialog, a batch that follows the last one at once).
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/debug.h>
#include <wx/gauge.h>

#include "launcher/launcher_core.h"

#include "clientlink/client_link.h"

#include "windows/launcher_windows.h"
#include "windows/moving_files_dialog.h"

#include "tests/support/wx_test_main.h"

namespace {

// The windows with the error box recorded instead of shown (it is modal).
class RecordingWindows : public LauncherWindows {
 public:
  void ShowErrorBox(const String& text) override { boxes.push_back(text); }
  std::vector<String> boxes;
};

struct Report {
  char kind;  // B begin, S started, F finished, Q all queued
  const char* file = "";
  int result = 0;
  // After the report (and, unless `queued`, the calls it queued): whether
  // the dialog is up and, when it is, its gauge.
  bool up = false;
  int range = 0, value = 0;
  bool queued = false;  // the next report comes before the queued calls run
};

struct Sequence {
  const char* name;
  std::vector<Report> reports;
  size_t boxes = 0;
};

class MovingFilesDialogTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    home = std::filesystem::temp_directory_path() / ("moving_files_dialog_" + std::to_string(getpid()));
    std::filesystem::create_directories(home);
    setenv("HOME", home.c_str(), 1);
  }
  static void TearDownTestSuite() { std::filesystem::remove_all(home); }
  void SetUp() override { InstallLauncherUi(&windows); }
  void TearDown() override {
    Discard();
    InstallLauncherUi(nullptr);
  }
  // Deleted at once rather than destroyed at the next idle time, while the
  // link its destructor reads still exists.
  static void Discard() {
    delete CurrentMovingFilesDialog;
    wxTheApp->ProcessPendingEvents();
  }

  void Handle(const Report& r) {
    const std::string file = r.file;
    switch (r.kind) {
      case 'B': windows.MoveBegin(); break;
      case 'S': windows.FileMoveStarted("/old/" + file, "/new/" + file); break;
      case 'F': windows.FileMoveFinished(static_cast<uint16_t>(r.result), "/old/" + file, "/new/" + file); break;
      case 'Q': windows.AllMovesQueued(); break;
    }
    if (!r.queued) wxTheApp->ProcessPendingEvents();
  }

  static inline std::filesystem::path home;
  LauncherCore core;
  ClientLink link;
  RecordingWindows windows;
};

TEST_F(MovingFilesDialogTest, GaugeAndVisibilityAfterEveryReport) {
  const std::vector<Sequence> table = {
      {"a total that grows after the first report",
       {{'B'},
        {'S', "a", 0, true, 1, 0},
        {'S', "b", 0, true, 2, 0},
        {'F', "a", 0, true, 2, 1},
        {'S', "c", 0, true, 3, 1},
        {'Q', "", 0, true, 3, 1},
        {'F', "b", 0, true, 3, 2},
        {'F', "c", 0, false}}},
      // The value rises above the range it had: the range must grow first.
      {"results before their starts",
       {{'B'},
        {'S', "a", 0, true, 1, 0},
        {'F', "a", 0, true, 1, 1},
        {'F', "x", 0, true, 1, 1},
        {'S', "b", 0, true, 2, 2},
        {'S', "c", 0, true, 3, 2},
        {'Q', "", 0, true, 3, 2},
        {'F', "b", 0, false}}},
      {"failures count towards the end",
       {{'B'},
        {'S', "a", 0, true, 1, 0},
        {'S', "b", 0, true, 2, 0},
        {'F', "a", 13, true, 2, 1},
        {'Q', "", 0, true, 2, 1},
        {'F', "b", 28, false}},
       2},
      {"batch after batch on one dialog",
       {{'B'},
        {'S', "a", 0, true, 1, 0},
        {'S', "b", 0, true, 2, 0},
        {'Q', "", 0, true, 2, 0},
        {'F', "a", 0, true, 2, 1},
        {'F', "b", 0, false},
        {'B'},
        {'S', "c", 0, true, 1, 0},
        {'Q', "", 0, true, 1, 0},
        {'F', "c", 0, false},
        {'S', "late", 0, false}}},
      {"a batch that follows at once keeps it up",
       {{'B'},
        {'S', "a", 0, true, 1, 0},
        {'Q', "", 0, true, 1, 0},
        {'F', "a", 0, true, 1, 1, true},
        {'B', "", 0, true, 1, 1, true},
        {'S', "b", 0, true, 1, 0},
        {'S', "c", 0, true, 2, 0},
        {'F', "b", 0, true, 2, 1}}},
  };
  for (const Sequence& s : table) {
    SCOPED_TRACE(s.name);
    windows.boxes.clear();
    MovingFilesDialog* first = nullptr;
    for (size_t i = 0; i < s.reports.size(); ++i) {
      const Report& r = s.reports[i];
      SCOPED_TRACE("after report " + std::to_string(i) + " (" + r.kind + " " + r.file + ")");
      Handle(r);
      MovingFilesDialog* dialog = CurrentMovingFilesDialog;
      if (dialog != nullptr && first == nullptr) first = dialog;
      EXPECT_EQ(dialog, first) << "one dialog for the whole sequence";
      const bool up = dialog != nullptr && dialog->Up();
      ASSERT_EQ(up, r.up);
      if (!up) {
        if (dialog != nullptr && !r.queued) {
          EXPECT_FALSE(dialog->IsShown());
        }
        continue;
      }
      EXPECT_TRUE(dialog->IsShown());
      auto* gauge = dynamic_cast<wxGauge*>(wxWindow::FindWindowByName("gauge", dialog));
      ASSERT_NE(gauge, nullptr);
      EXPECT_EQ(gauge->GetRange(), r.range);
      EXPECT_EQ(gauge->GetValue(), r.value);
    }
    EXPECT_EQ(windows.boxes.size(), s.boxes);
    Discard();
  }
}

}  // namespace

int main(int argc, char** argv) {
  // As in the launcher: the toolkit's failed checks (a gauge value above its
  // range, say) return quietly instead of opening a box.
  wxSetAssertHandler(nullptr);
  return RunWxTests(argc, argv);
}
