/*
 * Runs the X11 test kit: it starts Xvfb, reads its display number from a pipe and, when asked,
 * starts a window manager and waits until it announces itself. It also runs tools and child
 * processes with DISPLAY merged into their environment, queries windows and pixels over the X
 * protocol, and drives the pointer and keyboard through xdotool. Each function that queries the
 * server directly opens and closes an xcb connection of its own, so no connection is shared
 * between calls. Children get argument and environment arrays built before fork, and WaitPid reaps
 * them by polling against a deadline. An XDisplay must have started, so that Name is set, before
 * the other functions use it.
 */
#include "tests/support/x11_kit.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <thread>

#include <xcb/xcb.h>

// The process's inherited environment, walked by ChildEnvironment.
extern char** environ;

namespace {

// The environment for a child: the inherited one with extra entries added or
// replacing same-named ones. Built before fork, so the child only execs.
std::vector<String> ChildEnvironment(const XDisplay& display, const std::vector<String>& extra) {
  // Inherited entries whose name matches an added one are dropped, and the added ones (DISPLAY
  // last) come at the end. For example, HOME=/root and DISPLAY=:0 with extra SESSION_MANAGER=
  // gives HOME=/root, SESSION_MANAGER=, DISPLAY=:5. An entry without '=' is compared by its whole
  // text.
  std::vector<String> all = extra;
  all.push_back("DISPLAY=" + display.Name());
  std::vector<String> env;
  for (char** e = environ; *e; ++e) {
    String entry(*e);
    String name = entry.substr(0, entry.find('='));
    bool replaced = false;
    for (const String& x : all)
      if (x.substr(0, x.find('=')) == name) replaced = true;
    if (!replaced) env.push_back(entry);
  }
  env.insert(env.end(), all.begin(), all.end());
  return env;
}

// The pointers point into strings, so they stay valid only while that vector lives unchanged; the
// trailing nullptr ends the array, as exec requires.
std::vector<char*> Pointers(std::vector<String>& strings) {
  std::vector<char*> p;
  for (String& s : strings) p.push_back(s.data());
  p.push_back(nullptr);
  return p;
}

// Follows the shell convention: the exit code, or 128 plus the signal, so SIGKILL (9) gives 137. A
// child that is only stopped gives -1.
int DecodeStatus(int raw) {
  if (WIFEXITED(raw)) return WEXITSTATUS(raw);
  if (WIFSIGNALED(raw)) return 128 + WTERMSIG(raw);
  return -1;
}

// True once the child is reaped. False on timeout or when waitpid fails, for example when pid is
// not a child or was already reaped. With timeoutMs 0 it checks once without sleeping.
bool WaitPid(pid_t pid, int timeoutMs, int* status) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  for (;;) {
    int raw = 0;
    pid_t r = waitpid(pid, &raw, WNOHANG);
    if (r == pid) {
      if (status) *status = DecodeStatus(raw);
      return true;
    }
    if (r < 0) return false;
    if (std::chrono::steady_clock::now() >= until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

// The shift that brings a channel mask down to bit 0: 0xff0000 gives 16, and an empty mask gives
// 0.
int LowestBit(uint32_t mask) {
  int s = 0;
  while (mask && !(mask & 1)) mask >>= 1, ++s;
  return s;
}

// 32-bit little-endian pixels to RGB bytes. Left out of a thread-sanitized
// build's instrumentation: it touches every pixel of one private buffer, and
// checking each access would make a look several times slower than the
// repaint it waits for.
__attribute__((no_sanitize("thread"))) void ToRgb(const uint8_t* data, size_t pixels, uint32_t redMask,
                                                  uint32_t greenMask, uint32_t blueMask, std::vector<uint8_t>& rgb) {
  // Each channel is masked, shifted down and truncated to a byte. For example, p = 0x00ff8040 with
  // red mask 0xff0000 gives red 0xff, green 0x80 and blue 0x40.
  const int rs = LowestBit(redMask), gs = LowestBit(greenMask), bs = LowestBit(blueMask);
  rgb.resize(pixels * 3);
  uint8_t* to = rgb.data();
  for (size_t i = 0; i < pixels; ++i, data += 4, to += 3) {
    // The bytes are assembled as little-endian whatever the host order. data[3] is widened first
    // because an int shifted into bit 31 would overflow.
    const uint32_t p = data[0] | data[1] << 8 | data[2] << 16 | uint32_t{data[3]} << 24;
    to[0] = static_cast<uint8_t>((p & redMask) >> rs);
    to[1] = static_cast<uint8_t>((p & greenMask) >> gs);
    to[2] = static_cast<uint8_t>((p & blueMask) >> bs);
  }
}

}  // namespace

// ---------------------------------------------------------------- XDisplay

XDisplay::XDisplay() = default;

// SIGTERM with a 5 s grace, then SIGKILL. A display whose Start never forked keeps pid_ at -1 and
// is skipped.
XDisplay::~XDisplay() {
  // The manager first: it would only lose its display.
  manager_.reset();
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    if (!WaitPid(pid_, 5000, nullptr)) {
      kill(pid_, SIGKILL);
      WaitPid(pid_, 5000, nullptr);
    }
  }
}

bool XDisplay::Start(int width, int height) {
  int fds[2];
  // O_CLOEXEC keeps both ends out of any other exec'd program; only this child's copy of the write
  // end is made to survive exec, as fd 3.
  if (pipe2(fds, O_CLOEXEC) != 0) return false;
  String screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
  // -noreset: otherwise the server resets each time its last client leaves
  // (a tool, a launcher that ended) and turns away a client connecting
  // meanwhile, whose toolkit then cannot start. -displayfd: Xvfb takes the
  // first number no other server listens on and writes it to fd 3.
  std::vector<String> args = {"Xvfb", "-displayfd", "3", "-screen", "0", screen, "-nolisten", "tcp", "-noreset"};
  // Built before fork, so the child only rearranges descriptors and execs.
  std::vector<char*> argv = Pointers(args);
  pid_ = fork();
  if (pid_ == 0) {
    // The write end becomes fd 3, open across exec; Xvfb writes its display
    // number there once it accepts clients.
    if (fds[1] == 3) {
      // dup2 onto the same descriptor changes nothing, so the close-on-exec flag has to be cleared
      // by hand.
      fcntl(3, F_SETFD, 0);
    } else {
      dup2(fds[1], 3);
    }
    // Xvfb's own output is discarded; fd 3 is the only channel read.
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) {
      dup2(null, 1);
      dup2(null, 2);
    }
    execvp("Xvfb", argv.data());
    _exit(127);
  }
  // Closing the parent's write end lets read see end-of-file when Xvfb exits, or fails to exec,
  // without writing a number; Start then returns false.
  close(fds[1]);
  // A failed fork leaves pid_ negative, which the destructor skips.
  if (pid_ < 0) {
    close(fds[0]);
    return false;
  }
  String number;
  pollfd p{fds[0], POLLIN, 0};
  // Reads in 200 ms poll slices for up to 30 s, until a newline arrives or the pipe closes.
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < until) {
    if (poll(&p, 1, 200) > 0) {
      char buf[32];
      ssize_t n = read(fds[0], buf, sizeof buf);
      if (n <= 0) break;
      number.append(buf, static_cast<size_t>(n));
      if (number.find('\n') != String::npos) break;
    }
  }
  close(fds[0]);
  while (!number.empty() && (number.back() == '\n' || number.back() == '\r')) number.pop_back();
  if (number.empty()) return false;
  name_ = ":" + number;
  const String manager = TestWindowManager();
  // A manager is started only when the run names one; Start fails when that manager fails.
  return manager.empty() || StartWindowManager(manager).empty();
}

