// The splash on a real X server: geometry, shaped outline, button states,
// quitting, dragging with the saved position, terms links and the status and
// progress written from another thread. Each test starts its own Xvfb and a
// harness process that runs the launcher's own application: its worker gets
// its configuration from a loopback server whose one client file never
// arrives, so the launcher stays at the splash.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>

#include <gtest/gtest.h>

#include "foundation/base64.h"

#include "tests/support/client_file_fixtures.h"
#include "tests/support/content_server.h"
#include "tests/support/x11_kit.h"

namespace {

constexpr int kScreenW = 1280, kScreenH = 1024;
constexpr int kFrameW = 738, kFrameH = 526;
// Frame pixels of the Close button (layout 684,12 + origin 9,37) and the bar.
constexpr int kCloseX = 693, kCloseY = 49, kButton = 24;
constexpr int kBarX = 164, kBarY = 442, kBarW = 412, kBarH = 10;
// Message box in frame pixels.
constexpr int kMessageX = 154, kMessageY = 410, kMessageW = 430, kMessageH = 20;
// Terms box in frame pixels (layout 130,418 + origin).
constexpr int kTermsX = 139, kTermsY = 440, kTermsW = 460, kTermsH = 60;

String TempDir() {
  char name[] = "/tmp/splash_window_test.XXXXXX";
  return mkdtemp(name) ? String(name) : String();
}

String ReadFile(const String& path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// The terms text of the second configuration. The first link has a blank
// before its address and is refused.
const char kTerms[] =
    "See [ \"https://refused.example/\"Rules] and our [\"https://example.test/terms?lang=en&v=2\"Terms of Use]";

class SplashWindow : public testing::Test {
 protected:
  // Two loopback servers: one whose one signed client file stalls, and one
  // serving the configurations "/config" and "/config-terms" that name it.
  static void SetUpTestSuite() {
    root = MakeTestTempDir("splashfiles");
    if (root.empty()) return;
    { std::ofstream(root + "/client") << "client"; }
    ClientFileBatch batch(root);
    batch.Add("stall", 0, "client", root + "/client", "--delay 3600");
    if (!batch.MakeAndServe(files)) return;
    const String base =
        ReadTestFile(root + "/stall/client_files.cfg") + "binary_name=client\ncodebase=" + files->Url("/stall/") + "\n";
    auto route = [](const String& body) {
      String encoded;
      Base64Encode(encoded, body.data(), body.size(), GetBase64Codec().standard);
      return "{\"status\": 200, \"headers\": {\"Content-Type\": \"text/plain; charset=ISO-8859-1\"}, "
             "\"body_base64\": \"" +
             encoded + "\"}";
    };
    configs = std::make_unique<ContentServer>();
    if (!configs->StartWithRoutes("{\"routes\": {\"/config\": " + route(base) +
                                  ", \"/config-terms\": " + route(base + "msg=tandc=" + kTerms + "\n") + "}}"))
      configs.reset();
  }
  static void TearDownTestSuite() {
    configs.reset();
    files.reset();
    if (!root.empty()) std::filesystem::remove_all(root);
  }

  void SetUp() override {
    ASSERT_TRUE(configs) << "the loopback servers did not start";
    ASSERT_TRUE(display.Start(kScreenW, kScreenH)) << "Xvfb did not start";
    home = TempDir();
    ASSERT_FALSE(home.empty());
    ASSERT_TRUE(CaptureScreen(display, rootBefore));
  }

  void TearDown() override {
    // Screenshots and logs stay behind for a failed test.
    if (!HasFailure() && !home.empty()) std::filesystem::remove_all(home);
  }

  // Starts the harness with the configuration at `config` and waits for its
  // window.
  void Launch(ChildProcess& child, std::vector<String> args, std::vector<String> env = {},
              const char* config = "/config") {
    args.insert(args.begin(), {SPLASH_HARNESS, "--configURI", configs->Url(config)});
    env.push_back("HOME=" + home);
    ASSERT_TRUE(child.Start(display, args, env, home + "/harness.log"));
    window = WaitForWindow(display, "Solvenna", child.Pid(), 60000);
    ASSERT_NE(window, 0u) << ReadFile(home + "/harness.log");
    ASSERT_TRUE(GetWindowGeometry(display, window, geometry));
  }

  Screenshot Shot() {
    Screenshot s;
    EXPECT_TRUE(CaptureScreen(display, s));
    return s;
  }

  // Screen pixel of a frame point.
  Screenshot::Pixel FramePixel(const Screenshot& s, int x, int y) const { return s.At(geometry.x + x, geometry.y + y); }

  int64_t CloseDiff(const Screenshot& a, const Screenshot& b) const {
    return a.Difference(b, geometry.x + kCloseX, geometry.y + kCloseY, kButton, kButton);
  }

  // Waits until the Close button's pixels differ from reference (or stay equal).
  bool CloseChanges(const Screenshot& reference, bool differ, Screenshot* now) {
    return Eventually(10000, [&] {
      *now = Shot();
      return (CloseDiff(*now, reference) > 2000) == differ;
    });
  }

  void Keep(const Screenshot& s, const char* name) { s.SavePpm(home + "/" + name + ".ppm"); }

  // Waits until the frame is drawn where it stands now; the screen then.
  Screenshot WaitDrawn() {
    Screenshot s;
    EXPECT_TRUE(Eventually(10000, [&] {
      s = Shot();
      return !(FramePixel(s, 100, 200) == rootBefore.At(geometry.x + 100, geometry.y + 200));
    })) << "the frame was not drawn";
    return s;
  }

  // Moves onto Close and presses it, each step once its effect shows (hover,
  // then pressed); the screen with the pressed button, hover in *hover.
  Screenshot PressClose(const Screenshot& normal, Screenshot* hover = nullptr) {
    Screenshot hovered, pressed;
    EXPECT_TRUE(MovePointer(display, CloseX(), CloseY()));
    EXPECT_TRUE(CloseChanges(normal, true, &hovered)) << "hover did not change the button";
    EXPECT_TRUE(PressButton(display));
    EXPECT_TRUE(Eventually(10000, [&] {
      pressed = Shot();
      return CloseDiff(pressed, hovered) > 2000 && CloseDiff(pressed, normal) > 2000;
    })) << "pressing did not change the button";
    if (hover) *hover = hovered;
    return pressed;
  }

  // Screen point at the centre of the Close button.
  int CloseX() const { return geometry.x + kCloseX + kButton / 2; }
  int CloseY() const { return geometry.y + kCloseY + kButton / 2; }

  static inline String root;
  static inline std::unique_ptr<ContentServer> files, configs;
  XDisplay display;
  String home;
  Screenshot rootBefore;
  unsigned long window = 0;
  WindowGeometry geometry;
};

TEST_F(SplashWindow, CentredShapedAndButtonStatesThenCloseQuits) {
  ChildProcess child;
  ASSERT_NO_FATAL_FAILURE(Launch(child, {}));
  EXPECT_EQ(geometry.width, kFrameW);
  EXPECT_EQ(geometry.height, kFrameH);
  // Nothing stored yet: centred on the screen.
  EXPECT_EQ(geometry.x, (kScreenW - kFrameW) / 2);
  EXPECT_EQ(geometry.y, (kScreenH - kFrameH) / 2);

  // The outline: the figure reaches the top edge, the shadow's inner part
  // belongs to the window, its outer part and the corners above the
  // background do not.
  WindowGeometry shape;
  ASSERT_TRUE(GetShapeExtents(display, window, shape));
  EXPECT_EQ(shape.y, 0);
  EXPECT_GT(shape.x, 0);
  EXPECT_LT(shape.x, 9);
  EXPECT_LT(shape.width, kFrameW);
  EXPECT_LT(shape.height, kFrameH);

  const Screenshot normal = WaitDrawn();
  Keep(normal, "normal");
  for (auto [x, y] : {std::pair{1, 1}, {20, 10}, {kFrameW - 2, 20}, {kFrameW - 2, kFrameH - 2}, {400, 5}}) {
    SCOPED_TRACE(testing::Message() << "frame point " << x << "," << y);
    EXPECT_EQ(FramePixel(normal, x, y), rootBefore.At(geometry.x + x, geometry.y + y));
  }

  Screenshot hover;
  const Screenshot pressed = PressClose(normal, &hover);
  ASSERT_FALSE(HasFailure());
  Keep(hover, "hover");
  Keep(pressed, "pressed");

  // Released off the button: no quit, and the button is normal again.
  ASSERT_TRUE(MovePointer(display, CloseX() - 200, CloseY() + 150));
  ASSERT_TRUE(ReleaseButton(display));
  Screenshot after;
  ASSERT_TRUE(CloseChanges(normal, false, &after));
  EXPECT_TRUE(child.Running());

  // The Settings button (a picture without alpha) has its hover state too.
  ASSERT_TRUE(MovePointer(display, geometry.x + 26 + 16, geometry.y + 468 + 16));
  ASSERT_TRUE(Eventually(10000, [&] {
    Screenshot s = Shot();
    return s.Difference(normal, geometry.x + 26, geometry.y + 468, 32, 32) > 2000;
  })) << "hover did not change the Settings button";

  // A real click on Close with no client ends the launcher.
  PressClose(normal);
  ASSERT_FALSE(HasFailure());
  ASSERT_TRUE(ReleaseButton(display));
  int status = -1;
  ASSERT_TRUE(child.Wait(30000, &status)) << "the launcher did not end";
  EXPECT_EQ(status, 0);
}

TEST_F(SplashWindow, WhileStoppingCloseIsInertAndThePointerChangesNothing) {
  ChildProcess child;
  ASSERT_NO_FATAL_FAILURE(Launch(child, {"--pending", "17"}));
  const Screenshot normal = WaitDrawn();
  ASSERT_TRUE(MovePointer(display, CloseX(), CloseY()));
  ASSERT_TRUE(PressButton(display));
  // Pressing Close begins a drag instead, and the frame does not follow.
  ASSERT_TRUE(MovePointer(display, CloseX() - 100, CloseY() + 100));
  ASSERT_TRUE(ReleaseButton(display));
  // The Settings button still reacts: once its press shows, everything
  // before it has been handled.
  const int sx = geometry.x + 26 + 16, sy = geometry.y + 468 + 16;
  ASSERT_TRUE(MovePointer(display, sx, sy));
  ASSERT_TRUE(PressButton(display));
  ASSERT_TRUE(Eventually(10000, [&] {
    return Shot().Difference(normal, geometry.x + 26, geometry.y + 468, 32, 32) > 2000;
  })) << "the Settings button did not react";
  ASSERT_TRUE(ReleaseButton(display));
  Screenshot after = Shot();
  EXPECT_LT(CloseDiff(after, normal), 2000) << "the button reacted";
  WindowGeometry now;
  ASSERT_TRUE(GetWindowGeometry(display, window, now));
  EXPECT_EQ(now.x, geometry.x);
  EXPECT_EQ(now.y, geometry.y);
  EXPECT_TRUE(child.Running());
}

TEST_F(SplashWindow, DragMovesTheWindowAndTheNextStartUsesThePosition) {
  {
    ChildProcess child;
    ASSERT_NO_FATAL_FAILURE(Launch(child, {}));
    const WindowGeometry start = geometry;
    const int fromX = start.x + 300, fromY = start.y + 150;
    // Each step of the drag waits until the frame has followed it.
    ASSERT_TRUE(MovePointer(display, fromX, fromY));
    ASSERT_TRUE(PressButton(display));
    constexpr int kSteps = 4;
    for (int i = 1; i <= kSteps; ++i) {
      const int dx = 120 * i / kSteps, dy = -90 * i / kSteps;
      ASSERT_TRUE(MovePointer(display, fromX + dx, fromY + dy));
      ASSERT_TRUE(WaitForGeometry(display, window, 10000,
                                  [&](const WindowGeometry& g) { return g.x == start.x + dx && g.y == start.y + dy; }))
          << "the frame did not follow step " << i;
    }
    ASSERT_TRUE(ReleaseButton(display));
    ASSERT_TRUE(GetWindowGeometry(display, window, geometry));
    PressClose(WaitDrawn());
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(ReleaseButton(display));
    ASSERT_TRUE(child.Wait(30000));
  }
  const String stored = ReadFile(home + "/.Solvenna");
  EXPECT_NE(stored.find("[Persistent_Options/LauncherSplash/Splash]"), String::npos) << stored;
  const int wantX = (kScreenW - kFrameW) / 2 + 120, wantY = (kScreenH - kFrameH) / 2 - 90;
  EXPECT_NE(stored.find("x=" + std::to_string(wantX)), String::npos) << stored;
  EXPECT_NE(stored.find("y=" + std::to_string(wantY)), String::npos) << stored;

  ChildProcess again;
  ASSERT_NO_FATAL_FAILURE(Launch(again, {}));
  EXPECT_EQ(geometry.x, wantX);
  EXPECT_EQ(geometry.y, wantY);
}

// Whether another client may take the pointer now (no window holds it
// grabbed): python3-xlib grabs it on the root window and lets it go again.
bool PointerIsFree(const XDisplay& display) {
  const char* script =
      "import sys\nfrom Xlib import display, X\nd = display.Display()\n"
      "r = d.screen().root.grab_pointer(False, X.ButtonPressMask, X.GrabModeAsync, X.GrabModeAsync, X.NONE, X.NONE, "
      "X.CurrentTime)\nd.ungrab_pointer(X.CurrentTime)\nd.flush()\nsys.exit(0 if r == X.GrabSuccess else 3)\n";
  return RunTool(display, {"/usr/bin/python3", "-c", script}).status == 0;
}

TEST_F(SplashWindow, EscapeDuringADragPutsTheFrameBackAndLetsThePointerGo) {
  ChildProcess child;
  ASSERT_NO_FATAL_FAILURE(Launch(child, {}));
  const Screenshot normal = WaitDrawn();
  const WindowGeometry start = geometry;
  const int fromX = start.x + 300, fromY = start.y + 150;
  ASSERT_TRUE(MovePointer(display, fromX, fromY));
  ASSERT_TRUE(PressButton(display));
  ASSERT_TRUE(MovePointer(display, fromX + 80, fromY + 60));
  ASSERT_TRUE(WaitForGeometry(display, window, 10000, [&](const WindowGeometry& g) {
    return g.x == start.x + 80 && g.y == start.y + 60;
  })) << "the frame did not follow the drag";
  EXPECT_FALSE(PointerIsFree(display)) << "the drag does not hold the pointer";

  // Under a window manager the key does not always reach the splash during
  // the drag (which window has the keyboard then is the manager's call);
  // the launcher's own part is judged on the bare display.
  if (!display.WindowManager().empty()) {
    ASSERT_TRUE(ReleaseButton(display));
    GTEST_SKIP() << "the keyboard during a drag is the window manager's (" << display.WindowManager() << ")";
  }
  ASSERT_TRUE(PressKey(display, "Escape"));
  ASSERT_TRUE(WaitForGeometry(display, window, 10000, [&](const WindowGeometry& g) {
    return g.x == start.x && g.y == start.y;
  })) << "Escape did not put the frame back";
  EXPECT_TRUE(PointerIsFree(display)) << "the pointer is still held";
  // The button still held, the pointer goes onto Close: its hover shows
  // there, so the frame no longer follows the pointer.
  Screenshot hovered;
  ASSERT_TRUE(MovePointer(display, CloseX(), CloseY()));
  ASSERT_TRUE(CloseChanges(normal, true, &hovered)) << "the frame moved on with the pointer";
  ASSERT_TRUE(GetWindowGeometry(display, window, geometry));
  EXPECT_EQ(geometry.x, start.x);
  EXPECT_EQ(geometry.y, start.y);
  ASSERT_TRUE(ReleaseButton(display));
}

TEST_F(SplashWindow, StoredPositionOffEveryDisplayIsNotUsedAndNotCentred) {
  {
    std::ofstream out(home + "/.Solvenna");
    out << "[Persistent_Options/LauncherSplash/Splash]\nx=5000\ny=-3000\n";
  }
  ChildProcess child;
  ASSERT_NO_FATAL_FAILURE(Launch(child, {}));
  // A window manager places a window that asks for no place itself (openbox
  // centres it), so there only the bare display shows that the launcher did
  // not centre it.
  if (display.WindowManager().empty()) EXPECT_NE(geometry.x, (kScreenW - kFrameW) / 2);
  EXPECT_LT(geometry.x, kScreenW);
  EXPECT_GE(geometry.y, 0);
}

// Centre of the pixels in the terms box that carry the link colour, split
// into the clusters left and right of the largest horizontal gap. The rows
// of the progress bar, whose gold ends have that colour too, are left out.
struct Cluster {
  int x = 0, y = 0, count = 0;
};
std::vector<Cluster> LinkClusters(const Screenshot& s, const WindowGeometry& g) {
  std::vector<std::pair<int, int>> points;
  for (int y = kBarY + kBarH + 1; y < kTermsY + kTermsH; ++y)
    for (int x = kTermsX; x < kTermsX + kTermsW; ++x) {
      Screenshot::Pixel p = s.At(g.x + x, g.y + y);
      if (p.r > 180 && p.g > 150 && p.b < 90) points.push_back({x, y});
    }
  std::vector<Cluster> clusters;
  if (points.empty()) return clusters;
  std::sort(points.begin(), points.end());
  size_t split = points.size();
  int gap = 0;
  for (size_t i = 1; i < points.size(); ++i)
    if (points[i].first - points[i - 1].first > gap) gap = points[i].first - points[i - 1].first, split = i;
  auto make = [&](size_t from, size_t to) {
    Cluster c;
    for (size_t i = from; i < to; ++i) c.x += points[i].first, c.y += points[i].second;
    c.count = static_cast<int>(to - from);
    c.x /= c.count;
    c.y /= c.count;
    return c;
  };
  if (gap > 20) {
    clusters.push_back(make(0, split));
    clusters.push_back(make(split, points.size()));
  } else {
    clusters.push_back(make(0, points.size()));
  }
  return clusters;
}

TEST_F(SplashWindow, TermsLinkClickHandsExactlyItsAddressToTheBrowser) {
  // A fake browser opener first in PATH logs its arguments.
  const String bin = home + "/bin", log = home + "/opened.log";
  ASSERT_EQ(mkdir(bin.c_str(), 0755), 0);
  {
    std::ofstream out(bin + "/xdg-open");
    out << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" << log << "'; done\n";
  }
  ASSERT_EQ(chmod((bin + "/xdg-open").c_str(), 0755), 0);
  const char* path = getenv("PATH");
  ChildProcess child;
  ASSERT_NO_FATAL_FAILURE(Launch(child, {}, {"PATH=" + bin + ":" + (path ? path : "/usr/bin:/bin")}, "/config-terms"));
  std::vector<Cluster> links;
  Screenshot s;
  ASSERT_TRUE(Eventually(10000, [&] {
    s = Shot();
    links = LinkClusters(s, geometry);
    return links.size() == 2;
  })) << "two links in the link colour expected";
  Keep(s, "terms");

  // Beside the links (plain text, left of the first link): nothing opens.
  ASSERT_TRUE(ClickAt(display, geometry.x + links[0].x - 60, geometry.y + links[0].y));
  // The refused link: nothing opens either.
  ASSERT_TRUE(ClickAt(display, geometry.x + links[0].x, geometry.y + links[0].y));
  // The good link, twice: the second answer comes after every earlier click
  // has been handled.
  const String good = "https://example.test/terms?lang=en&v=2\n";
  ASSERT_TRUE(ClickAt(display, geometry.x + links[1].x, geometry.y + links[1].y));
  ASSERT_TRUE(Eventually(15000, [&] { return !ReadFile(log).empty(); })) << "the browser was not asked";
  ASSERT_TRUE(ClickAt(display, geometry.x + links[1].x, geometry.y + links[1].y));
  ASSERT_TRUE(Eventually(15000, [&] { return ReadFile(log).size() >= 2 * good.size(); })) << ReadFile(log);
  // A double click opens it twice: its second press comes as a double click.
  // A click beside the links first, so that its first press does not make a
  // double (and its second a triple) click with the click before.
  ASSERT_TRUE(ClickAt(display, geometry.x + links[0].x - 60, geometry.y + links[0].y));
  ASSERT_TRUE(MovePointer(display, geometry.x + links[1].x, geometry.y + links[1].y));
  ASSERT_EQ(RunTool(display, {"xdotool", "click", "--repeat", "2", "--delay", "40", "1"}).status, 0);
  ASSERT_TRUE(Eventually(15000, [&] { return ReadFile(log).size() >= 4 * good.size(); })) << ReadFile(log);
  EXPECT_EQ(ReadFile(log), good + good + good + good);
  EXPECT_TRUE(child.Running());
}

TEST_F(SplashWindow, StatusAndProgressFromAnotherThreadAppear) {
  ChildProcess child;
  ASSERT_NO_FATAL_FAILURE(
      Launch(child, {"--feed-status", "Checking the game files, please wait", "--feed-progress", "50/100"}));
  const Screenshot before = WaitDrawn();
  // Width of the status text: columns with the status colour (#a8d0d2-ish).
  auto textColumns = [&](const Screenshot& s) {
    int columns = 0;
    for (int x = kMessageX; x < kMessageX + kMessageW; ++x)
      for (int y = kMessageY; y < kMessageY + kMessageH; ++y) {
        Screenshot::Pixel p = FramePixel(s, x, y);
        if (p.g > 120 && p.b > 120 && p.r > 90) {
          ++columns;
          break;
        }
      }
    return columns;
  };
  auto brightness = [&](const Screenshot& s, int x) {
    Screenshot::Pixel p = FramePixel(s, x, kBarY + kBarH / 2);
    return p.r + p.g + p.b;
  };
  const int loadingColumns = textColumns(before);
  EXPECT_GT(loadingColumns, 10);                   // "Loading..."
  EXPECT_LT(brightness(before, kBarX + 50), 100);  // no bar yet

  { std::ofstream go(home + "/go"); }
  Screenshot after;
  ASSERT_TRUE(Eventually(15000, [&] {
    after = Shot();
    return textColumns(after) > loadingColumns + 60 && brightness(after, kBarX + kBarW / 2 - 20) > 200;
  })) << "status and progress did not appear";
  Keep(after, "progress");
  // Half the bar: its left part lit, its right part still the empty trough.
  EXPECT_GT(brightness(after, kBarX + 20), 200);
  EXPECT_LT(brightness(after, kBarX + kBarW / 2 + 20), 100);
  EXPECT_LT(brightness(after, kBarX + kBarW - 20), 100);
}

}  // namespace
