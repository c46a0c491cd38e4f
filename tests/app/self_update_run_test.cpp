// The self-update with the real launcher under Xvfb: the update dialog over
// the splash (title, transient for the splash, above; in the stored or the
// system's language), Install handing the downloaded image's volume to the
// file manager and quitting with no client, the image written in 1 MiB
// pieces (as strace sees the launcher's writes) and over a FIFO at its name,
// a local file: image mounted without a request, the manual-download link
// reaching the opener unchanged, Escape and the close box declining, a
// hostile change history never holding the dialog, a quit while a disk tool
// blocks ending the tool's whole group, each failed update going on to the
// client (a stalled image, a hung tool, an unstorable mount point among
// them), the next update removing what a killed download left, and,
// against the real udisks daemon (root only), the image attached read-only
// and recorded, the clean-up at the next start detaching only its own loop
// device mounted at the recorded volume (or left attached, unmounted, below
// another image mounted there), a volume busy at one start detached at
// the next, and a loop device that a given-up loop-setup attached only
// later detached at the next start, beside the user's own mount of the
// image. xdg-open, and udisksctl but for the real daemon's runs (and the
// late attach's), are the stand-ins of tests/support/fake_tools, first in
// PATH.
#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <functional>
#include <random>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "launcher/builtin_texts.h"

#include "tests/app/dialog_kit.h"
#include "tests/support/udisks_service.h"

using dialogs::DialogRun;
using dialogs::Quote;

namespace {

constexpr const char* kTitle = "Update Available";

std::string RandomBytes(size_t n) {
  std::mt19937 gen(static_cast<unsigned>(n));
  std::string s(n, '\0');
  for (char& c : s) c = static_cast<char>(gen());
  return s;
}

constexpr const char* kMountPoint = "/media/test/Vostrahel Setup";

// One call of a stand-in tool as its log holds it.
std::string Call(std::initializer_list<std::string> words) {
  std::string line;
  for (const std::string& w : words) line += (line.empty() ? "" : "\t") + w;
  return line + "\n";
}
std::string LoopSetup(const std::string& image) {
  return Call({"udisksctl", "loop-setup", "--no-user-interaction", "-r", "-f", image});
}
std::string Udisks(const char* verb) { return Call({"udisksctl", verb, "--no-user-interaction", "-b", "/dev/loop7"}); }

// A run whose configuration names launcher 225, with the image and the
// change history served below /downloads (the image with `imageType`).
struct UpdateRun {
  // oldImage: the image of an earlier update is in place, as state 14 left it.
  explicit UpdateRun(const std::string& imageType = "application/octet-stream", std::string version = "225",
                     bool oldImage = false) {
    run.launcherVersion = std::move(version);
    run.expectClient = false;
    run.beforeServe = [this, imageType, oldImage] {
      const std::string& d = run.content;
      if (oldImage || fifoAtImage) {
        ASSERT_EQ(std::system(("mkdir -p " + Quote(run.home + "/Solva/launcher/update")).c_str()), 0);
      }
      if (oldImage) {
        ASSERT_TRUE(WriteTestFile(ImagePath(), "old image"));
      }
      if (fifoAtImage) {
        ASSERT_EQ(mkfifo(ImagePath().c_str(), 0600), 0);
      }
      if (beforeLaunch) {
        ASSERT_NO_FATAL_FAILURE(beforeLaunch());
      }
      tools = d + "/tools";
      ASSERT_EQ(std::system(("mkdir -p " + Quote(d + "/downloads/osx") + " " + Quote(tools)).c_str()), 0);
      for (const auto& [file, text] : toolControls) ASSERT_TRUE(WriteTestFile(tools + "/" + file, text));
      image = imageFile.empty() ? RandomBytes(imageSize) : harness::ReadFile(imageFile);
      ASSERT_TRUE(WriteTestFile(d + "/downloads/osx/Vostrahel.dmg", image));
      if (localImage) {
        // A blank in the path: no shell may see it.
        localImagePath = run.home + "/local image.dmg";
        ASSERT_TRUE(WriteTestFile(localImagePath, image));
        run.extraConfig += "launcher_download_url=file:" + localImagePath + "\n";
      }
      ASSERT_TRUE(WriteTestFile(d + "/downloads/changelog.json", history));
      const std::string patch =
          "python3 -c 'import json,sys; d=sys.argv[1]; t=sys.argv[2]; r=json.load(open(d+\"/routes.json\")); "
          "r[\"routes\"][\"/downloads/osx/Vostrahel.dmg\"]={\"body_file\": d+\"/downloads/osx/Vostrahel.dmg\", "
          "\"headers\": {\"Content-Type\": t}, **json.loads(sys.argv[3])}; "
          "r[\"routes\"][\"/downloads/changelog.json\"]={\"body_file\": d+\"/downloads/changelog.json\", "
          "**json.loads(sys.argv[4])}; "
          "json.dump(r, open(d+\"/routes.json\",\"w\"))' " +
          Quote(d) + " " + Quote(imageType) + " " + Quote(imageRoute) + " " + Quote(historyRoute);
      ASSERT_EQ(std::system(patch.c_str()), 0);
      std::string standIns = LAUNCHER_SOURCE_DIR "/tests/support/fake_tools";
      if (realUdisks) {
        // The real udisksctl: only the opener stays a stand-in.
        standIns = tools + "/bin";
        ASSERT_EQ(std::system(("mkdir -p " + Quote(standIns) + " && ln -sf " +
                               Quote(LAUNCHER_SOURCE_DIR "/tests/support/fake_tools/xdg-open") + " " + Quote(standIns))
                                  .c_str()),
                  0);
      }
      run.extraEnvironment.insert(run.extraEnvironment.end(),
                                  {"PATH=" + standIns + ":" + std::string(getenv("PATH")), "FAKE_TOOLS_DIR=" + tools});
    };
  }
  std::string ImagePath() const { return run.home + "/Solva/launcher/update/Vostrahel-Setup.dmg"; }
  std::string ToolLog() const { return harness::ReadFile(tools + "/log"); }
  bool ClientStarted() const { return access((run.home + "/client/ready").c_str(), F_OK) == 0; }
  int ImageRequests() const { return run.server->CountRequests("/downloads/osx/Vostrahel.dmg"); }
  // Waits for the dialog and its dialog-log line.
  unsigned long Dialog() {
    const unsigned long w = run.Window(kTitle, 120000);
    EXPECT_TRUE(harness::WaitUntil(
        [&] { return run.launcher->DialogLog().find("update question") != std::string::npos; }, 30000))
        << run.launcher->DialogLog();
    return w;
  }
  // Starts the run and clicks Install once the dialog shows.
  void StartAndInstall() {
    ASSERT_NO_FATAL_FAILURE(run.Start());
    const unsigned long w = Dialog();
    ASSERT_NE(w, 0u);
    ASSERT_NO_FATAL_FAILURE(Install(w));
  }
  // Clicks Install, the last button at the bottom right (the grid takes Tab
  // for its cells, so the keyboard cannot reach it from the default).
  void Install(unsigned long w) {
    WindowGeometry g;
    ASSERT_TRUE(GetWindowGeometry(run.display, w, g));
    ASSERT_TRUE(ClickAt(run.display, g.x + g.width - 50, g.y + g.height - 25));
  }