namespace {

// How each manager is started alone on a test display: no session manager,
// no compositor (nothing here draws through one), and a private session
// bus for those that want one.
std::vector<String> ManagerCommand(const String& name) {
  // A name not listed here runs as a bare command with no arguments.
  if (name == "openbox") return {"openbox", "--sm-disable"};
  if (name == "xfwm4") return {"dbus-run-session", "--", "xfwm4", "--compositor=off", "--sm-client-disable"};
  if (name == "metacity") return {"dbus-run-session", "--", "metacity", "--replace", "--sm-disable"};
  if (name == "mutter") return {"dbus-run-session", "--", "mutter", "--x11", "--replace", "--sm-disable"};
  return {name};
}

// Empty PATH entries are skipped, and an unset PATH finds nothing.
bool OnPath(const String& program) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  String dir;
  while (std::getline(dirs, dir, ':'))
    if (!dir.empty() && access((dir + "/" + program).c_str(), X_OK) == 0) return true;
  return false;
}

// Whether a window manager names itself on the root window (EWMH's
// _NET_SUPPORTING_WM_CHECK), which it does once it manages the screen.
bool ManagerAnnounced(const XDisplay& display) {
  bool announced = false;
  // The atom is interned with only_if_exists set, so it is XCB_ATOM_NONE until some client has
  // created it. A property of exactly 4 bytes holds one window id. The connection is disconnected
  // even when it failed, as xcb requires.
  xcb_connection_t* c = xcb_connect(display.Name().c_str(), nullptr);
  if (!xcb_connection_has_error(c)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    const char* name = "_NET_SUPPORTING_WM_CHECK";
    xcb_intern_atom_reply_t* atom =
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 1, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
    if (atom && atom->atom != XCB_ATOM_NONE) {
      xcb_get_property_reply_t* p =
          xcb_get_property_reply(c, xcb_get_property(c, 0, screen->root, atom->atom, XCB_ATOM_WINDOW, 0, 1), nullptr);
      announced = p && xcb_get_property_value_length(p) == 4;
      free(p);
    }
    free(atom);
  }
  xcb_disconnect(c);
  return announced;
}

}  // namespace

