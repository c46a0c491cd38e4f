// The self-update with the real launcher under Xvfb: the update dialog over
// the splash (title, transient for the splash, above), Install handing the
// downloaded image's volume to the file manager and quitting with no client,
// Escape and the close box declining, a failed update going on to the
// client, and the clean-up at the next start detaching only a loop device
// mounted at the recorded volume. udisksctl and xdg-open are the stand-ins
// of tests/support/fake_tools, first in PATH.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <random>

#include "tests/app/dialog_kit.h"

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
      if (oldImage) {
        ASSERT_EQ(std::system(("mkdir -p " + Quote(run.home + "/Solva/launcher/update")).c_str()), 0);
        ASSERT_TRUE(WriteTestFile(ImagePath(), "old image"));
      }
      tools = d + "/tools";
      ASSERT_EQ(std::system(("mkdir -p " + Quote(d + "/downloads/osx") + " " + Quote(tools)).c_str()), 0);
      image = RandomBytes(3000000);
      ASSERT_TRUE(WriteTestFile(d + "/downloads/osx/Vostrahel.dmg", image));
      ASSERT_TRUE(WriteTestFile(d + "/downloads/changelog.json",
                                "[{\"version\": \"2.2.5\", \"date\": \"2026-12-16\", \"changes\": [\"Größe\", \"été\"]}]"));
      const std::string patch =
          "python3 -c 'import json,sys; d=sys.argv[1]; t=sys.argv[2]; r=json.load(open(d+\"/routes.json\")); "
          "r[\"routes\"][\"/downloads/osx/Vostrahel.dmg\"]={\"body_file\": d+\"/downloads/osx/Vostrahel.dmg\", "
          "\"headers\": {\"Content-Type\": t}}; "
          "r[\"routes\"][\"/downloads/changelog.json\"]={\"body_file\": d+\"/downloads/changelog.json\"}; "
          "json.dump(r, open(d+\"/routes.json\",\"w\"))' " +
          Quote(d) + " " + Quote(imageType);
      ASSERT_EQ(std::system(patch.c_str()), 0);
      run.extraEnvironment = {"PATH=" LAUNCHER_SOURCE_DIR "/tests/support/fake_tools:" + std::string(getenv("PATH")),
                              "FAKE_TOOLS_DIR=" + tools};
    };
  }
  std::string ImagePath() const { return run.home + "/Solva/launcher/update/Vostrahel-Setup.dmg"; }
  std::string ToolLog() const { return harness::ReadFile(tools + "/log"); }
  bool ClientStarted() const { return access((run.home + "/client/ready").c_str(), F_OK) == 0; }
  int ImageRequests() const { return run.server->CountRequests("/downloads/osx/Vostrahel.dmg"); }
  // Waits for the dialog and its dialog-log line.
  unsigned long Dialog() {
    const unsigned long w = run.Window(kTitle, 120000);
    EXPECT_TRUE(harness::WaitUntil([&] { return run.launcher->DialogLog().find("update question") != std::string::npos; },
                                   30000))
        << run.launcher->DialogLog();
    return w;
  }
  // Clicks Install, the last button at the bottom right (the grid takes Tab
  // for its cells, so the keyboard cannot reach it from the default).
  void Install(unsigned long w) {
    WindowGeometry g;
    ASSERT_TRUE(GetWindowGeometry(run.display, w, g));
    ASSERT_TRUE(ClickAt(run.display, g.x + g.width - 50, g.y + g.height - 25));
  }

  DialogRun run;
  std::string tools;
  std::string image;
};

