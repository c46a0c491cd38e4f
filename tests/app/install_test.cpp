// The launcher installed with cmake --install into a temporary HOME with its
// own XDG folders, judged by the desktop's own tools: desktop-file-validate
// reads the entry, xdg-mime names the handler of the link schemes, and
// xdg-open (no desktop detected) and gio open start the installed launcher,
// which asks the loopback content server for its configuration.
#include <sys/prctl.h>

#include <algorithm>
#include <filesystem>
#include <set>

#include <gtest/gtest.h>

#include "tests/app/launcher_harness.h"
#include "tests/support/content_server.h"

namespace fs = std::filesystem;
using harness::WaitUntil;

namespace {

constexpr const char* kEntryName = "vostrahel-launcher.desktop";
constexpr const char* kBundle = "lib/vostrahel/Vostrahel.app";
constexpr const char* kExecutable = "lib/vostrahel/Vostrahel.app/Contents/MacOS/Vostrahel";
constexpr int kStartMs = 120000;

struct Result {
  int status = -1;
  std::string output;
};

// Variables that would name a desktop, a session bus or the user's own
// folders; the tests set their own.
bool IsDesktopVariable(const std::string& v) {
  for (const char* prefix : {"HOME=", "DISPLAY=", "XDG_", "DESKTOP", "KDE_", "GNOME_", "MATE_", "LXQT_",
                             "BROWSER=", "DBUS_", "DESTDIR=", "VOSTRAHEL_", "WAYLAND_"}) {
    if (v.rfind(prefix, 0) == 0) return true;
  }
  return false;
}

// Live processes running the executable at path (zombies have no exe link).
std::vector<pid_t> ProcessesRunning(const std::string& path) {
  std::vector<pid_t> pids;
  std::error_code ec;
  for (const auto& entry : fs::directory_iterator("/proc", ec)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) continue;
    std::error_code linkError;
    if (fs::read_symlink(entry.path() / "exe", linkError) == path) pids.push_back(std::stoi(name));
  }
  return pids;
}

class DesktopInstall : public ::testing::Test {
 protected:
  void SetUp() override {
    // A launcher that gio open leaves behind becomes our child, so it is reaped here.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    root = harness::MakeTempDir("install");
    ASSERT_FALSE(root.empty());
  }
  void TearDown() override {
    if (startedLaunchers) StopLaunchers(SIGKILL);
    if (!root.empty()) fs::remove_all(root);
  }

  // Private X server and loopback server for the tests that start the launcher.
  void StartDisplayAndServer() {
    display = std::make_unique<harness::PrivateDisplay>();
    ASSERT_FALSE(display->Name().empty()) << "Xvfb did not start";
    // The answer is held back, so the launcher is still loading when it is stopped.
    ASSERT_TRUE(server.StartWithRoutes(R"({"routes": {"/cfg": {"status": 404, "body": "none", "delay": 30}}})"));
  }

  // Ends the installed launchers with sig; true once none runs.
  bool StopLaunchers(int sig) {
    const std::string exe = Installed(kExecutable);
    for (pid_t p : ProcessesRunning(exe)) kill(p, sig);
    return WaitUntil(
        [&] {
          const std::vector<pid_t> running = ProcessesRunning(exe);
          // Ours to reap once the opener that started them has gone.
          for (pid_t p : running) waitpid(p, nullptr, WNOHANG);
          return running.empty();
        },
        30000);
  }

  // The user's home (created) and the install prefix; the entry is looked
  // for in <prefix>/share, the user's data folder.
  void UseHome(const std::string& homeName, const std::string& prefixPath) {
    home = root + "/" + homeName;
    prefix = prefixPath;
    fs::create_directories(home);
  }
  std::string Installed(const std::string& relative) const { return prefix + "/" + relative; }
  std::string EntryPath() const { return Installed(std::string("share/applications/") + kEntryName); }