String XDisplay::StartWindowManager(const String& name) {
  const std::vector<String> command = ManagerCommand(name);
  // The manager itself, past a bus wrapper's "--".
  const auto dashes = std::find(command.begin(), command.end(), "--");
  // For {"dbus-run-session", "--", "xfwm4", ...} the program is xfwm4; for {"openbox", ...} it is
  // openbox. Both it and the first word are checked, so the message names the one that is missing.
  const String program = dashes != command.end() && dashes + 1 != command.end() ? *(dashes + 1) : command.front();
  if (!OnPath(program)) return name + " is not installed";
  if (!OnPath(command.front())) return command.front() + " is not installed";
  manager_ = std::make_unique<ChildProcess>();
  // Points the manager's configuration lookup at a folder that does not exist, and clears
  // SESSION_MANAGER. Its output is discarded.
  if (!manager_->Start(*this, command, {"XDG_CONFIG_HOME=/nonexistent", "SESSION_MANAGER="}, "/dev/null"))
    return name + " did not start";
  // The wait also ends when the manager exits. The second Running check tells that case from an
  // announcement, and it reaps the manager if it has ended.
  if (!Eventually(30000, [&] { return ManagerAnnounced(*this) || !manager_->Running(); }) || !manager_->Running()) {
    manager_.reset();
    return name + " did not take the screen";
  }
  managerName_ = name;
  return {};
}

// An unset variable and an empty one both mean the bare display.
String TestWindowManager() {
  const char* name = std::getenv("LAUNCHER_TEST_WINDOW_MANAGER");
  return name ? String(name) : String();
}

String UseTestWindowManagerDisplay() {
  if (TestWindowManager().empty()) return {};
  // Kept to the program's end: the toolkit holds its connection until then.
  static XDisplay* display = nullptr;
  if (display == nullptr) {
    auto started = std::make_unique<XDisplay>();
    if (!started->Start()) return "no display with " + TestWindowManager() + " started";
    display = started.release();
    std::atexit([] { delete display; });
  }
  // The value is overwritten, so a toolkit started after this call opens on the private display;
  // later calls reuse it.
  setenv("DISPLAY", display->Name().c_str(), 1);
  return {};
}

