#pragma once
// Test kit for real windows: a private Xvfb display per test, child
// processes on it, and the standard X tools (xdotool, xwininfo) to find
// windows, read their geometry and shape, move the pointer, click, drag and
// type. Screenshots are read over the X protocol in this process (a tool's
// start per look is too slow for polling on a loaded machine).
//
// Each test starts its own display, so tests running in parallel never see
// (or cover) each other's windows.
//
// Thread rule: one thread at a time per object; the free functions are
// thread-safe.
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "foundation/string.h"

#include "tests/support/eventually.h"

class ChildProcess;

// A private X server (Xvfb), stopped by the destructor, with a window
// manager on it when asked for one.
class XDisplay {
 public:
  XDisplay();
  ~XDisplay();
  XDisplay(const XDisplay&) = delete;
  XDisplay& operator=(const XDisplay&) = delete;

  // Starts Xvfb with one screen of the given size and 24-bit colour and waits
  // until it accepts clients; then the window manager the test run names
  // (TestWindowManager), if any. False when either does not start.
  bool Start(int width = 1280, int height = 1024);
  // Starts a window manager (openbox, xfwm4, metacity, mutter) on the
  // display and waits until it manages the screen. Empty when it does,
  // otherwise why not (not installed, ended, never took the screen).
  String StartWindowManager(const String& name);
  // ":<number>", for DISPLAY.
  const String& Name() const { return name_; }
  // The manager started on the display; empty on the bare display.
  const String& WindowManager() const { return managerName_; }

 private:
  pid_t pid_ = -1;
  String name_;
  std::unique_ptr<ChildProcess> manager_;
  String managerName_;
};

// The window manager every test display of this run gets, from the
// environment (LAUNCHER_TEST_WINDOW_MANAGER, set by the suite's
// window-manager variants of the window tests); empty for the bare display.
String TestWindowManager();
// For a program whose toolkit opens on the ambient display: under a
// window-manager variant, moves it to a private display running that
// manager (started once, kept until the program ends) by setting DISPLAY.
// Empty when done or not needed, otherwise why it failed.
String UseTestWindowManagerDisplay();

// Output and exit status of a finished tool.
struct ToolResult {
  int status = -1;  // exit code; -1 when it could not run or was killed
  String out;       // standard output
};

// Runs argv[0] (looked up in PATH) with DISPLAY set to display and waits for
// it. No shell is involved.
ToolResult RunTool(const XDisplay& display, const std::vector<String>& argv);

// A child process started on a display; killed (SIGKILL) by the destructor
// when still running.
class ChildProcess {
 public:
  ChildProcess() = default;
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  // env entries ("NAME=value") are added to (or replace) the inherited
  // environment; DISPLAY is set to the display. stdout and stderr go to
  // logPath when it is not empty.
  bool Start(const XDisplay& display, const std::vector<String>& argv, const std::vector<String>& env = {},
             const String& logPath = {});
  // Waits up to timeoutMs for the child to end. True when it ended; *status
  // gets its exit code (128 + signal when killed by one).
  bool Wait(int timeoutMs, int* status = nullptr);
  bool Running();
  void Kill();
  pid_t Pid() const { return pid_; }

 private:
  pid_t pid_ = -1;
  int status_ = -1;
};

struct WindowGeometry {
  int x = 0, y = 0, width = 0, height = 0;
};

// Polls (up to timeoutMs) for a visible window whose title matches name
// exactly and that belongs to pid (0: any). Returns its id, 0 when none.
unsigned long WaitForWindow(const XDisplay& display, const String& name, pid_t pid, int timeoutMs);
// Position on the screen and size of a window.
bool GetWindowGeometry(const XDisplay& display, unsigned long window, WindowGeometry& out);
// Polls until the window's geometry satisfies want, up to timeoutMs.
template <typename Predicate>
bool WaitForGeometry(const XDisplay& display, unsigned long window, int timeoutMs, Predicate want);
// The extents of the window's bounding shape, in window coordinates. False
// when the window has no shape of its own (or the query failed).
bool GetShapeExtents(const XDisplay& display, unsigned long window, WindowGeometry& out);

// The shown top-level windows (the root's viewable children), bottom to top
// of the stack, and the window that has the keyboard focus (0 for none or
// the root). Each asked over a connection of its own.
std::vector<unsigned long> StackingOrder(const XDisplay& display);
unsigned long InputFocus(const XDisplay& display);
// Whether the keyboard focus is on the window or on a window inside it (a
// toolkit may focus a child of its top-level window).
bool HasFocus(const XDisplay& display, unsigned long window);
// A window's place in StackingOrder: that of the root child holding it (the
// window itself on the bare display, its frame under a window manager); -1
// when it is not shown.
long StackingPlace(const std::vector<unsigned long>& order, const XDisplay& display, unsigned long window);

// An RGB picture read from the screen.
struct Screenshot {
  int width = 0, height = 0;
  std::vector<uint8_t> rgb;
  struct Pixel {
    int r = 0, g = 0, b = 0;
    bool operator==(const Pixel&) const = default;
  };
  Pixel At(int x, int y) const;
  // Sum of absolute channel differences over a rectangle, against other.
  int64_t Difference(const Screenshot& other, int x, int y, int w, int h) const;
  // Writes the picture as a binary PPM (for looking at it, e.g. after a failure).
  bool SavePpm(const String& path) const;
};

// The whole screen (window 0) or one window, from a connection of its own.
// False when the window is gone or its pixels are not 32-bit true colour.
bool CaptureScreen(const XDisplay& display, Screenshot& out, unsigned long window = 0);

// Pointer and keyboard, in screen coordinates.
bool MovePointer(const XDisplay& display, int x, int y);
bool PressButton(const XDisplay& display, int button = 1);
bool ReleaseButton(const XDisplay& display, int button = 1);
bool ClickAt(const XDisplay& display, int x, int y, int button = 1);
bool TypeText(const XDisplay& display, const String& text);
bool PressKey(const XDisplay& display, const String& keyName);

// Sleeps (a test waits for effects, never for a time: see Eventually).
void SettleMs(int ms);

template <typename Predicate>
bool WaitForGeometry(const XDisplay& display, unsigned long window, int timeoutMs, Predicate want) {
  return Eventually(timeoutMs, [&] {
    WindowGeometry g;
    return GetWindowGeometry(display, window, g) && want(g);
  });
}