TEST(SelfUpdateRun, InstallHandsTheVolumeToTheFileManagerAndQuits) {
  UpdateRun u;
  ASSERT_NO_FATAL_FAILURE(u.run.Start());
  const unsigned long w = u.Dialog();
  ASSERT_NE(w, 0u);
  EXPECT_NE(u.run.Property(w, "_NET_WM_NAME").find(kTitle), std::string::npos);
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
  EXPECT_EQ(u.ToolLog(), "udisksctl\tloop-setup\t--no-user-interaction\t-r\t-f\t" + u.ImagePath() +
                             "\nudisksctl\tmount\t--no-user-interaction\t-b\t/dev/loop7\n"
                             "xdg-open\t/media/test/Vostrahel Setup\n");
  EXPECT_NE(harness::ReadFile(u.run.PreferencesPath()).find("volume=/media/test/Vostrahel Setup\n"),
            std::string::npos);
  EXPECT_FALSE(u.ClientStarted());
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

TEST(SelfUpdateRun, AFailedUpdateGoesOnToTheClient) {
  UpdateRun u("text/plain");
  ASSERT_NO_FATAL_FAILURE(u.run.Start());
  const unsigned long w = u.Dialog();
  ASSERT_NE(w, 0u);
  ASSERT_NO_FATAL_FAILURE(u.Install(w));
  EXPECT_TRUE(harness::WaitUntil([&] { return u.ClientStarted(); }, 120000)) << u.run.launcher->DialogLog();
  EXPECT_EQ(u.ImageRequests(), 1);
  EXPECT_NE(access(u.ImagePath().c_str(), F_OK), 0);
  EXPECT_EQ(u.ToolLog(), "");
}

// Root only: a real read-only loop device mounted at the recorded volume.
TEST(SelfUpdateRun, TheNextStartDetachesOnlyALoopDeviceAtTheVolume) {
  const std::string dir = harness::MakeTempDir("volume");
  const std::string fs = dir + "/fs.img";
  const std::string volume = dir + "/Vostrahel Setup";
  ASSERT_EQ(mkdir(volume.c_str(), 0755), 0);
  if (std::system(("truncate -s 8M " + Quote(fs) + " && mkfs.ext4 -q " + Quote(fs) + " 2>/dev/null").c_str()) != 0)
    GTEST_SKIP() << "no file system image";
  const std::string device = CommandOutput("losetup -f --show -r " + Quote(fs) + " 2>/dev/null");
  if (device.empty()) GTEST_SKIP() << "losetup is not allowed here";
  const std::string loop = device.substr(0, device.find('\n'));
  for (const char* kind : {"loop", "tmpfs"}) {
    SCOPED_TRACE(kind);
    const bool isLoop = std::string(kind) == "loop";
    const std::string mount = isLoop ? "mount -o ro " + Quote(loop) + " " + Quote(volume)
                                     : "mount -t tmpfs none " + Quote(volume);
    ASSERT_EQ(std::system((mount + " 2>/dev/null").c_str()), 0);
    UpdateRun u("application/octet-stream", "224", true);
    ASSERT_NO_FATAL_FAILURE(u.run.Start("volume=" + volume + "\n"));
    EXPECT_TRUE(harness::WaitUntil([&] { return u.ClientStarted(); }, 120000)) << u.run.launcher->DialogLog();
    EXPECT_EQ(u.ToolLog(), isLoop ? "udisksctl\tunmount\t--no-user-interaction\t-b\t" + loop +
                                        "\nudisksctl\tloop-delete\t--no-user-interaction\t-b\t" + loop + "\n"
                                  : std::string());
    EXPECT_NE(CommandOutput("losetup -j " + Quote(fs)).find(loop + ":"), std::string::npos);
    EXPECT_NE(access(u.ImagePath().c_str(), F_OK), 0);
    EXPECT_NE(access((u.run.home + "/Solva/launcher/update").c_str(), F_OK), 0);
    EXPECT_NE(harness::ReadFile(u.run.PreferencesPath()).find("volume=" + volume + "\n"), std::string::npos);
    u.run.launcher->Kill();
    std::system(("umount " + Quote(volume)).c_str());
  }
  std::system(("losetup -d " + Quote(loop)).c_str());
  std::system(("rm -rf " + Quote(dir)).c_str());
}

}  // namespace