// ---------------------------------------------------------------- tools

ToolResult RunTool(const XDisplay& display, const std::vector<String>& argvIn) {
  // Returns status -1 and empty output when argv is empty or the pipe or fork fails.
  ToolResult result;
  std::vector<String> args = argvIn;
  std::vector<String> env = ChildEnvironment(display, {});
  std::vector<char*> argv = Pointers(args), envp = Pointers(env);
  int fds[2];
  if (args.empty() || pipe2(fds, O_CLOEXEC) != 0) return result;
  pid_t pid = fork();
  if (pid == 0) {
    // Standard output goes to the pipe and standard error to /dev/null. The original pipe
    // descriptors close on exec, leaving only fd 1 open to the pipe.
    dup2(fds[1], 1);
    int null = open("/dev/null", O_WRONLY);
    if (null >= 0) dup2(null, 2);
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  close(fds[1]);
  if (pid < 0) {
    close(fds[0]);
    return result;
  }
  // The output is read to end-of-file before waiting, so a tool that writes more than the pipe
  // holds is never blocked while it is being waited for. EINTR retries the read.
  char buf[65536];
  for (;;) {
    ssize_t n = read(fds[0], buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    result.out.append(buf, static_cast<size_t>(n));
  }
  close(fds[0]);
  // A tool still running after 60 s is killed, and its status is reported as -1.
  if (!WaitPid(pid, 60000, &result.status)) {
    kill(pid, SIGKILL);
    WaitPid(pid, 5000, nullptr);
    result.status = -1;
  }
  return result;
}

// ---------------------------------------------------------------- ChildProcess

ChildProcess::~ChildProcess() { Kill(); }

// An empty argv fails before any log is opened. The log is truncated, and if it cannot be opened
// the child keeps this process's output. A failed fork returns false.
bool ChildProcess::Start(const XDisplay& display, const std::vector<String>& argvIn,
                         const std::vector<String>& extraEnv, const String& logPath) {
  std::vector<String> args = argvIn;
  std::vector<String> env = ChildEnvironment(display, extraEnv);
  std::vector<char*> argv = Pointers(args), envp = Pointers(env);
  if (args.empty()) return false;
  int log = -1;
  if (!logPath.empty()) log = open(logPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  pid_ = fork();
  if (pid_ == 0) {
    if (log >= 0) {
      dup2(log, 1);
      dup2(log, 2);
    }
    execvpe(argv[0], argv.data(), envp.data());
    _exit(127);
  }
  if (log >= 0) close(log);
  // Clears the status of a previous run, so Wait reports -1 until this child has ended.
  status_ = -1;
  return pid_ > 0;
}

// With no child left to wait for, it returns true at once with the stored status. After reaping,
// pid_ is -1, so later calls repeat the same status.
bool ChildProcess::Wait(int timeoutMs, int* status) {
  if (pid_ <= 0) {
    if (status) *status = status_;
    return true;
  }
  if (!WaitPid(pid_, timeoutMs, &status_)) return false;
  pid_ = -1;
  if (status) *status = status_;
  return true;
}

// Wait(0) is a single check that does not block, and it reaps the child if it has ended.
bool ChildProcess::Running() { return pid_ > 0 && !Wait(0); }

// Waits up to 10 s for the killed child to be reaped.
void ChildProcess::Kill() {
  if (pid_ <= 0) return;
  kill(pid_, SIGKILL);
  Wait(10000);
}

// ---------------------------------------------------------------- windows

unsigned long WaitForWindow(const XDisplay& display, const String& name, pid_t pid, int timeoutMs) {
  unsigned long found = 0;
  Eventually(timeoutMs, [&] {
    // The title pattern is anchored at both ends; each poll runs xdotool anew, and the first id it
    // prints wins.
    std::vector<String> args = {"xdotool", "search", "--all", "--onlyvisible", "--name", "^" + name + "$"};
    if (pid > 0) {
      // Gives "xdotool search --pid N --all ..." when a pid is given.
      args.insert(args.begin() + 2, {"--pid", std::to_string(pid)});
    }
    ToolResult r = RunTool(display, args);
    std::istringstream in(r.out);
    unsigned long id = 0;
    if (in >> id && id != 0) found = id;
    return found != 0;
  });
  return found;
}

bool GetWindowGeometry(const XDisplay& display, unsigned long window, WindowGeometry& out) {
  // The --shell output holds KEY=value lines; WINDOW, SCREEN and other keys are ignored. Success
  // needs all four of X, Y, WIDTH and HEIGHT.
  ToolResult r = RunTool(display, {"xdotool", "getwindowgeometry", "--shell", std::to_string(window)});
  if (r.status != 0) return false;
  std::istringstream in(r.out);
  String line;
  int seen = 0;
  while (std::getline(in, line)) {
    size_t eq = line.find('=');
    if (eq == String::npos) continue;
    String key = line.substr(0, eq);
    int value = std::atoi(line.c_str() + eq + 1);
    if (key == "X") out.x = value, ++seen;
    if (key == "Y") out.y = value, ++seen;
    if (key == "WIDTH") out.width = value, ++seen;
    if (key == "HEIGHT") out.height = value, ++seen;
  }
  return seen == 4;
}

bool GetShapeExtents(const XDisplay& display, unsigned long window, WindowGeometry& out) {
  // xwininfo -shape prints "Window shape extents:  WxH+X+Y" (older versions
  // "Bounding shape extents:") or "No window shape defined".
  ToolResult r = RunTool(display, {"xwininfo", "-shape", "-id", std::to_string(window)});
  if (r.status != 0) return false;
  std::istringstream in(r.out);
  String line;
  while (std::getline(in, line)) {
    // The first line with either label decides. "Window shape extents:  200x100+0+0" gives width
    // 200, height 100, x 0 and y 0, while "No window shape defined" matches neither label, so the
    // call returns false.
    for (const char* label : {"Window shape extents:", "Bounding shape extents:"}) {
      size_t at = line.find(label);
      if (at == String::npos) continue;
      return std::sscanf(line.c_str() + at + std::strlen(label), " %dx%d+%d+%d", &out.width, &out.height, &out.x,
                         &out.y) == 4;
    }
  }
  return false;
}

std::vector<unsigned long> StackingOrder(const XDisplay& display) {
  std::vector<unsigned long> order;
  xcb_connection_t* c = xcb_connect(display.Name().c_str(), nullptr);
  if (!xcb_connection_has_error(c)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // The root's children come bottom to top.
    if (xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, screen->root), nullptr)) {
      const xcb_window_t* children = xcb_query_tree_children(tree);
      for (int i = 0; i < xcb_query_tree_children_length(tree); ++i) {
        xcb_get_window_attributes_reply_t* attrs =
            xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, children[i]), nullptr);
        if (attrs && attrs->map_state == XCB_MAP_STATE_VIEWABLE) order.push_back(children[i]);
        free(attrs);
      }
      free(tree);
    }
  }
  xcb_disconnect(c);
  return order;
}