  // The test's environment with the user's folders and a private display;
  // extra ("NAME=value") replaces a variable of the same name.
  std::vector<std::string> Environment(const std::vector<std::string>& extra = {}) const {
    std::vector<std::string> env;
    for (char** e = environ; *e; ++e) {
      const std::string v = *e;
      const bool replaced = std::any_of(extra.begin(), extra.end(), [&](const std::string& x) {
        return v.compare(0, x.find('=') + 1, x, 0, x.find('=') + 1) == 0;
      });
      if (!replaced && !IsDesktopVariable(v)) env.push_back(v);
    }
    env.push_back("HOME=" + home);
    env.push_back("XDG_DATA_HOME=" + prefix + "/share");
    env.push_back("XDG_CONFIG_HOME=" + home + "/.config");
    env.push_back("XDG_DATA_DIRS=/usr/share");
    env.push_back("XDG_CONFIG_DIRS=/etc/xdg");
    env.push_back("DBUS_SESSION_BUS_ADDRESS=unix:path=" + root + "/no-session-bus");
    env.push_back("NO_AT_BRIDGE=1");
    if (display) env.push_back("DISPLAY=" + display->Name());
    env.insert(env.end(), extra.begin(), extra.end());
    return env;
  }

  // Starts argv with its output going to a file of its own.
  pid_t Start(const std::vector<std::string>& argv, const std::vector<std::string>& env, const std::string& log) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, log.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = harness::Spawn(argv, env, &actions);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
  }

  Result Run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
    const std::string log = root + "/run.log";
    Result r;
    pid_t pid = Start(argv, env, log);
    int status = 0;
    if (pid > 0 && harness::WaitExit(pid, 300000, &status)) r.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    r.output = harness::ReadFile(log);
    return r;
  }

  // cmake --install of the launcher's component (its own manifest, so the
  // developer's install_manifest.txt stays as it is).
  Result Install(const std::string& installPrefix, const std::vector<std::string>& extraEnv = {}) {
    return Run({LAUNCHER_CMAKE_COMMAND, "--install", LAUNCHER_BINARY_DIR, "--prefix", installPrefix, "--component",
                "launcher"},
               Environment(extraEnv));
  }

  // Opens link through opener and answers whether the installed launcher
  // asked the server for target; the launcher is stopped afterwards.
  bool OpenerStartsLauncher(const std::vector<std::string>& opener, const std::string& target) {
    const size_t before = server.RequestLog().size();
    const std::string log = root + "/opener.log";
    pid_t pid = Start(opener, Environment(), log);
    if (pid <= 0) return false;
    startedLaunchers = true;
    const bool asked = WaitUntil(
        [&] {
          const std::vector<String> requests = server.RequestLog();
          return std::find(requests.begin() + std::min(before, requests.size()), requests.end(), target) !=
                 requests.end();
        },
        kStartMs);
    const bool running = !ProcessesRunning(Installed(kExecutable)).empty();
    EXPECT_TRUE(StopLaunchers(SIGTERM)) << "the launcher did not end on SIGTERM";
    StopLaunchers(SIGKILL);
    harness::WaitExit(pid, 30000, nullptr);
    EXPECT_TRUE(running) << "no process runs " << Installed(kExecutable);
    if (!asked) ADD_FAILURE() << opener[0] << " output:\n" << harness::ReadFile(log);
    return asked && running;
  }

  std::string Link() const { return "vt-launch://127.0.0.1:" + std::to_string(server.Port()) + "/cfg?x=1"; }

  std::string root, home, prefix;
  bool startedLaunchers = false;
  std::unique_ptr<harness::PrivateDisplay> display;
  ContentServer server;
};

constexpr const char* kConfigRequest = "/cfg?x=1&binaryType=3";

TEST_F(DesktopInstall, InstalledEntryIsTheLinkHandlerForBothOpeners) {
  UseHome("home", root + "/home/.local");
  const Result install = Install(prefix);
  ASSERT_EQ(install.status, 0) << install.output;

  const Result valid = Run({"desktop-file-validate", EntryPath()}, Environment());
  EXPECT_EQ(valid.status, 0) << valid.output;
  EXPECT_EQ(valid.output, "");
  // A plain path stays unquoted: xdg-open's generic opener and xdg-mime take
  // the first word of Exec as it stands.
  EXPECT_NE(harness::ReadFile(EntryPath()).find("\nExec=" + Installed(kExecutable) + " %u\n"), std::string::npos);
  for (const char* type : {"x-scheme-handler/vt-launch", "x-scheme-handler/vt-launchs"}) {
    const Result query = Run({"xdg-mime", "query", "default", type}, Environment());
    EXPECT_EQ(query.output, std::string(kEntryName) + "\n") << type;
  }

  ASSERT_NO_FATAL_FAILURE(StartDisplayAndServer());
  EXPECT_TRUE(OpenerStartsLauncher({"xdg-open", Link()}, kConfigRequest));

  // An update replaces the bundle in place; the registration still holds.
  const std::string bundle = Installed(kBundle);
  fs::copy(bundle, bundle + ".new", fs::copy_options::recursive);
  fs::remove_all(bundle);
  fs::rename(bundle + ".new", bundle);
  EXPECT_TRUE(OpenerStartsLauncher({"gio", "open", Link()}, kConfigRequest));
}

