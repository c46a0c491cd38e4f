// Dialog placement: the screen a rectangle overlaps most, and dialogs centred
// on the client's window or on the screen, judged by xdotool's view of the
// real window and its frame; on two monitors of an Xorg dummy server the dialog lands on
// the second one exactly.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/dialog.h>
#include <wx/display.h>

#include "windows/dialog_placement.h"

#include "tests/support/command_output.h"
#include "tests/support/wx_test_main.h"
#include "tests/support/x11_kit.h"

namespace {

// A window's frame as seen from outside: the window's absolute position and
// size by xwininfo, grown by the frame extents the window manager set on it
// (xprop); the window alone on the bare display.
struct Frame {
  int x = 0, y = 0, width = 0, height = 0;
  std::string Text() const {
    return std::to_string(x) + "," + std::to_string(y) + " " + std::to_string(width) + "x" + std::to_string(height);
  }
};

bool MeasureFrame(const wxString& title, Frame& frame) {
  const std::string id = CommandOutput("xdotool search --onlyvisible --name '^" + std::string(title.utf8_str()) +
                                       "$' 2>/dev/null | head -n 1");
  if (id.empty()) return false;
  const std::string window = id.substr(0, id.find('\n'));
  const std::string info = CommandOutput("xwininfo -id " + window + " 2>/dev/null");
  const auto field = [&](const char* name, int& value) {
    const size_t at = info.find(name);
    if (at == std::string::npos) return false;
    value = std::atoi(info.c_str() + at + std::strlen(name));
    return true;
  };
  Frame f;
  if (!field("Absolute upper-left X:", f.x) || !field("Absolute upper-left Y:", f.y) || !field("Width:", f.width) ||
      !field("Height:", f.height))
    return false;
  // "_NET_FRAME_EXTENTS(CARDINAL) = left, right, top, bottom"
  const std::string extents = CommandOutput("xprop -id " + window + " _NET_FRAME_EXTENTS 2>/dev/null");
  int left = 0, right = 0, top = 0, bottom = 0;
  const size_t eq = extents.find(" = ");
  if (eq != std::string::npos)
    std::sscanf(extents.c_str() + eq + 3, "%d, %d, %d, %d", &left, &right, &top, &bottom);
  else if (!TestWindowManager().empty())
    return false;  // not framed yet
  frame = {f.x - left, f.y - top, f.width + left + right, f.height + top + bottom};
  return true;
}

// Where a frame of the given size belongs.
using Want = std::function<std::pair<int, int>(const Frame&)>;

// Polls (running the toolkit's events) until the frame of the window with
// the title lies where `want` puts it or 30 s of wall-clock time are up;
// the last frame seen.
Frame WaitForFrame(const wxString& title, const Want& want, bool& placed) {
  Frame seen;
  placed = false;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    wxTheApp->Yield(true);
    Frame f;
    if (MeasureFrame(title, f)) {
      seen = f;
      if (std::make_pair(f.x, f.y) == want(f)) {
        placed = true;
        return seen;
      }
    }
    usleep(20000);
  }
  return seen;
}

// A dialog of the given size and style placed by CentreOnClient and shown;
// whether its frame came to lie where `want` puts it.
::testing::AssertionResult Place(const wxString& title, long style, int w, int h, int cx, int cy, bool shown,
                                 const Want& want) {
  auto* dialog = new wxDialog(nullptr, wxID_ANY, title, wxDefaultPosition, wxSize(w, h), style);
  dialog->SetSize(w, h);
  CentreOnClient(dialog, cx, cy, shown);
  dialog->Show();
  // On the bare display the window alone is placed, at the size it was
  // given; under a manager its frame, at the size the manager made it.
  const Want target = TestWindowManager().empty() ? Want([&](const Frame&) { return want(Frame{0, 0, w, h}); }) : want;
  bool placed = false;
  const Frame seen = WaitForFrame(title, target, placed);
  dialog->Destroy();
  wxTheApp->Yield(true);
  const auto [x, y] = target(seen);
  if (placed) return ::testing::AssertionSuccess();
  return ::testing::AssertionFailure() << title << ": frame at " << seen.Text() << ", wanted at " << x << "," << y;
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

// Each style is a kind of window the manager frames alike; the first of a
// kind is one whose frame the toolkit has not seen yet.
TEST(DialogPlacement, CentredOnTheClientOrOnTheScreen) {
  const wxRect screen = wxDisplay(0u).GetClientArea();
  const Want onScreen = [&](const Frame& f) {
    return std::make_pair(screen.x + (screen.width - f.width) / 2, screen.y + (screen.height - f.height) / 2);
  };
  const Want onClient = [](const Frame& f) { return std::make_pair(800 - f.width / 2, 500 - f.height / 2); };
  const long caption = wxCAPTION, resizable = wxDEFAULT_DIALOG_STYLE | wxRESIZE_BORDER, plain = wxCAPTION | wxCLOSE_BOX;
  EXPECT_TRUE(Place("placement-first-on-client", resizable, 401, 300, 800, 500, true, onClient));
  EXPECT_TRUE(Place("placement-no-report", caption, 401, 300, 0, 0, true, onScreen));
  EXPECT_TRUE(Place("placement-x0", caption, 401, 300, 0, 500, true, onScreen));
  EXPECT_TRUE(Place("placement-y0", caption, 401, 300, 800, 0, true, onScreen));
  EXPECT_TRUE(Place("placement-not-shown", caption, 401, 300, 800, 500, false, onScreen));
  EXPECT_TRUE(Place("placement-400", caption, 400, 300, 800, 500, true, onClient));
  EXPECT_TRUE(Place("placement-401", caption, 401, 301, 800, 500, true, onClient));
  EXPECT_TRUE(Place("placement-first-plain", plain, 401, 301, 800, 500, true, onClient));
  EXPECT_TRUE(Place("placement-again-on-client", resizable, 401, 301, 800, 500, true, onClient));
}

// Runs in a child on the two-monitor Xorg server.
TEST(DialogPlacement, DISABLED_OnTheSecondMonitor) {
  ASSERT_EQ(wxDisplay::GetCount(), 2u);
  EXPECT_EQ(ScreenForRect(ScreenRect{1600, 200, 400, 300}), 1);
  EXPECT_TRUE(Place("placement-second", wxCAPTION, 401, 300, 1280 + 512, 384, true,
                    [](const Frame&) { return std::make_pair(1592, 234); }));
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