unsigned long InputFocus(const XDisplay& display) {
  unsigned long focus = 0;
  xcb_connection_t* c = xcb_connect(display.Name().c_str(), nullptr);
  if (!xcb_connection_has_error(c)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    if (xcb_get_input_focus_reply_t* r = xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr)) {
      // Focus on the root or on PointerRoot is reported as 0, the same as None.
      if (r->focus != screen->root && r->focus != XCB_INPUT_FOCUS_POINTER_ROOT) focus = r->focus;
      free(r);
    }
  }
  xcb_disconnect(c);
  return focus;
}

bool HasFocus(const XDisplay& display, unsigned long window) {
  unsigned long at = InputFocus(display);
  if (at == 0 || window == 0) return false;
  xcb_connection_t* c = xcb_connect(display.Name().c_str(), nullptr);
  if (!xcb_connection_has_error(c)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // Walks up through the parents for at most 16 hops, stopping at the window, at 0 or at the
    // root. Only reaching the window itself counts as focus.
    for (int hops = 0; at != window && at != 0 && at != screen->root && hops < 16; ++hops) {
      xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c, xcb_query_tree(c, static_cast<xcb_window_t>(at)), nullptr);
      at = tree ? tree->parent : 0;
      free(tree);
    }
  }
  xcb_disconnect(c);
  return at == window;
}