// Blanks and the other characters that desktop entries reserve
// are quoted and escaped so that GLib finds the program again.
TEST_F(DesktopInstall, QuotedProgramPathsPassValidationAndGioOpen) {
  const struct {
    const char* home;
    const char* prefix;  // below the home; empty: .local
  } cases[] = {
      {"Player One", ""},
      // CMake itself takes no ";" (its list separator) or "\\" in a prefix, and
      // GLib looks for the program before it turns "%%" back into "%".
      {"player", "it's $HOME \"fifty\" `id` ~#&|*?()<>"},
  };
  ASSERT_NO_FATAL_FAILURE(StartDisplayAndServer());
  for (const auto& c : cases) {
    SCOPED_TRACE(c.prefix[0] ? c.prefix : c.home);
    UseHome(c.home, root + "/" + c.home + "/" + (c.prefix[0] ? c.prefix : ".local"));
    const Result install = Install(prefix);
    ASSERT_EQ(install.status, 0) << install.output;
    const Result valid = Run({"desktop-file-validate", EntryPath()}, Environment());
    EXPECT_EQ(valid.status, 0) << valid.output;
    EXPECT_EQ(valid.output, "");
    EXPECT_TRUE(OpenerStartsLauncher({"gio", "open", Link()}, kConfigRequest));
  }
}

TEST_F(DesktopInstall, DestdirStagesEverythingAndRegistersNothing) {
  UseHome("home", "/usr");
  const std::string stage = root + "/stage";
  const Result install = Install("/usr", {"DESTDIR=" + stage});
  ASSERT_EQ(install.status, 0) << install.output;

  std::set<std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(stage)) {
    if (!entry.is_directory()) files.insert(fs::relative(entry.path(), stage));
  }
  const std::set<std::string> expected = {
      "usr/lib/vostrahel/Vostrahel.app/Contents/MacOS/Vostrahel",
      "usr/lib/vostrahel/Vostrahel.app/Contents/Info.plist",
      "usr/share/applications/vostrahel-launcher.desktop",
      "usr/share/icons/hicolor/48x48/apps/vostrahel-launcher.png",
      "usr/share/icons/hicolor/128x128/apps/vostrahel-launcher.png",
      "usr/share/icons/hicolor/256x256/apps/vostrahel-launcher.png",
  };
  EXPECT_EQ(files, expected);
  const std::string entry = stage + "/usr/share/applications/" + kEntryName;
  EXPECT_NE(harness::ReadFile(entry).find("\nExec=/usr/" + std::string(kExecutable) + " %u\n"), std::string::npos);
  const Result valid = Run({"desktop-file-validate", entry}, Environment());
  EXPECT_EQ(valid.status, 0) << valid.output;
  // Nothing registered for the user, no desktop database written.
  EXPECT_TRUE(fs::is_empty(home));
}

TEST_F(DesktopInstall, WithoutTheDesktopToolsTheInstallSaysHowAndSucceeds) {
  UseHome("home", root + "/home/.local");
  fs::create_directories(root + "/empty-bin");
  const Result install = Install(prefix, {"PATH=" + root + "/empty-bin"});
  ASSERT_EQ(install.status, 0) << install.output;
  EXPECT_TRUE(fs::exists(EntryPath()));
  EXPECT_NE(install.output.find(
                "xdg-mime default vostrahel-launcher.desktop x-scheme-handler/vt-launch x-scheme-handler/vt-launchs"),
            std::string::npos)
      << install.output;
  EXPECT_NE(install.output.find("update-desktop-database \"" + prefix + "/share/applications\""), std::string::npos)
      << install.output;
  EXPECT_FALSE(fs::exists(home + "/.config"));
}

}  // namespace
