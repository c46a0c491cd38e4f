// Dialog placement: the screen a rectangle overlaps most, and dialogs centred
// on the client's window or on the screen, judged by xdotool's view of the
// real window; on two monitors of an Xorg dummy server the dialog lands on
// the second one exactly.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/display.h>

#include "windows/dialog_placement.h"

#include "tests/support/command_output.h"
#include "tests/support/wx_test_main.h"

namespace {

// The window's position by xdotool, as "x,y"; polls (running the toolkit's
// events) until it is `want` or 30 s of wall-clock time are up, and returns
// the last seen.
std::string WaitForPosition(const wxString& title, const std::string& want) {
  std::string seen;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    wxTheApp->Yield(true);
    const std::string out = CommandOutput("xdotool search --onlyvisible --name '^" + std::string(title.utf8_str()) +
                                          "$' getwindowgeometry --shell 2>/dev/null");
    int x = 0, y = 0;
    const size_t px = out.find("X="), py = out.find("Y=");
    if (px != std::string::npos && py != std::string::npos) {
      x = std::atoi(out.c_str() + px + 2);
      y = std::atoi(out.c_str() + py + 2);
      seen = std::to_string(x) + "," + std::to_string(y);
      if (seen == want) return seen;
    }
    usleep(20000);
  }
  return seen;
}

// A shown dialog of the given size placed by CentreOnClient; its position.
std::string Place(const wxString& title, int w, int h, int cx, int cy, bool shown, const std::string& want) {
  auto* dialog = new wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(w, h), wxCAPTION);
  dialog->SetSize(w, h);
  CentreOnClient(dialog, cx, cy, shown);
  dialog->Show();
  const std::string seen = WaitForPosition(title, want);
  dialog->Destroy();
  wxTheApp->Yield(true);
  return seen;
}

TEST(DialogPlacement, ScreenWithTheLargestOverlapFirstOnTies) {
  const std::vector<ScreenRect> screens = {{0, 0, 1280, 1024}, {1280, 0, 1024, 768}};
  const struct {
    ScreenRect rect;
    int want;
  } cases[] = {
      {{100, 100, 400, 300}, 0},   {{1500, 100, 400, 300}, 1},
      {{1180, 100, 200, 300}, 0},   // equal halves: the first in the list
      {{1179, 100, 200, 300}, 0},   // more on the first
      {{1181, 100, 200, 300}, 1},   // more on the second
      {{3000, 2000, 10, 10}, -1},   // on none
      {{1280, 800, 100, 100}, -1},  // only touching the second's corner
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.rect.x) + "," + std::to_string(c.rect.y));
    EXPECT_EQ(ScreenForRect(screens, c.rect), c.want);
  }
  // The toolkit's displays: one Xvfb screen; off it, the primary.
  EXPECT_EQ(ScreenForRect(ScreenRect{5000, 5000, 10, 10}), 0);
}

TEST(DialogPlacement, CentredOnTheClientOrOnTheScreen) {
  const wxRect screen = wxDisplay(0u).GetGeometry();
  const std::string centred =
      std::to_string((screen.width - 401) / 2) + "," + std::to_string((screen.height - 300) / 2);
  EXPECT_EQ(Place("placement-no-report", 401, 300, 0, 0, true, centred), centred);
  EXPECT_EQ(Place("placement-x0", 401, 300, 0, 500, true, centred), centred);
  EXPECT_EQ(Place("placement-y0", 401, 300, 800, 0, true, centred), centred);
  EXPECT_EQ(Place("placement-not-shown", 401, 300, 800, 500, false, centred), centred);
  EXPECT_EQ(Place("placement-400", 400, 300, 800, 500, true, "600,350"), "600,350");
  EXPECT_EQ(Place("placement-401", 401, 301, 800, 500, true, "600,350"), "600,350");
}

// Runs in a child on the two-monitor Xorg server.
TEST(DialogPlacement, DISABLED_OnTheSecondMonitor) {
  ASSERT_EQ(wxDisplay::GetCount(), 2u);
  EXPECT_EQ(ScreenForRect(ScreenRect{1600, 200, 400, 300}), 1);
  EXPECT_EQ(Place("placement-second", 401, 300, 1280 + 512, 384, true, "1592,234"), "1592,234");
}