  // The launcher's visible window whose _NET_WM_NAME is `title` exactly, as
  // xprop prints it in a UTF-8 locale; 0 when none shows up.
  unsigned long WindowNamed(const std::string& title, int timeoutMs) {
    const std::string want = "_NET_WM_NAME(UTF8_STRING) = \"" + title + "\"\n";
    unsigned long found = 0;
    Eventually(timeoutMs, [&] {
      ToolResult r = RunTool(run.display, {"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                           std::to_string(run.launcher->Pid()), "--name", "."});
      std::istringstream in(r.out);
      for (unsigned long id; in >> id;) {
        if (RunTool(run.display, {"env", "LC_ALL=C.UTF-8", "xprop", "-id", std::to_string(id), "_NET_WM_NAME"}).out ==
            want) {
          found = id;
          return true;
        }
      }
      return false;
    });
    return found;
  }
  // Clicks the manual-download link: the first pixel of the page's link
  // colour (blue) in the dialog, once it is drawn.
  void ClickLink(unsigned long w) {
    WindowGeometry g;
    int x = -1, y = -1;
    ASSERT_TRUE(Eventually(30000, [&] {
      Screenshot shot;
      if (!GetWindowGeometry(run.display, w, g) || !CaptureScreen(run.display, shot, w)) return false;
      for (int j = 0; j < shot.height; ++j) {
        for (int i = 0; i < shot.width; ++i) {
          const Screenshot::Pixel p = shot.At(i, j);
          if (p.b >= 200 && p.r <= 60 && p.g <= 60) {
            x = i, y = j;
            return true;
          }
        }
      }
      return false;
    })) << "no link drawn";
    ASSERT_TRUE(ClickAt(run.display, g.x + x, g.y + y));
  }
  // The first tool's process id from the stand-in's "pids" (0 while none).
  pid_t BlockedTool() const { return std::atoi(harness::ReadFile(tools + "/pids").c_str()); }

  // Settings of Start: files the stand-in tools obey (fake_tools), the
  // served image's size, and whether the configuration names a file: image
  // (the same bytes, at localImagePath) instead.
  std::vector<std::pair<std::string, std::string>> toolControls;
  size_t imageSize = 3000000;
  // The served image's bytes come from this file instead (when set), and
  // the launcher calls the real udisksctl.
  std::string imageFile;
  bool realUdisks = false;
  bool localImage = false;
  // More of the image's route (content_server keys, a JSON object), and
  // whether a FIFO sits at the image's name before the start.
  std::string imageRoute = "{}";
  bool fifoAtImage = false;
  // The change history's bytes and more of its route.
  std::string history = "[{\"version\": \"2.2.5\", \"date\": \"2026-12-16\", \"changes\": [\"Größe\", \"été\"]}]";
  std::string historyRoute = "{}";
  // Runs once the home exists, before the launcher starts.
  std::function<void()> beforeLaunch;

  DialogRun run;
  std::string tools;
  std::string image;
  std::string localImagePath;
};

TEST(SelfUpdateRun, InstallHandsTheVolumeToTheFileManagerAndQuits) {
  UpdateRun u;
  ASSERT_NO_FATAL_FAILURE(u.run.Start());
  const unsigned long w = u.Dialog();
  ASSERT_NE(w, 0u);
  EXPECT_NE(u.run.Property(w, "_NET_WM_NAME").find(kTitle), std::string::npos);
  u.run.ExpectDialogOfTheSplash(w);
  EXPECT_NE(u.run.Property(w, "_NET_WM_STATE").find("_NET_WM_STATE_ABOVE"), std::string::npos);
  const unsigned long splash = u.run.Window("Solvenna");
  ASSERT_NE(splash, 0u);
  char hex[32];
  std::snprintf(hex, sizeof hex, "0x%lx", splash);
  EXPECT_NE(u.run.Property(w, "WM_TRANSIENT_FOR").find(hex), std::string::npos);
  // For looking at: the dialog with its history.
  EXPECT_TRUE(Eventually(30000, [&] { return u.run.server->CountRequests("/downloads/changelog.json") == 1; }));
  SettleMs(500);
  RunTool(u.run.display, {"import", "-window", std::to_string(w), u.run.home + "/update_dialog.png"});
  EXPECT_EQ(u.ImageRequests(), 0);

  ASSERT_NO_FATAL_FAILURE(u.Install(w));
  EXPECT_EQ(u.run.launcher->WaitForExit(120000), 0) << u.ToolLog();
  EXPECT_EQ(u.ImageRequests(), 1);
  EXPECT_TRUE(harness::ReadFile(u.ImagePath()) == u.image) << "the image differs";
  struct stat st;
  ASSERT_EQ(stat(u.ImagePath().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(u.ToolLog(), LoopSetup(u.ImagePath()) + Udisks("mount") + Call({"xdg-open", kMountPoint}));
  EXPECT_NE(harness::ReadFile(u.run.PreferencesPath()).find(std::string("volume=") + kMountPoint + "\n"),
            std::string::npos);
  EXPECT_FALSE(u.ClientStarted());
}

// The writes strace saw in every thread of the launcher (one file per
// thread under prefix): those that went to a path ending in `name` (or to
// its temporary "<name>.vostrahel-tmp-XXXXXX"), by -y, as byte count and
// result.
std::vector<std::pair<long long, long long>> TracedWrites(const std::string& prefix, const std::string& name) {
  static const std::regex write(R"(^write\(\d+<([^>]*)>, .*, (\d+)\) += (-?\d+))");
  const size_t slash = prefix.rfind('/');
  const std::string dir = prefix.substr(0, slash), stem = prefix.substr(slash + 1) + ".";
  std::vector<std::string> files;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      if (std::string(e->d_name).rfind(stem, 0) == 0) files.push_back(dir + "/" + e->d_name);
    }
    closedir(d);
  }
  std::sort(files.begin(), files.end());
  std::vector<std::pair<long long, long long>> out;
  for (const std::string& f : files) {
    std::istringstream in(harness::ReadFile(f));
    std::smatch m;
    for (std::string line; std::getline(in, line);) {
      if (!std::regex_search(line, m, write)) continue;
      // The image's own name, or its temporary beside it.
      std::string path = m[1].str();
      const std::string mark = ".vostrahel-tmp-";
      if (path.size() > mark.size() + 6 && path.compare(path.size() - mark.size() - 6, mark.size(), mark) == 0)
        path.resize(path.size() - mark.size() - 6);
      if (path.size() >= name.size() && path.compare(path.size() - name.size(), name.size(), name) == 0) {
        out.emplace_back(std::stoll(m[2].str()), std::stoll(m[3].str()));
      }
    }
  }
  return out;
}

TEST(SelfUpdateRun, TheImageIsWrittenInMebibytePieces) {
  if (std::system("/usr/bin/strace -f -o /dev/null true >/dev/null 2>&1") != 0) {
    GTEST_SKIP() << "strace cannot trace here";
  }
  const std::string traces = harness::MakeTempDir("strace");
  ASSERT_FALSE(traces.empty());
  UpdateRun u;
  // -D: strace runs beside the launcher, which keeps the process id the run
  // knows its windows by.
  u.run.wrapper = {"/usr/bin/strace", "-D", "-ff", "-y", "-e", "trace=write", "-o", traces + "/trace"};
  ASSERT_NO_FATAL_FAILURE(u.run.Start());
  const std::string mainTrace = traces + "/trace." + std::to_string(u.run.launcher->Pid());
  const unsigned long w = u.Dialog();
  ASSERT_NE(w, 0u);
  ASSERT_NO_FATAL_FAILURE(u.Install(w));
  EXPECT_EQ(u.run.launcher->WaitForExit(120000), 0) << u.ToolLog();
  // strace finishes a thread's file as the thread ends, the main thread's last.
  ASSERT_TRUE(
      harness::WaitUntil([&] { return harness::ReadFile(mainTrace).find("+++ exited") != std::string::npos; }, 60000));
  const std::vector<std::pair<long long, long long>> pieces = {
      {1048576, 1048576}, {1048576, 1048576}, {902848, 902848}};
  EXPECT_EQ(TracedWrites(traces + "/trace", "/Solva/launcher/update/Vostrahel-Setup.dmg"), pieces);
  EXPECT_TRUE(harness::ReadFile(u.ImagePath()) == u.image) << "the image differs";
  if (!::testing::Test::HasFailure()) std::system(("rm -rf " + Quote(traces)).c_str());
}

// A run killed while the image downloads leaves its temporary (and an older
// launcher's one of the older form is there too); the next run that
// downloads the update removes them and leaves none of its own.
TEST(SelfUpdateRun, TheNextUpdateRemovesWhatAKilledDownloadLeft) {
  UpdateRun killed;
  killed.imageRoute = "{\"stall_after\": 1500000}";
  ASSERT_NO_FATAL_FAILURE(killed.StartAndInstall());
  const std::string folder = killed.run.home + "/Solva/launcher/update";
  auto names = [&] {
    std::vector<std::string> found;
    if (DIR* d = opendir(folder.c_str())) {
      while (dirent* e = readdir(d))
        if (e->d_name[0] != '.') found.push_back(e->d_name);
      closedir(d);
    }
    std::sort(found.begin(), found.end());
    return found;
  };
  ASSERT_TRUE(Eventually(120000, [&] {
    const std::vector<std::string> found = names();
    struct stat st;
    return found.size() == 1 && found[0].rfind("Vostrahel-Setup.dmg.vostrahel-tmp-", 0) == 0 &&
           stat((folder + "/" + found[0]).c_str(), &st) == 0 && st.st_size > 0;
  })) << "no temporary of the image being written";
  killed.run.launcher->Kill();
  ASSERT_TRUE(WriteTestFile(folder + "/Vostrahel-Setup.dmg.part-Ab12Cd", "older"));

  UpdateRun next;
  next.run.home = killed.run.home;
  ASSERT_NO_FATAL_FAILURE(next.StartAndInstall());
  EXPECT_EQ(next.run.launcher->WaitForExit(120000), 0) << next.ToolLog();
  EXPECT_EQ(names(), std::vector<std::string>{"Vostrahel-Setup.dmg"});
  EXPECT_TRUE(harness::ReadFile(next.ImagePath()) == next.image) << "the image differs";
}

TEST(SelfUpdateRun, ALocalImageIsMountedWithoutARequest) {
  UpdateRun u;
  u.localImage = true;
  ASSERT_NO_FATAL_FAILURE(u.StartAndInstall());
  EXPECT_EQ(u.run.launcher->WaitForExit(120000), 0) << u.ToolLog();
  EXPECT_EQ(u.ImageRequests(), 0);
  EXPECT_EQ(u.ToolLog(), LoopSetup(u.localImagePath) + Udisks("mount") + Call({"xdg-open", kMountPoint}));
  EXPECT_NE(access(u.ImagePath().c_str(), F_OK), 0) << "a local image is not copied";
  EXPECT_FALSE(u.ClientStarted());
}

TEST(SelfUpdateRun, TheManualDownloadLinkReachesTheOpenerUnchanged) {
  // Query separators the page must not read as entities (&lang and &copy are
  // HTML entity names).
  const std::string link = "https://127.0.0.1/download?os=linux&lang=de&copy=1&id=7";
  UpdateRun u;
  u.run.extraConfig = "msg=new_version_link=" + link + "\n";
  ASSERT_NO_FATAL_FAILURE(u.run.Start());
  const unsigned long w = u.Dialog();
  ASSERT_NE(w, 0u);
  ASSERT_NO_FATAL_FAILURE(u.ClickLink(w));
  // Following the link declines the update.
  EXPECT_EQ(u.run.launcher->WaitForExit(60000), 0);
  EXPECT_EQ(u.ToolLog(), Call({"xdg-open", link}));
  EXPECT_EQ(u.ImageRequests(), 0);
  EXPECT_FALSE(u.ClientStarted());
}

TEST(SelfUpdateRun, TheDialogIsTitledInTheLauncherLanguage) {
  const struct {
    const char* what;
    const char* preferences;
    const char* systemLanguage;  // LC_ALL for the launcher, or none
    int32_t language;
  } cases[] = {
      {"stored", "Language=1\n", nullptr, 1},
      {"the system's", "", "pt_BR.UTF-8", 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    UpdateRun u;
    if (c.systemLanguage) u.run.extraEnvironment.push_back(std::string("LC_ALL=") + c.systemLanguage);
    ASSERT_NO_FATAL_FAILURE(u.run.Start(c.preferences));
    const std::string title = GetBuiltinText(BuiltinTextId::UpdateAvailable, c.language);
    EXPECT_NE(u.WindowNamed(title, 120000), 0u) << title;
    u.run.launcher->Signal(SIGTERM);
    EXPECT_EQ(u.run.launcher->WaitForExit(60000), 0);
  }
}

TEST(SelfUpdateRun, AQuitWhileADiskToolBlocksEndsTheToolsWholeGroup) {
  for (const char* verb : {"loop-setup", "mount"}) {
    SCOPED_TRACE(verb);
    UpdateRun u;
    u.localImage = true;
    u.toolControls = {{"block", verb}};
    ASSERT_NO_FATAL_FAILURE(u.run.Start());
    const unsigned long w = u.Dialog();
    ASSERT_NE(w, 0u);
    ASSERT_NO_FATAL_FAILURE(u.Install(w));
    ASSERT_TRUE(harness::WaitUntil([&] { return u.BlockedTool() > 0; }, 60000)) << u.ToolLog();
    const pid_t tool = u.BlockedTool();
    u.run.launcher->Signal(SIGTERM);
    // Ends within a few seconds; the deadline only catches a hang.
    EXPECT_EQ(u.run.launcher->WaitForExit(60000), 0) << u.ToolLog();
    // The tool ran in a process group of its own (its id): nothing of it is left.
    EXPECT_TRUE(harness::WaitUntil([&] { return kill(tool, 0) != 0 && kill(-tool, 0) != 0; }, 30000))
        << "tool " << tool << " or its group still runs";
    EXPECT_FALSE(u.ClientStarted());
  }
}

TEST(SelfUpdateRun, EscapeAndTheCloseBoxDeclineAndQuit) {
  for (const char* way : {"Escape", "close box"}) {
    SCOPED_TRACE(way);
    UpdateRun u;
    ASSERT_NO_FATAL_FAILURE(u.run.Start());
    const unsigned long w = u.Dialog();
    ASSERT_NE(w, 0u);
    if (std::string(way) == "Escape") {
      ASSERT_TRUE(u.run.Key(w, "Escape"));
    } else {
      ASSERT_TRUE(u.run.CloseBox(w));
    }
    EXPECT_EQ(u.run.launcher->WaitForExit(60000), 0);
    EXPECT_EQ(u.ImageRequests(), 0);
    EXPECT_EQ(u.ToolLog(), "");
    EXPECT_FALSE(u.ClientStarted());
  }
}

// A change history as a hostile server sends it.
struct History {
  const char* name;
  std::string body;
  std::string route;  // more of its route
  bool shown;         // laid out in the grid (else refused: the grid stays empty)
  bool bySignal;      // ended by SIGTERM (else by Escape)
};

void PrintTo(const History& h, std::ostream* os) { *os << h.name; }

std::string Repeated(const std::string& piece, size_t times) {
  std::string out;
  out.reserve(piece.size() * times);
  for (size_t i = 0; i < times; ++i) out += piece;
  return out;
}

// "[" + items joined by "," + "]".
std::string JsonArray(const std::string& item, size_t count) {
  return "[" + Repeated(item + ",", count - 1) + item + "]";
}

// The peak resident memory of a process, in KiB (0 when unknown).
uint64_t PeakKiB(pid_t pid) {
  std::istringstream in(harness::ReadFile("/proc/" + std::to_string(pid) + "/status"));
  for (std::string line; std::getline(in, line);) {
    if (line.rfind("VmHWM:", 0) == 0) return std::strtoull(line.c_str() + 6, nullptr, 10);
  }
  return 0;
}

class SelfUpdateRunHistory : public ::testing::TestWithParam<History> {};

TEST_P(SelfUpdateRunHistory, AHostileChangeHistoryNeverHoldsTheDialog) {
  const History& h = GetParam();
  UpdateRun u;
  u.history = h.body;
  u.historyRoute = h.route;
  ASSERT_NO_FATAL_FAILURE(u.run.Start());
  const unsigned long w = u.Dialog();
  ASSERT_NE(w, 0u);
  // Once the history has been taken in or refused, the UI thread is free
  // again: before that, a frozen UI thread would not log it.
  const std::string done = h.shown ? "change history shown" : "change history not shown";
  EXPECT_TRUE(harness::WaitUntil([&] { return u.run.launcher->DialogLog().find(done) != std::string::npos; }, 30000))
      << u.run.launcher->DialogLog();
  const uint64_t peak = PeakKiB(u.run.launcher->Pid());
  EXPECT_GT(peak, 0u);
  EXPECT_LT(peak, 300u * 1024) << "peak resident memory " << peak / 1024 << " MiB";
  // The dialog still answers (Escape declines), or a quit still ends the launcher.
  if (h.bySignal) {
    u.run.launcher->Signal(SIGTERM);
  } else {
    ASSERT_TRUE(u.run.Key(w, "Escape"));
  }
  EXPECT_EQ(u.run.launcher->WaitForExit(30000), 0);
  EXPECT_EQ(u.ImageRequests(), 0);
  EXPECT_FALSE(u.ClientStarted());
}

const std::string kRow = "{\"changes\":[\"x\"]}";  // 17 bytes, 18 with its comma

INSTANTIATE_TEST_SUITE_P(
    Table, SelfUpdateRunHistory,
    ::testing::Values(
        // Over the 256 KiB limit: refused.
        History{"ThreeHundredThousandRows", JsonArray(kRow, 300000), "{}", false, false},
        History{"TenMegabytesOfNumbers", JsonArray("1", 5000000), "{}", false, true},
        History{"AnEndlessBody", "[{\"changes\": [\"x\"]},", "{\"endless\": true}", false, false},
        // Up to the limit: laid out within the bounds.
        History{"RowsUpToTheLimit", JsonArray(kRow, 14000), "{}", true, true},
        History{"NumbersUpToTheLimit", JsonArray("1", 125000), "{}", true, false},
        History{"ANoteOf64KiB", "[{\"version\": \"2.2.5\", \"changes\": [\"" + Repeated("x", 65536) + "\"]}]", "{}",
                true, true},
        History{"ANoteOfAlmost256KiB", "[{\"version\": \"2.2.5\", \"changes\": [\"" + Repeated("x", 260000) + "\"]}]",
                "{}", true, false},
        History{"ManyNotesInOneEntry",
                "[{\"version\": \"2.2.5\", \"changes\": " + JsonArray("\"a note\"", 28000) + "}]", "{}", true, true},
        History{"ManyEntriesOfLongNotes",
                JsonArray("{\"version\": \"2.2.5\", \"changes\": [\"" + Repeated("x", 1000) + "\"]}", 240), "{}", true,
                false}),
    [](const ::testing::TestParamInfo<History>& info) { return std::string(info.param.name); });

TEST(SelfUpdateRun, AFifoAtTheImagesNameIsReplacedByTheImage) {
  UpdateRun u;
  u.fifoAtImage = true;
  ASSERT_NO_FATAL_FAILURE(u.StartAndInstall());
  // The open of the FIFO would block the worker for good.
  EXPECT_EQ(u.run.launcher->WaitForExit(120000), 0) << u.ToolLog();
  struct stat st;
  ASSERT_EQ(lstat(u.ImagePath().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_TRUE(harness::ReadFile(u.ImagePath()) == u.image) << "the image differs";
  EXPECT_EQ(u.ToolLog(), LoopSetup(u.ImagePath()) + Udisks("mount") + Call({"xdg-open", kMountPoint}));
}

// One way an update fails after Install; the launcher goes on to the client.
struct Failure {
  const char* name;
  std::string type;  // of the served image
  size_t size;       // its bytes
  std::vector<std::pair<std::string, std::string>> controls;
  bool imageStays;                 // the image written stays for the next start's clean-up
  std::vector<const char*> calls;  // the tools' calls: "loop-setup" (of the image), udisksctl verbs, "xdg-open"
  std::string route = "{}";        // more of the image's route
};

void PrintTo(const Failure& f, std::ostream* os) { *os << f.name; }

class SelfUpdateRunFailure : public ::testing::TestWithParam<Failure> {};

TEST_P(SelfUpdateRunFailure, AFailedUpdateGoesOnToTheClient) {
  const Failure& f = GetParam();
  UpdateRun u(f.type);
  u.imageSize = f.size;
  u.toolControls = f.controls;
  u.imageRoute = f.route;
  // A tool that hangs fails its step after 2 s, a transfer slower than 100
  // bytes/s for 3 s fails.
  u.run.extraEnvironment.push_back("VOSTRAHEL_DISK_TOOL_SECONDS=2");
  u.run.extraEnvironment.push_back("VOSTRAHEL_STALL_LIMIT=100:3");
  ASSERT_NO_FATAL_FAILURE(u.StartAndInstall());
  EXPECT_TRUE(harness::WaitUntil([&] { return u.ClientStarted(); }, 120000))
      << u.run.launcher->DialogLog() << u.ToolLog();
  EXPECT_EQ(u.ImageRequests(), 1);
  std::string calls;
  for (const std::string c : f.calls) {
    calls += c == "loop-setup" ? LoopSetup(u.ImagePath())
             : c == "xdg-open" ? Call({"xdg-open", kMountPoint})
                               : Udisks(c.c_str());
  }
  EXPECT_EQ(u.ToolLog(), calls);
  EXPECT_EQ(access(u.ImagePath().c_str(), F_OK) == 0, f.imageStays);
  if (f.imageStays) {
    EXPECT_TRUE(harness::ReadFile(u.ImagePath()) == u.image) << "the image differs";
  }
  // Nothing is recorded for the next start to detach, unless it was mounted
  // and only the opener failed.
  const bool mounted = std::find(f.calls.begin(), f.calls.end(), std::string("xdg-open")) != f.calls.end();
  EXPECT_EQ(harness::ReadFile(u.run.PreferencesPath()).find("volume=") != std::string::npos, mounted)
      << harness::ReadFile(u.run.PreferencesPath());
  if (const pid_t tool = u.BlockedTool()) {
    EXPECT_TRUE(harness::WaitUntil([&] { return kill(tool, 0) != 0 && kill(-tool, 0) != 0; }, 30000))
        << "tool " << tool << " or its group still runs";
  }
}

INSTANTIATE_TEST_SUITE_P(
    Table, SelfUpdateRunFailure,
    ::testing::Values(
        Failure{"AnotherContentType", "text/plain", 3000000, {}, false, {}},
        Failure{"TheImageStopsAfter1KB", "application/octet-stream", 3000000, {}, false, {}, "{\"stall_after\": 1024}"},
        Failure{"TheImageTrickles2BytesASecond",
                "application/octet-stream",
                3000000,
                {},
                false,
                {},
                "{\"drip_bytes\": 2, \"drip_interval\": 1}"},
        Failure{"AnEmptyBody", "application/octet-stream", 0, {{"fail", "loop-setup"}}, true, {"loop-setup"}},
        Failure{"LoopSetupFails", "application/octet-stream", 3000000, {{"fail", "loop-setup"}}, true, {"loop-setup"}},
        Failure{"MountFails",
                "application/octet-stream",
                3000000,
                {{"fail", "mount"}},
                true,
                {"loop-setup", "mount", "loop-delete"}},
        Failure{"MountPrints200KiB",
                "application/octet-stream",
                3000000,
                {{"spam", "mount"}},
                true,
                {"loop-setup", "mount", "unmount", "loop-delete"}},
        Failure{"TheOpenerFails",
                "application/octet-stream",
                3000000,
                {{"xdg_status", "1"}},
                true,
                {"loop-setup", "mount", "xdg-open"}},
        Failure{"LoopSetupHangs", "application/octet-stream", 3000000, {{"block", "loop-setup"}}, true, {"loop-setup"}},
        Failure{"MountHangs",
                "application/octet-stream",
                3000000,
                {{"block", "mount"}},
                true,
                {"loop-setup", "mount", "unmount", "loop-delete"}},
        Failure{"AMountPointWithALineFeed",
                "application/octet-stream",
                3000000,
                {{"mount_point", "/media/test/Vostrahel\nSetup"}},
                true,
                {"loop-setup", "mount", "unmount", "loop-delete"}},
        Failure{"AMountPointWithACarriageReturn",
                "application/octet-stream",
                3000000,
                {{"mount_point", "/media/test/Vostrahel\rSetup"}},
                true,
                {"loop-setup", "mount", "unmount", "loop-delete"}},
        Failure{"AMountPointWithANul",
                "application/octet-stream",
                3000000,
                {{"mount_point", std::string("/media/test/Vostrahel\0Setup", 27)}},
                true,
                {"loop-setup", "mount", "unmount", "loop-delete"}}),
    [](const ::testing::TestParamInfo<Failure>& info) { return std::string(info.param.name); });

// The real udisks daemon below (root only; the fixture skips elsewhere).
class SelfUpdateRealDisks : public WithUdisksService {
 protected:
  // The lines of an update's records in preferences.cfg, sorted (the file
  // keeps no order of its own).
  static std::string Records(const UpdateRun& u) {
    std::vector<std::string> lines;
    std::istringstream in(harness::ReadFile(u.run.PreferencesPath()));
    for (std::string line; std::getline(in, line);) {
      if (line.rfind("volume", 0) == 0) lines.push_back(line + "\n");
    }
    std::sort(lines.begin(), lines.end());
    std::string records;
    for (const std::string& line : lines) records += line;
    return records;
  }
  // The start after an update: no newer launcher, in u's home.
  static void StartAgain(UpdateRun& next, const UpdateRun& u) {
    next.realUdisks = true;
    next.run.home = u.run.home;
    next.run.Start();
  }
};

// Whatever of the home stays attached is taken down when it ends, however
// the test ends.
struct AttachedBelowHome {
  std::string home;
  ~AttachedBelowHome() { RemoveLoopDevicesBelow(home); }
};

// Whether the loop device is still attached to the file at path (deleted
// since, or not), and not only marked to clear itself.
bool StillAttachedTo(const std::string& device, const std::string& path) {
  const std::string loop = "/sys/block/" + device.substr(device.rfind('/') + 1) + "/loop/";
  const std::string backing = harness::ReadFile(loop + "backing_file");
  return backing.rfind(path, 0) == 0 && harness::ReadFile(loop + "autoclear") != "1\n";
}

// Cases: the volume free at the next start; busy then (a process working in
// it), free at the start after; another image mounted by hand at the
// recorded place, after ours was deleted, or only unmounted (its device
// still attached: it goes all the same). One test each: every case starts
// the launcher two or three times, which on a loaded machine takes a good
// part of a test's time.
class SelfUpdateRealDisksBetween : public SelfUpdateRealDisks, public ::testing::WithParamInterface<const char*> {};

TEST_P(SelfUpdateRealDisksBetween, TheInstalledVolumeIsDetachedAtTheFirstStartThatFindsItFree) {
  const std::string label = "Vostrahel Setup";
  const std::string volume = UdisksService::MountPointOf(label);
  ScratchDisks scratch;
  const std::string served = scratch.Folder() + "/served.img";
  const std::string other = scratch.Folder() + "/other.img";
  ASSERT_TRUE(MakeExt4Image(served, label));
  ASSERT_TRUE(MakeExt4Image(other, "Other"));
  const std::string what = GetParam();
  // Declared first, ended last.
  AttachedBelowHome guard;
  UpdateRun u;
  u.realUdisks = true;
  u.imageFile = served;
  ASSERT_NO_FATAL_FAILURE(u.StartAndInstall());
  guard.home = u.run.home;
  EXPECT_EQ(u.run.launcher->WaitForExit(120000), 0) << u.run.launcher->DialogLog();
  // Mounted read-only from a loop device of our image, and recorded.
  bool readOnly = false;
  EXPECT_TRUE(MountedAt(volume, &readOnly));
  EXPECT_TRUE(readOnly);
  const std::vector<std::string> loops = LoopDevicesBackedBy(u.ImagePath());
  ASSERT_EQ(loops.size(), 1u);
  const std::string records =
      "volume=" + volume + "\nvolume_device=" + loops[0] + "\nvolume_image=" + u.ImagePath() + "\n";
  EXPECT_EQ(Records(u), records);
  EXPECT_EQ(u.ToolLog(), "xdg-open\t" + volume + "\n");

  std::unique_ptr<VolumeHolder> holder;
  std::string otherLoop;
  if (what == "busy") {
    holder = std::make_unique<VolumeHolder>(volume);
    ASSERT_TRUE(holder->Holds());
  } else if (what == "other" || what == "unmounted, other") {
    const std::string remove = what == "other" ? " >/dev/null && udisksctl loop-delete -b " + loops[0] : "";
    ASSERT_EQ(std::system(("udisksctl unmount -b " + loops[0] + remove + " >/dev/null").c_str()), 0);
    otherLoop = MountByHand(other, volume);
    ASSERT_FALSE(otherLoop.empty());
  }

  UpdateRun next("application/octet-stream", "224");
  StartAgain(next, u);
  EXPECT_TRUE(harness::WaitUntil([&] { return next.ClientStarted(); }, 120000)) << next.run.launcher->DialogLog();
  if (holder) {
    // Busy: nothing is lost for the start after.
    EXPECT_TRUE(MountedAt(volume));
    EXPECT_EQ(LoopDevicesBackedBy(u.ImagePath()), loops);
    EXPECT_TRUE(harness::ReadFile(u.ImagePath()) == u.image) << "the image is gone";
    EXPECT_EQ(Records(u), records);
    next.run.launcher->Kill();
    holder->End();
    unlink((u.run.home + "/client/ready").c_str());
    UpdateRun third("application/octet-stream", "224");
    StartAgain(third, u);
    EXPECT_TRUE(harness::WaitUntil([&] { return third.ClientStarted(); }, 120000)) << third.run.launcher->DialogLog();
    third.run.launcher->Kill();
  } else {
    next.run.launcher->Kill();
  }
  if (what != "busy") {
    EXPECT_TRUE(harness::WaitUntil([&] { return !StillAttachedTo(loops[0], u.ImagePath()); }, 30000))
        << "our loop device stays attached";
  }
  if (!otherLoop.empty()) {
    EXPECT_TRUE(MountedAt(volume)) << "the other image was unmounted";
    EXPECT_EQ(LoopDevicesBackedBy(other), std::vector<std::string>{otherLoop});
    std::system(("umount " + Quote(volume) + " && rmdir " + Quote(volume) + "; losetup -d " + otherLoop).c_str());
  } else {
    EXPECT_FALSE(MountedAt(volume));
    EXPECT_TRUE(harness::WaitUntil([&] { return LoopDevicesBackedBy(u.ImagePath()).empty(); }, 30000));
  }
  EXPECT_NE(access(u.ImagePath().c_str(), F_OK), 0);
  EXPECT_NE(access((u.run.home + "/Solva/launcher/update").c_str(), F_OK), 0);
  EXPECT_EQ(Records(u), "");
}

INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdateRealDisksBetween,
                         ::testing::Values("free", "busy", "other", "unmounted, other"),
                         [](const ::testing::TestParamInfo<const char*>& info) {
                           // "unmounted, other": UnmountedOther
                           std::string name;
                           bool word = true;
                           for (const char* c = info.param; *c; ++c) {
                             const bool letter = std::isalpha(static_cast<unsigned char>(*c));
                             if (letter) name += word ? static_cast<char>(std::toupper(*c)) : *c;
                             word = !letter;
                           }
                           return name;
                         });

// A loop-setup given up at its limit that the daemon carries out only after
// the launcher has looked (the stand-in's late attach, a real loop device):
// nothing recorded that device, yet the next start detaches it, and leaves
// the device of the same image that the user attached and mounted by hand.
TEST_F(SelfUpdateRealDisks, TheNextStartDetachesWhatAGivenUpAttachAttachedLater) {
  ScratchDisks scratch;
  const std::string served = scratch.Folder() + "/served.img";
  const std::string byHand = scratch.Folder() + "/by hand";
  ASSERT_TRUE(MakeExt4Image(served, "Vostrahel Setup"));
  // Declared first, ended last.
  AttachedBelowHome guard;
  UpdateRun u;
  u.imageFile = served;
  u.toolControls = {{"real_loop", ""}, {"late", ""}, {"block", "loop-setup"}};
  u.run.extraEnvironment.push_back("VOSTRAHEL_DISK_TOOL_SECONDS=2");
  ASSERT_NO_FATAL_FAILURE(u.StartAndInstall());
  guard.home = u.run.home;
  EXPECT_TRUE(harness::WaitUntil([&] { return u.ClientStarted(); }, 120000))
      << u.run.launcher->DialogLog() << u.ToolLog();
  u.run.launcher->Kill();
  EXPECT_EQ(LoopDevicesBackedBy(u.ImagePath()), std::vector<std::string>{});
  ASSERT_TRUE(WriteTestFile(u.tools + "/go", ""));
  std::string late;
  ASSERT_TRUE(harness::WaitUntil(
      [&] {
        late = harness::ReadFile(u.tools + "/attached");
        return late.find('\n') != std::string::npos;
      },
      30000))
      << "no late attach";
  late.resize(late.find('\n'));
  const std::string mine = MountByHand(u.ImagePath(), byHand);
  ASSERT_FALSE(mine.empty());

  unlink((u.run.home + "/client/ready").c_str());
  UpdateRun next("application/octet-stream", "224");
  StartAgain(next, u);
  EXPECT_TRUE(harness::WaitUntil([&] { return next.ClientStarted(); }, 120000)) << next.run.launcher->DialogLog();
  next.run.launcher->Kill();
  EXPECT_TRUE(harness::WaitUntil([&] { return !StillAttachedTo(late, u.ImagePath()); }, 30000))
      << "the late loop device " << late << " stays attached";
  EXPECT_TRUE(MountedAt(byHand)) << "the user's mount went";
  EXPECT_TRUE(StillAttachedTo(mine, u.ImagePath()));
  EXPECT_EQ(Records(u), "");
  std::system(("umount " + Quote(byHand) + "; losetup -d " + mine).c_str());
}

// Records made by hand: only the recorded loop device, still backed by the
// recorded image, is detached from the recorded volume. One test each case
// (a launcher start each).
struct HandMadeRecords {
  const char* name;
  const char* mounted;  // "ours" (a loop of the update image), "other" (a loop of another file), "tmpfs"
  const char* record;   // "all", "volume" (an older launcher's record), "another device"
  bool detached;
};

class SelfUpdateRealDisksRecords : public SelfUpdateRealDisks, public ::testing::WithParamInterface<HandMadeRecords> {};

TEST_P(SelfUpdateRealDisksRecords, TheNextStartDetachesOnlyItsOwnLoopDeviceAtTheVolume) {
  const HandMadeRecords& c = GetParam();
  // A scratch folder takes down whatever stays attached or mounted in it,
  // however the test ends.
  ScratchDisks scratch;
  const std::string volume = scratch.Folder() + "/Vostrahel Setup";
  const std::string other = scratch.Folder() + "/other.img";
  ASSERT_EQ(mkdir(volume.c_str(), 0755), 0);
  ASSERT_TRUE(MakeExt4Image(other, "Other"));
  const std::string mounted = c.mounted;
  std::string loop;
  UpdateRun u("application/octet-stream", "224");
  u.realUdisks = true;
  u.beforeLaunch = [&] {
    ASSERT_EQ(std::system(("mkdir -p " + Quote(u.run.home + "/Solva/launcher/update")).c_str()), 0);
    if (mounted == "tmpfs") {
      ASSERT_TRUE(WriteTestFile(u.ImagePath(), "old image"));
      ASSERT_EQ(std::system(("mount -t tmpfs none " + Quote(volume)).c_str()), 0);
    } else {
      if (mounted == "ours") {
        ASSERT_TRUE(MakeExt4Image(u.ImagePath(), "Vostrahel Setup"));
      } else {
        ASSERT_TRUE(WriteTestFile(u.ImagePath(), "old image"));
      }
      loop = MountByHand(mounted == "ours" ? u.ImagePath() : other, volume);
      ASSERT_FALSE(loop.empty());
    }
    const std::string record = c.record;
    std::string preferences = "volume=" + volume + "\n";
    if (record != "volume") {
      preferences += "volume_device=" + (record == "all" ? loop : std::string("/dev/loop999")) + "\n";
      preferences += "volume_image=" + u.ImagePath() + "\n";
    }
    ASSERT_TRUE(WriteTestFile(u.run.PreferencesPath(), preferences));
  };
  u.run.Start();
  if (!::testing::Test::HasFatalFailure()) {
    EXPECT_TRUE(harness::WaitUntil([&] { return u.ClientStarted(); }, 120000)) << u.run.launcher->DialogLog();
    EXPECT_EQ(MountedAt(volume), !c.detached);
    if (c.detached) {
      EXPECT_TRUE(harness::WaitUntil([&] { return LoopDevicesBackedBy(u.ImagePath()).empty(); }, 30000));
    }
    // Detached, or nothing of ours there: the records end with the image.
    EXPECT_NE(access(u.ImagePath().c_str(), F_OK), 0);
    EXPECT_NE(access((u.run.home + "/Solva/launcher/update").c_str(), F_OK), 0);
    EXPECT_EQ(Records(u), "");
    u.run.launcher->Kill();
  }
  std::system(("umount " + Quote(volume) + " 2>/dev/null").c_str());
  if (!loop.empty()) std::system(("losetup -d " + Quote(loop) + " 2>/dev/null").c_str());
}

// clang-format off
INSTANTIATE_TEST_SUITE_P(Cases, SelfUpdateRealDisksRecords, ::testing::Values(
    HandMadeRecords{"OurLoopDeviceRecorded",             "ours",  "all",            true},
    HandMadeRecords{"OurImagesLoopDeviceOnlyTheVolume",  "ours",  "volume",         true},
    HandMadeRecords{"ALoopDeviceOfAnotherFile",          "other", "all",            false},
    HandMadeRecords{"ALoopDeviceOtherThanTheRecorded",   "ours",  "another device", false},
    HandMadeRecords{"NoLoopDevice",                      "tmpfs", "all",            false}),
    [](const ::testing::TestParamInfo<HandMadeRecords>& info) { return std::string(info.param.name); });
// clang-format on

}  // namespace
