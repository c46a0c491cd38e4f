#pragma once
// The real launcher with a scriptable client for the dialog tests: a private
// Xvfb, a loopback content server serving a configuration and the python
// client (tools/python_client) packed and signed as the client executable,
// and helpers to drive the client, read the frames it received and find the
// launcher's windows.
//
// Thread rule: one thread at a time.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "tests/app/launcher_harness.h"
#include "tests/support/client_commands.h"
#include "tests/support/command_output.h"
#include "tests/support/content_server.h"
#include "tests/support/x11_kit.h"

namespace dialogs {

// One frame the client received.
struct Frame {
  int type = -1;
  int version = 0;
  std::string payloadHex;
};

inline std::string Quote(const std::string& s) {
  std::string out = "'";
  for (char c : s) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return out + "'";
}

// Client commands for the folder-move reports.
using client_commands::Begin;
using client_commands::Finished;
using client_commands::Hex;
using client_commands::Queued;
using client_commands::Started;
using client_commands::Str;
using client_commands::U16;

class DialogRun {
 public:
  // Texts of the configuration every run has.
  static std::string Messages() {
    return "msg=message=Question\nmsg=kvr_confirm_quit=Really quit?\nmsg=kvr_never_ask=Never ask again\n"
           "msg=options=Options window\nmsg=language=Language\nmsg=lang0=English\nmsg=lang1=Deutsch\n"
           "msg=lang2=Francais\nmsg=lang3=Portugues\nmsg=kvr_not_enough_space=Not enough space\n"
           "msg=changes_on_restart=Changes on restart\nmsg=kvr_single_instance_options=Another launcher runs\n";
  }

  // Starts everything up to a logged-in client that sent its hello.
  // preferences: the preferences.cfg to start with (empty: none).
  void Start(const std::string& preferences = "", bool loggedIn = true) {
    ASSERT_TRUE(display.Start(1280, 1024)) << "Xvfb did not start";
    if (!windowManager.empty() && display.WindowManager().empty()) {
      const String why = display.StartWindowManager(windowManager);
      if (!why.empty()) GTEST_SKIP() << why;
    }
    // A home set before the start is a later start of the same player's.
    if (home.empty()) home = harness::MakeTempDir(homeTag.c_str());
    ASSERT_FALSE(home.empty());
    content = home + "/content";
    ASSERT_TRUE(mkdir(content.c_str(), 0755) == 0 || errno == EEXIST);
    const std::string make = "python3 " + Quote(LAUNCHER_SOURCE_DIR "/tools/make_client_files/make_client_files.py") +
                             " --key " + Quote(LAUNCHER_SOURCE_DIR "/tools/demo_keys/demo_signing_key.pem") +
                             " --out-dir " + Quote(content) +
                             " --url-path /files/ --index 0 --name Vostrahel --input " +
                             Quote(LAUNCHER_SOURCE_DIR "/tools/python_client/python_client.py") + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(make.c_str()), 0);
    const std::string addRoute =
        "python3 -c 'import json,sys; d=sys.argv[1]; r=json.load(open(d+\"/routes.json\")); "
        "r[\"routes\"][\"/launcher.cfg\"]={\"body_file\": d+\"/launcher.cfg\", \"headers\": {\"Content-Type\": "
        "\"text/plain; charset=ISO-8859-1\"}}; json.dump(r, open(d+\"/routes.json\",\"w\"))' " +
        Quote(content);
    ASSERT_EQ(std::system(addRoute.c_str()), 0);
    if (beforeServe) {
      ASSERT_NO_FATAL_FAILURE(beforeServe());
    }
    server = std::make_unique<ContentServer>();
    ContentServer::Options options;
    options.routesFile = content + "/routes.json";
    ASSERT_TRUE(server->Start(options));
    std::string config = "title=Vostrahel test\nbinary_name=Vostrahel\ncodebase=" + server->Url("/files/") +
                         "\nlauncher_version=" + launcherVersion + "\n" +
                         harness::ReadFile(content + "/client_files.cfg") + Messages() + extraConfig;
    ASSERT_TRUE(WriteTestFile(content + "/launcher.cfg", config));
    if (!preferences.empty()) {
      ASSERT_EQ(std::system(("mkdir -p " + Quote(home + "/Solva/launcher")).c_str()), 0);
      ASSERT_TRUE(WriteTestFile(PreferencesPath(), preferences));
    }
    launcher = std::make_unique<harness::LauncherProcess>(home, display.Name());
    launcher->extraEnvironment = extraEnvironment;
    // The built-in addresses (update image, change history) on this server.
    launcher->extraEnvironment.push_back("VOSTRAHEL_CONTENT_HOST=127.0.0.1:" + std::to_string(server->Port()));
    const std::vector<std::string> args = {"--configURI", server->Url("/launcher.cfg")};
    ASSERT_TRUE(wrapper.empty() ? launcher->Start(args) : launcher->StartHeld(wrapper, args, [](pid_t) {}));
    if (!expectClient) return;
    ASSERT_TRUE(harness::WaitUntil([&] { return access((home + "/client/ready").c_str(), F_OK) == 0; }, 120000))
        << "the client did not start; dialogs: " << launcher->DialogLog();
    ASSERT_TRUE(WaitForFrame(28)) << "no menu texts";
    if (loggedIn) Command("send 4");
  }