// An Xorg server with the dummy driver and two monitors side by side
// (1280x1024 at 0,0 and 1024x768 at 1280,0); stopped by the destructor.
class DummyXorg {
 public:
  ~DummyXorg() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
    if (!dir_.empty()) std::system(("rm -rf '" + dir_ + "'").c_str());
  }
  // An empty text when it started; otherwise why not.
  std::string Start() {
    if (CommandOutput("command -v Xorg").empty()) return "Xorg is not installed";
    char dir[] = "/tmp/dialog_placement_xorg.XXXXXX";
    if (!mkdtemp(dir)) return "no temporary folder";
    dir_ = dir;
    std::ofstream(dir_ + "/xorg.conf")
        << "Section \"Device\"\n Identifier \"dummy\"\n Driver \"dummy\"\n VideoRam 64000\nEndSection\n"
           "Section \"Monitor\"\n Identifier \"monitor\"\n HorizSync 5.0-1000.0\n VertRefresh 5.0-200.0\nEndSection\n"
           "Section \"Screen\"\n Identifier \"screen\"\n Device \"dummy\"\n Monitor \"monitor\"\n DefaultDepth 24\n"
           " SubSection \"Display\"\n  Depth 24\n  Virtual 2304 1024\n EndSubSection\nEndSection\n";
    int fds[2];
    if (pipe(fds) != 0) return "no pipe";
    pid_ = fork();
    if (pid_ == 0) {
      close(fds[0]);
      const int null = open("/dev/null", O_RDWR);
      dup2(null, 0);
      dup2(null, 1);
      dup2(null, 2);
      const std::string fd = std::to_string(fds[1]);
      execlp("Xorg", "Xorg", "-config", (dir_ + "/xorg.conf").c_str(), "-noreset", "-nolisten", "tcp", "-logfile",
             (dir_ + "/xorg.log").c_str(), "-displayfd", fd.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    close(fds[1]);
    std::string number;
    char c;
    while (read(fds[0], &c, 1) == 1 && c != '\n') number.push_back(c);
    close(fds[0]);
    if (number.empty()) return "Xorg did not start (see its log)";
    display_ = ":" + number;
    const std::string x = "DISPLAY=" + display_ + " xrandr";
    if (std::system((x + " --output DUMMY0 --mode 1280x1024 >/dev/null 2>&1").c_str()) != 0 ||
        std::system((x + " --addmode DUMMY1 1024x768 >/dev/null 2>&1").c_str()) != 0 ||
        std::system((x + " --output DUMMY1 --mode 1024x768 --pos 1280x0 >/dev/null 2>&1").c_str()) != 0)
      return "xrandr could not make the second monitor";
    // Listing the monitors once makes the server build its monitor list,
    // which the toolkit reads (before that it sees one monitor).
    if (CommandOutput(x + " --listmonitors").find("Monitors: 2") == std::string::npos)
      return "xrandr lists no two monitors";
    return "";
  }
  const std::string& Display() const { return display_; }

 private:
  pid_t pid_ = -1;
  std::string dir_;
  std::string display_;
};

TEST(DialogPlacement, TwoMonitors) {
  DummyXorg xorg;
  const std::string why = xorg.Start();
  if (!why.empty()) GTEST_SKIP() << "two monitors need Xorg with the dummy driver: " << why;
  // Without Xvfb's cookie file: the dummy server takes local clients as they are.
  // It stays on that display (not on a window-manager variant's own).
  const std::string child = "env -u XAUTHORITY -u LAUNCHER_TEST_WINDOW_MANAGER DISPLAY=" + xorg.Display() + " /proc/" +
                            std::to_string(getpid()) +
                            "/exe --gtest_also_run_disabled_tests"
                            " --gtest_filter=DialogPlacement.DISABLED_OnTheSecondMonitor 2>&1";
  FILE* p = popen(child.c_str(), "r");
  ASSERT_NE(p, nullptr);
  std::string out;
  char buf[1024];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  const int status = pclose(p);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << out;
  EXPECT_NE(out.find("[  PASSED  ] 1 test"), std::string::npos) << out;
}

}  // namespace

int main(int argc, char** argv) { return RunWxTests(argc, argv); }