long StackingPlace(const std::vector<unsigned long>& order, const XDisplay& display, unsigned long window) {
  // Up from the window to the root's child holding it.
  xcb_connection_t* c = xcb_connect(display.Name().c_str(), nullptr);
  unsigned long top = 0;
  if (!xcb_connection_has_error(c)) {
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(c)).data;
    // Climbs until it finds a window whose parent is the root. Under a manager a client window
    // resolves to its frame, whose index in order is returned. The root itself has parent 0, so it
    // gives -1.
    for (int hops = 0; window != 0 && hops < 16 && top == 0; ++hops) {
      xcb_query_tree_reply_t* tree =
          xcb_query_tree_reply(c, xcb_query_tree(c, static_cast<xcb_window_t>(window)), nullptr);
      if (tree == nullptr) break;
      if (tree->parent == screen->root) top = window;
      window = tree->parent;
      free(tree);
    }
  }
  xcb_disconnect(c);
  for (size_t i = 0; top != 0 && i < order.size(); ++i)
    if (order[i] == top) return static_cast<long>(i);
  return -1;
}

// ---------------------------------------------------------------- screenshots

Screenshot::Pixel Screenshot::At(int x, int y) const {
  // Outside the picture the pixel is black. Inside, the index is row-major at 3 bytes per pixel:
  // (2, 1) on a 1280-wide picture starts at byte (1280 + 2) * 3 = 3846.
  Pixel p;
  if (x < 0 || y < 0 || x >= width || y >= height) return p;
  size_t i = (static_cast<size_t>(y) * width + x) * 3;
  p.r = rgb[i];
  p.g = rgb[i + 1];
  p.b = rgb[i + 2];
  return p;
}

// The rectangle is not clipped, so points outside either picture read as black. Each pixel adds at
// most 765.
int64_t Screenshot::Difference(const Screenshot& other, int x0, int y0, int w, int h) const {
  int64_t sum = 0;
  for (int y = y0; y < y0 + h; ++y)
    for (int x = x0; x < x0 + w; ++x) {
      Pixel a = At(x, y), b = other.At(x, y);
      sum += std::abs(a.r - b.r) + std::abs(a.g - b.g) + std::abs(a.b - b.b);
    }
  return sum;
}

// Writes a P6 header (width, height, maximum 255) followed by the raw RGB bytes. False when the
// stream failed.
bool Screenshot::SavePpm(const String& path) const {
  std::ofstream out(path, std::ios::binary);
  out << "P6\n" << width << " " << height << "\n255\n";
  out.write(reinterpret_cast<const char*>(rgb.data()), static_cast<std::streamsize>(rgb.size()));
  return static_cast<bool>(out);
}