  ~DialogRun() {
    launcher.reset();
    server.reset();
    if (!home.empty() && !::testing::Test::HasFailure()) std::system(("rm -rf " + Quote(home)).c_str());
  }

  std::string PreferencesPath() const { return home + "/Solva/launcher/preferences.cfg"; }

  // Writes one command line to the client.
  void Command(const std::string& line) {
    const std::string fifo = home + "/client/commands";
    int fd = -1;
    ASSERT_TRUE(harness::WaitUntil(
        [&] {
          fd = open(fifo.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
          return fd >= 0;
        },
        30000))
        << "the client does not read its commands";
    const std::string text = line + "\n";
    EXPECT_EQ(write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    close(fd);
  }

  std::vector<Frame> Frames() const {
    std::vector<Frame> frames;
    std::istringstream in(harness::ReadFile(home + "/client/frames.log"));
    std::string line;
    while (std::getline(in, line)) {
      Frame f;
      std::istringstream words(line);
      words >> f.type >> f.version >> f.payloadHex;
      frames.push_back(f);
    }
    return frames;
  }
  // The frames of one type, in order.
  std::vector<Frame> FramesOf(int type) const {
    std::vector<Frame> out;
    for (const Frame& f : Frames())
      if (f.type == type) out.push_back(f);
    return out;
  }
  bool WaitForFrame(int type, size_t count = 1, int timeoutMs = 30000) const {
    return harness::WaitUntil([&] { return FramesOf(type).size() >= count; }, timeoutMs);
  }
  // Waits until the launcher has handled the messages the client sent
  // before: the UI thread handles the client's reports in their order, so
  // once the box of a move error sent after them is up, they have been
  // handled. The box (captioned `caption`, the stored language's "Error")
  // is then closed.
  void WaitForEarlierMessages(const std::string& caption = "Error") {
    const std::string text = "handled up to here " + std::to_string(++fences_);
    Command("send 15 00" + Str(text));
    ASSERT_TRUE(
        harness::WaitUntil([&] { return launcher->DialogLog().find("Error: " + text) != std::string::npos; }, 30000))
        << launcher->DialogLog();
    const unsigned long box = Window(caption);
    ASSERT_NE(box, 0u) << launcher->DialogLog();
    ExpectDialogOfTheSplash(box);
    ASSERT_TRUE(Key(box, "Return"));
    ASSERT_TRUE(Gone(box));
  }
  // Types received after the first `from` frames.
  std::vector<int> TypesSince(size_t from) const {
    std::vector<int> out;
    std::vector<Frame> all = Frames();
    for (size_t i = from; i < all.size(); ++i) out.push_back(all[i].type);
    return out;
  }

  // The visible window of the launcher titled `title`.
  unsigned long Window(const std::string& title, int timeoutMs = 30000) {
    return WaitForWindow(display, title, launcher->Pid(), timeoutMs);
  }
  // Whether the window exists and is shown, now.
  bool Viewable(unsigned long window) {
    ToolResult r = RunTool(display, {"xwininfo", "-id", std::to_string(window)});
    return r.status == 0 && r.out.find("IsViewable") != String::npos;
  }
  bool Gone(unsigned long window, int timeoutMs = 30000) {
    return Eventually(timeoutMs, [&] { return !Viewable(window); });
  }
  bool Key(unsigned long window, const std::string& key) {
    return RunTool(display, {"xdotool", "windowfocus", "--sync", std::to_string(window), "key", key}).status == 0;
  }
  // A close request from the window manager (WM_DELETE_WINDOW).
  bool CloseBox(unsigned long window) {
    const std::string script =
        "import sys\nfrom Xlib import display, protocol, X\nd = display.Display()\n"
        "w = d.create_resource_object('window', int(sys.argv[1]))\n"
        "p = d.intern_atom('WM_PROTOCOLS'); c = d.intern_atom('WM_DELETE_WINDOW')\n"
        "e = protocol.event.ClientMessage(window=w, client_type=p, data=(32, [c, X.CurrentTime, 0, 0, 0]))\n"
        "w.send_event(e, event_mask=0)\nd.flush()\n";
    // Debian's python3 holds python3-xlib.
    return RunTool(display, {"/usr/bin/python3", "-c", script, std::to_string(window)}).status == 0;
  }
  // The text selected on the display (the PRIMARY selection, as a middle
  // click would paste it), asked of its owner by python3-xlib; empty when
  // nothing is selected.
  std::string SelectedText() {
    const std::string script =
        "import sys\nfrom Xlib import display, X\nd = display.Display()\n"
        "w = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)\n"
        "prop = d.intern_atom('VT_SELECTION')\n"
        "w.convert_selection(d.intern_atom('PRIMARY'), d.intern_atom('UTF8_STRING'), prop, X.CurrentTime)\n"
        "d.flush()\nwhile True:\n  e = d.next_event()\n  if e.type == X.SelectionNotify: break\n"
        "if e.property != X.NONE:\n  v = w.get_full_property(prop, X.AnyPropertyType).value\n"
        "  sys.stdout.buffer.write(v if isinstance(v, bytes) else v.encode('utf-8'))\n";
    ToolResult r = RunTool(display, {"/usr/bin/python3", "-c", script});
    return r.status == 0 ? std::string(r.out) : std::string();
  }
  // Takes the selection away from its owner (a text field then drops its
  // selection), leaving none.
  bool ClearSelection() {
    const std::string script =
        "from Xlib import display, X\nd = display.Display()\n"
        "w = d.screen().root.create_window(0, 0, 1, 1, 0, X.CopyFromParent)\n"
        "w.set_selection_owner(d.intern_atom('PRIMARY'), X.CurrentTime)\nd.sync()\n";
    return RunTool(display, {"/usr/bin/python3", "-c", script}).status == 0;
  }
  std::string Property(unsigned long window, const std::string& name) {
    return RunTool(display, {"xprop", "-id", std::to_string(window), name}).out;
  }
  // The functions word of the window's _MOTIF_WM_HINTS (-1 when it has none).
  long MotifFunctions(unsigned long window) {
    const std::string hints = Property(window, "_MOTIF_WM_HINTS");
    const size_t comma = hints.find(", ");
    return comma == std::string::npos ? -1 : std::strtol(hints.c_str() + comma + 2, nullptr, 16);
  }
  // Whether the window manager is told to keep `window` above everything,
  // as a window of the launcher's splash.
  void ExpectAboveTheSplash(unsigned long window) {
    EXPECT_NE(Property(window, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
    ExpectDialogOfTheSplash(window);
  }
  // Whether the window manager is told that `window` is a dialog (or box)
  // of the launcher's splash: framed, stacked and placed as one.
  void ExpectDialogOfTheSplash(unsigned long window) {
    const std::string type = Property(window, "_NET_WM_WINDOW_TYPE");
    EXPECT_NE(type.find("= _NET_WM_WINDOW_TYPE_DIALOG"), std::string::npos) << type;
    char splash[32];
    std::snprintf(splash, sizeof splash, "0x%lx", Window("Solvenna"));
    const std::string transient = Property(window, "WM_TRANSIENT_FOR");
    EXPECT_NE(transient.find(std::string(splash) + "\n"), std::string::npos) << transient;
  }

  // Another application's window: a plain window of a python3-xlib
  // program, titled "Another application", placed (as its user asked) at
  // (x, y) with the given size; it writes a line to its log for each key it
  // receives. Its id, 0 when it did not show.
  unsigned long OpenAnotherApplication(ChildProcess& process, int x, int y, int width, int height) {
    const std::string script =
        "import sys\nfrom Xlib import display, X, Xutil\nd = display.Display()\ns = d.screen()\n"
        "x, y, w, h = map(int, sys.argv[1:5])\n"
        "win = s.root.create_window(x, y, w, h, 0, s.root_depth, background_pixel=s.white_pixel,\n"
        "                           event_mask=X.KeyPressMask)\n"
        "win.set_wm_name('Another application')\n"
        "win.set_wm_normal_hints(flags=Xutil.USPosition | Xutil.USSize, x=x, y=y, width=w, height=h)\n"
        "win.set_wm_hints(flags=Xutil.InputHint, input=1)\nwin.map()\nd.flush()\n"
        "while True:\n  if d.next_event().type == X.KeyPress: print('key', flush=True)\n";
    if (!process.Start(display,
                       {"/usr/bin/python3", "-c", script, std::to_string(x), std::to_string(y), std::to_string(width),
                        std::to_string(height)},
                       {}, home + "/another_application.log"))
      return 0;
    // (It names no process of its own, so it is found by its title.)
    return WaitForWindow(display, "Another application", 0, 30000);
  }
  // The keys the other application received so far.
  size_t KeysOfAnotherApplication() const {
    const std::string log = harness::ReadFile(home + "/another_application.log");
    return static_cast<size_t>(std::count(log.begin(), log.end(), '\n'));
  }
  // Under a window manager: the player switches to the window (a click on
  // it, or its taskbar entry: the manager's _NET_ACTIVE_WINDOW), which then
  // has the keyboard focus.
  bool Activate(unsigned long window) {
    return RunTool(display, {"xdotool", "windowactivate", "--sync", std::to_string(window)}).status == 0 &&
           Eventually(30000, [&] { return HasFocus(display, window); });
  }

  // The splash's progress bar, in its window's pixels.
  static constexpr int kBarX = 164, kBarY = 442, kBarW = 412, kBarH = 10;
  // The client reports its loading progress (percent), and the splash shows
  // it: the bar is lit up to there.
  bool ReportProgress(unsigned long splash, int percent) {
    const float value = static_cast<float>(percent);
    uint32_t bits = 0;
    std::memcpy(&bits, &value, sizeof bits);
    char hex[16];
    std::snprintf(hex, sizeof hex, "%08x", bits);  // the client sends it big-endian
    Command(std::string("send 13 ") + hex);
    const int x = kBarX + kBarW * percent / 100 - 3;
    return Eventually(30000, [&] {
      Screenshot s;
      if (!CaptureScreen(display, s, splash)) return false;
      const Screenshot::Pixel p = s.At(x, kBarY + kBarH / 2);
      return p.r + p.g + p.b > 200;  // the empty trough is dark
    });
  }

  // A window's place in the stack, bottom 0 (its frame's under a manager).
  long Place(const std::vector<unsigned long>& order, unsigned long window) {
    return StackingPlace(order, display, window);
  }

  // The splash's repaints (here for the client's loading progress) leave
  // `window`, open on it, above it with the keyboard focus, and leave
  // another application's window shown over the splash where it is.
  void ExpectOnTopThroughARepaint(unsigned long window) {
    const unsigned long splash = Window("Solvenna");
    ASSERT_TRUE(Eventually(30000, [&] { return HasFocus(display, window); }))
        << std::hex << "focus 0x" << InputFocus(display) << ", dialog 0x" << window << ", splash 0x" << splash;
    ASSERT_NE(splash, 0u);
    // Over the splash's top half, clear of its bar.
    WindowGeometry at;
    ASSERT_TRUE(GetWindowGeometry(display, splash, at));
    ChildProcess other;
    const unsigned long otherWindow = OpenAnotherApplication(other, at.x + 60, at.y + 60, 600, 300);
    ASSERT_NE(otherWindow, 0u);
    // Under a manager it may take the focus; the repaint must not move it.
    ASSERT_TRUE(Eventually(30000, [&] {
      const std::vector<unsigned long> order = StackingOrder(display);
      return Place(order, otherWindow) > Place(order, splash);
    }));
    unsigned long focus = window;
    if (!display.WindowManager().empty()) {
      ASSERT_TRUE(Activate(otherWindow));
      focus = otherWindow;
    }
    for (int percent : {37, 74}) ASSERT_TRUE(ReportProgress(splash, percent)) << percent << " % not shown";
    const std::vector<unsigned long> order = StackingOrder(display);
    std::ostringstream seen;
    for (unsigned long w : order) seen << std::hex << " 0x" << w;
    EXPECT_LT(Place(order, splash), Place(order, otherWindow)) << "bottom to top:" << seen.str();
    EXPECT_LT(Place(order, splash), Place(order, window)) << "bottom to top:" << seen.str();
    EXPECT_TRUE(HasFocus(display, focus)) << std::hex << "focus 0x" << InputFocus(display) << ", other 0x"
                                          << otherWindow << ", splash 0x" << splash << ", dialog 0x" << window;
  }

  // Set before Start: the window manager the display runs (empty: the test
  // run's, TestWindowManager). Start skips the test when it cannot start.
  std::string windowManager;
  // Set before Start: a program that ends by executing the launcher and its
  // arguments, with the launcher's environment (absolute path first; empty:
  // none).
  std::vector<std::string> wrapper;
  // A wrapper that runs the launcher in a mount namespace of its own (root
  // only), after the shell commands `setup` (mounts) have succeeded there.
  static std::vector<std::string> InPrivateMounts(const std::string& setup) {
    return {"/usr/bin/unshare", "-m", "--propagation", "private", "/bin/sh", "-c", setup + " && exec \"$@\"", "sh"};
  }

  // Settings of Start: the home folder's tag (the home is
  // /tmp/vt-<tag>-XXXXXX), the configuration's "launcher_version" and more
  // lines for it, the launcher's extra environment, whether a client is to
  // start (Start returns once the launcher runs when not), and a step run
  // once the content folder and its routes exist, before the server starts.
  std::string homeTag = "dialogs";
  std::string launcherVersion = "224";
  std::string extraConfig;
  std::vector<std::string> extraEnvironment;
  bool expectClient = true;
  std::function<void()> beforeServe;

  XDisplay display;
  std::string home;
  std::string content;
  std::unique_ptr<ContentServer> server;
  std::unique_ptr<harness::LauncherProcess> launcher;

 private:
  int fences_ = 0;
};

}  // namespace dialogs
