#pragma once
// Runs the real launcher binary for tests: a private X server (Xvfb) per
// test, a fresh HOME, the dialog log, and closing message boxes with xdotool.
//
// Thread rule: one thread at a time.
#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tests/support/content_server.h"
#include "tests/support/eventually.h"
#include "tests/support/x11_kit.h"

extern char** environ;

namespace harness {

inline constexpr const char* kConfigType = "text/plain; charset=ISO-8859-1";

inline std::string LauncherPath() { return LAUNCHER_BINARY_DIR "/Vostrahel.app/Contents/MacOS/Vostrahel"; }

inline std::string MakeTempDir(const char* tag) {
  std::string templ = std::string("/tmp/vt-") + tag + "-XXXXXX";
  std::vector<char> buf(templ.begin(), templ.end());
  buf.push_back('\0');
  const char* d = mkdtemp(buf.data());
  return d ? std::string(d) : std::string();
}

inline std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Polls cond every 20 ms until it holds or timeoutMs passed.
inline bool WaitUntil(const std::function<bool()>& cond, int timeoutMs) { return Eventually(timeoutMs, cond); }

inline pid_t Spawn(const std::vector<std::string>& args, const std::vector<std::string>& env,
                   posix_spawn_file_actions_t* actions = nullptr) {
  std::vector<char*> argv, envp;
  for (const auto& a : args) argv.push_back(const_cast<char*>(a.c_str()));
  argv.push_back(nullptr);
  for (const auto& e : env) envp.push_back(const_cast<char*>(e.c_str()));
  envp.push_back(nullptr);
  pid_t pid = -1;
  if (posix_spawnp(&pid, argv[0], actions, nullptr, argv.data(), envp.data()) != 0) return -1;
  return pid;
}

// Waits for pid to end; true with its wait status.
inline bool WaitExit(pid_t pid, int timeoutMs, int* status) {
  int s = 0;
  bool ended = WaitUntil([&] { return waitpid(pid, &s, WNOHANG) == pid; }, timeoutMs);
  if (ended && status) *status = s;
  return ended;
}

// A private X server for one test, so that focus and key presses of one test
// never reach the windows of another running in parallel. Started by the
// window kit, as every private display of the tests.
class PrivateDisplay {
 public:
  PrivateDisplay() { server_.Start(1024, 768); }
  // Empty when Xvfb did not start.
  const std::string& Name() const { return server_.Name(); }

 private:
  XDisplay server_;
};

// One launcher process in a fresh HOME on a private display.
class LauncherProcess {
 public:
  LauncherProcess(const std::string& home, const std::string& display) : home_(home), display_(display) {}
  ~LauncherProcess() {
    Kill();
    ExpectNoSanitizerReports();
  }

  std::vector<std::string> Environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      std::string v = *e;
      if (v.rfind("HOME=", 0) == 0 || v.rfind("DISPLAY=", 0) == 0 || v.rfind("VOSTRAHEL_", 0) == 0) continue;
      env.push_back(v);
    }
    env.push_back("HOME=" + home_);
    env.push_back("DISPLAY=" + display_);
    env.push_back("VOSTRAHEL_DIALOG_LOG=" + DialogLogPath());
    // In the sanitizer runs (their options are set) the launcher writes its
    // reports to files of its home, which the test reads: a report fails
    // the test even when the launcher is killed or its status is not asked.
    for (std::string& v : env) {
      for (const char* name : {"ASAN_OPTIONS=", "UBSAN_OPTIONS=", "TSAN_OPTIONS="}) {
        if (v.rfind(name, 0) == 0) v += ":log_path=" + SanitizerLogPrefix();
      }
    }
    // Later entries win where a name repeats (getenv takes the first: put them first).
    env.insert(env.begin(), extraEnvironment.begin(), extraEnvironment.end());
    return env;
  }

  bool Start(const std::vector<std::string>& args) {
    std::vector<std::string> argv{LauncherPath()};
    argv.insert(argv.end(), args.begin(), args.end());
    pid_ = Spawn(argv, Environment());
    return pid_ > 0;
  }
  // Starts `wrapper` (a program that ends by executing what follows it, such
  // as setpriv, or nothing) with the launcher and args, but lets it run only
  // once beforeStart has run with its process id, which the launcher keeps.
  bool StartHeld(const std::vector<std::string>& wrapper, const std::vector<std::string>& args,
                 const std::function<void(pid_t)>& beforeStart) {
    std::vector<std::string> all = wrapper;
    all.push_back(LauncherPath());
    all.insert(all.end(), args.begin(), args.end());
    std::vector<std::string> env = Environment();
    std::vector<char*> argv, envp;
    for (auto& a : all) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    int gate[2];
    if (pipe2(gate, O_CLOEXEC) != 0) return false;
    pid_ = fork();
    if (pid_ == 0) {
      char go;
      if (read(gate[0], &go, 1) == 1) execve(argv[0], argv.data(), envp.data());
      _exit(127);
    }
    close(gate[0]);
    if (pid_ > 0) beforeStart(pid_);
    const bool released = write(gate[1], "g", 1) == 1;
    close(gate[1]);
    return pid_ > 0 && released;
  }
  pid_t Pid() const { return pid_; }

  // Waits for the end; the exit status (or -1 on time-out).
  int WaitForExit(int timeoutMs) {
    int s = 0;
    if (pid_ <= 0 || !WaitExit(pid_, timeoutMs, &s)) return -1;
    pid_ = -1;
    ExpectNoSanitizerReports();
    return WIFEXITED(s) ? WEXITSTATUS(s) : 128 + WTERMSIG(s);
  }

  // Fails the test with every sanitizer report a launcher of this home has
  // written so far (and removes them, so each fails it once).
  void ExpectNoSanitizerReports() {
    const std::string prefix = SanitizerLogPrefix();
    const std::string folder = prefix.substr(0, prefix.rfind('/'));
    const std::string stem = prefix.substr(prefix.rfind('/') + 1) + ".";
    DIR* dir = opendir(folder.c_str());
    if (dir == nullptr) return;
    std::vector<std::string> reports;
    while (dirent* e = readdir(dir)) {
      if (std::string(e->d_name).rfind(stem, 0) == 0) reports.push_back(folder + "/" + e->d_name);
    }
    closedir(dir);
    for (const std::string& path : reports) {
      ADD_FAILURE() << "sanitizer report of the launcher (" << path << "):\n" << ReadFile(path);
      unlink(path.c_str());
    }
  }
  void Signal(int sig) {
    if (pid_ > 0) kill(pid_, sig);
  }
  void Kill() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

  std::string DialogLogPath() const { return home_ + "/dialogs.log"; }
  // The sanitizers add ".<pid>" to it.
  std::string SanitizerLogPrefix() const { return home_ + "/sanitizer-report"; }
  // "NAME=value" entries the launcher gets on top of the test's environment.
  std::vector<std::string> extraEnvironment;
  std::string DialogLog() const { return ReadFile(DialogLogPath()); }
  bool WaitForDialog(int timeoutMs) {
    return WaitUntil([&] { return !DialogLog().empty(); }, timeoutMs);
  }

  // Presses Return in every visible window of this process named "Error"
  // (the message boxes). True when one was found.
  bool CloseErrorBoxes() {
    std::string cmd = "DISPLAY=" + display_ + " xdotool search --all --onlyvisible --pid " + std::to_string(pid_) +
                      " --name '^Error$' 2>/dev/null";
    FILE* p = popen(cmd.c_str(), "r");
    if (!p) return false;
    std::vector<std::string> windows;
    char line[64];
    while (fgets(line, sizeof line, p)) windows.push_back(std::string(line, strcspn(line, "\n")));
    pclose(p);
    for (const std::string& w : windows) {
      std::string key = "DISPLAY=" + display_ + " xdotool windowfocus --sync " + w + " key Return >/dev/null 2>&1";
      if (std::system(key.c_str()) != 0) return false;
    }
    return !windows.empty();
  }

  // Closes the error box once it is shown and waits for the exit status.
  int CloseErrorAndWait(int timeoutMs) {
    int status = -1;
    WaitUntil(
        [&] {
          CloseErrorBoxes();
          status = WaitForExit(200);
          return status != -1;
        },
        timeoutMs);
    return status;
  }

 private:
  std::string home_;
  std::string display_;
  pid_t pid_ = -1;
};

// A test with its own display and a fresh HOME, removed afterwards.
class LauncherFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(display.Name().empty()) << "Xvfb did not start";
    home = MakeTempDir("home");
    ASSERT_FALSE(home.empty());
  }
  void TearDown() override {
    if (!home.empty()) std::system(("rm -rf '" + home + "'").c_str());
  }
  std::unique_ptr<LauncherProcess> Launcher() { return std::make_unique<LauncherProcess>(home, display.Name()); }

  PrivateDisplay display;
  std::string home;
};

// A server whose configuration can name the server itself: scripted routes
// plus a static folder; files written after the start carry the port.
struct ConfigServer {
  ContentServer server;
  std::string dir;
  bool Start(const std::string& routesJson) {
    dir = MakeTempDir("srv");
    if (dir.empty()) return false;
    ContentServer::Options o;
    o.routesFile = dir + "/routes.json";
    if (!WriteTestFile(o.routesFile, routesJson)) return false;
    o.staticRoot = dir + "/files";
    mkdir(o.staticRoot.c_str(), 0755);
    o.defaultContentType = kConfigType;
    return server.Start(o);
  }
  bool Serve(const std::string& name, const std::string& body) { return WriteTestFile(dir + "/files/" + name, body); }
  ~ConfigServer() {
    server.Stop();
    if (!dir.empty()) std::system(("rm -rf '" + dir + "'").c_str());
  }
};

// The worker got past the configuration: the folder check stores the cache
// folder in the preferences.
inline bool ReachedTheClientFiles(const std::string& home) {
  return ReadFile(home + "/Solva/launcher/preferences.cfg").find("cache_folder=") != std::string::npos;
}

}  // namespace harness