bool CaptureScreen(const XDisplay& display, Screenshot& out, unsigned long window) {
  // Read in this process over the X protocol: a screenshot tool costs a
  // process start per look (seconds on a loaded machine, more from a
  // sanitized test), which a test polling for a repaint cannot afford. XCB
  // reports errors per request, so a vanished window is a false answer, not
  // a process-wide error handler's business.
  xcb_connection_t* c = xcb_connect(display.Name().c_str(), nullptr);
  // A failed connection still has to be disconnected.
  if (xcb_connection_has_error(c)) {
    xcb_disconnect(c);
    return false;
  }
  bool ok = false;
  const xcb_setup_t* setup = xcb_get_setup(c);
  const xcb_screen_t* screen = xcb_setup_roots_iterator(setup).data;
  // Window 0 selects the root, which is the whole screen.
  xcb_window_t target = window == 0 ? screen->root : static_cast<xcb_window_t>(window);
  xcb_get_window_attributes_reply_t* attrs =
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, target), nullptr);
  // A vanished window leaves attrs or geo null, so the capture returns false and out is left
  // unchanged.
  xcb_get_geometry_reply_t* geo = xcb_get_geometry_reply(c, xcb_get_geometry(c, target), nullptr);
  // The channel masks of the window's visual, to read its pixels.
  const xcb_visualtype_t* visual = nullptr;
  for (auto d = xcb_screen_allowed_depths_iterator(screen); attrs && d.rem && !visual; xcb_depth_next(&d))
    for (auto v = xcb_depth_visuals_iterator(d.data); v.rem; xcb_visualtype_next(&v))
      if (v.data->visual_id == attrs->visual) visual = v.data;
  int bitsPerPixel = 0;
  // The bits per pixel of the pixmap format matching the window's depth. A depth-24 window passes
  // only when the server stores it at 32 bits per pixel.
  for (auto f = xcb_setup_pixmap_formats_iterator(setup); geo && f.rem; xcb_format_next(&f))
    if (f.data->depth == geo->depth) bitsPerPixel = f.data->bits_per_pixel;
  xcb_get_image_reply_t* image = nullptr;
  if (geo && visual && bitsPerPixel == 32 && setup->image_byte_order == XCB_IMAGE_ORDER_LSB_FIRST)
    image = xcb_get_image_reply(
        c, xcb_get_image(c, XCB_IMAGE_FORMAT_Z_PIXMAP, target, 0, 0, geo->width, geo->height, ~0u), nullptr);
  const int w = geo ? geo->width : 0, h = geo ? geo->height : 0;
  // The reply must hold w * h * 4 bytes, for example 5,242,880 for a 1280 × 1024 screen, before
  // any pixel is converted.
  if (image && xcb_get_image_data_length(image) >= w * h * 4) {
    const uint8_t* data = xcb_get_image_data(image);
    ToRgb(data, static_cast<size_t>(w) * h, visual->red_mask, visual->green_mask, visual->blue_mask, out.rgb);
    out.width = w;
    out.height = h;
    ok = true;
  }
  free(image);
  free(geo);
  free(attrs);
  xcb_disconnect(c);
  return ok;
}

// ---------------------------------------------------------------- input

bool MovePointer(const XDisplay& display, int x, int y) {
  // --sync makes xdotool return only once the pointer has arrived.
  return RunTool(display, {"xdotool", "mousemove", "--sync", std::to_string(x), std::to_string(y)}).status == 0;
}

// Press and release are separate calls, so a test can drag between them.
bool PressButton(const XDisplay& display, int button) {
  return RunTool(display, {"xdotool", "mousedown", std::to_string(button)}).status == 0;
}

bool ReleaseButton(const XDisplay& display, int button) {
  return RunTool(display, {"xdotool", "mouseup", std::to_string(button)}).status == 0;
}

bool ClickAt(const XDisplay& display, int x, int y, int button) {
  // The chain stops at the first failure: no press happens after a failed move, and no release
  // after a failed press.
  return MovePointer(display, x, y) && PressButton(display, button) && ReleaseButton(display, button);
}

bool TypeText(const XDisplay& display, const String& text) {
  // "--" keeps text that starts with '-' from being read as an option.
  return RunTool(display, {"xdotool", "type", "--", text}).status == 0;
}

bool PressKey(const XDisplay& display, const String& keyName) {
  return RunTool(display, {"xdotool", "key", "--", keyName}).status == 0;
}

// Blocks the calling thread for ms milliseconds.
void SettleMs(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }
