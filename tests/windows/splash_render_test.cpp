// The splash built in-process: its frame, hit areas, the drawn progress bar
// and the writers from other threads.
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include <gtest/gtest.h>
#include <wx/app.h>
#include <wx/image.h>

#include "windows/launcher_splash.h"
#include "windows/splash.h"
#include "windows/terms_text.h"

#include "tests/support/wx_test_main.h"

namespace {

class SplashRender : public testing::Test {
 protected:
  void SetUp() override {
    CreateSplash();
    splash = CurrentSplash.load();
    ASSERT_NE(splash, nullptr);
  }
  void TearDown() override {
    delete CurrentSplash.load();
    EXPECT_EQ(CurrentSplash.load(), nullptr);
  }
  wxImage Front() {
    MutexLock lock(splash->frontBufferMutex);
    return splash->frontBuffer.ConvertToImage();
  }
  // Whether the bar is lit at column k of the bar picture.
  static bool Lit(const wxImage& frame, int k) {
    const int x = 9 + 155 + k, y = 37 + 405 + 5;
    return frame.GetRed(x, y) + frame.GetGreen(x, y) + frame.GetBlue(x, y) > 200;
  }
  void Pump() {
    for (int i = 0; i < 20; ++i) {
      wxTheApp->ProcessPendingEvents();
      wxMilliSleep(5);
    }
  }

  LauncherSplash* splash = nullptr;
};

TEST_F(SplashRender, FrameOriginAndHitAreasOfTheEmbeddedLayout) {
  EXPECT_EQ(splash->GetSize(), wxSize(738, 526));
  EXPECT_EQ(splash->origin, wxPoint(9, 37));
  EXPECT_EQ(splash->GetName(), "Splash");
  wxRect close = splash->HitRect(splash->layout.closeButton);
  close.Offset(splash->origin);
  EXPECT_EQ(close, wxRect(wxPoint(693, 49), wxPoint(716, 72)));
  wxRect settings = splash->HitRect(splash->layout.settingsButton);
  settings.Offset(splash->origin);
  EXPECT_EQ(settings, wxRect(wxPoint(26, 468), wxPoint(57, 499)));
  // Without an application nothing stops the launcher: both react.
  EXPECT_TRUE(splash->Reacts(splash->layout.closeButton));
  {
    MutexLock lock(splash->textMutex);
    EXPECT_EQ(splash->statusText, "Loading...");
    EXPECT_EQ(splash->progressValue, -1);
    EXPECT_EQ(splash->progressTotal, -1);
  }
  // A second CreateSplash keeps the one splash.
  CreateSplash();
  EXPECT_EQ(CurrentSplash.load(), splash);
}

TEST_F(SplashRender, ProgressBarWidth) {
  struct Case {
    int32_t value, total;
    int lit;  // columns of the 412-pixel bar
  } cases[] = {
      {0, 100, 0},
      {50, 100, 206},
      {100000, 100000, 412},
      {5, 0, 0},
      {5, -1, 0},
      {150, 100, 412},  // above the total: the whole bar
      {-20, 100, 0},
      {2000000000, 2147483647, 383},  // 412 x value overflows 32 bits
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.value << "/" << c.total);
    SetSplashProgress(c.value, c.total);
    wxImage frame = Front();
    if (c.lit > 0) {
      EXPECT_TRUE(Lit(frame, 1));
      EXPECT_TRUE(Lit(frame, c.lit - 2));
    }
    if (c.lit < 412) {
      EXPECT_FALSE(Lit(frame, c.lit + 1));
      EXPECT_FALSE(Lit(frame, 410));
    }
  }
}

TEST_F(SplashRender, WritersOnOtherThreadsQueueOneRepaint) {
  std::thread writer([] {
    SetSplashText("Checking files");
    for (int i = 0; i <= 1000; ++i) SetSplashProgress(i, 1000);
  });
  writer.join();
  {
    MutexLock lock(splash->textMutex);
    EXPECT_EQ(splash->statusText, "Checking files");
    EXPECT_EQ(splash->progressValue, 1000);
  }
  // A thousand writes, one queued repaint: it draws the latest values.
  EXPECT_TRUE(splash->repaintQueued.load());
  EXPECT_FALSE(Lit(Front(), 300));
  Pump();
  EXPECT_FALSE(splash->repaintQueued.load());
  EXPECT_TRUE(Lit(Front(), 410));

  // The same text and progress again: nothing changed, nothing is queued.
  std::thread again([] {
    SetSplashText("Checking files");
    SetSplashProgress(1000, 1000);
  });
  again.join();
  EXPECT_FALSE(splash->repaintQueued.load());

  // Without a configuration the key is never shown.
  SetSplashTextFromKey("kvr_some_key");
  MutexLock lock(splash->textMutex);
  EXPECT_EQ(splash->statusText, "Checking files");
}

TEST_F(SplashRender, ProgressThatLeavesTheDrawnBarAsItWasRendersNothing) {
  Pump();
  ASSERT_FALSE(splash->repaintQueued.load());
  // The configuration's wait: 50,000 of a total in milliseconds; the
  // 412-pixel bar lights its first column at 122.
  std::thread([] {
    for (int32_t v = 0; v <= 121; ++v) SetSplashProgress(v, 50000);
  }).join();
  EXPECT_FALSE(splash->repaintQueued.load()) << "no column lit: nothing to draw";
  {
    MutexLock lock(splash->textMutex);
    EXPECT_EQ(splash->progressValue, 121);  // stored all the same
    EXPECT_EQ(splash->progressTotal, 50000);
  }
  // Half the bar (206 columns) from 25,000 to 25,121.
  std::thread([] { SetSplashProgress(25000, 50000); }).join();
  EXPECT_TRUE(splash->repaintQueued.load());
  const uint64_t before = splash->renderCount.load();
  Pump();
  EXPECT_EQ(splash->renderCount.load(), before + 1);
  EXPECT_TRUE(Lit(Front(), 204));
  EXPECT_FALSE(Lit(Front(), 207));
  std::thread([] {
    for (int32_t v = 25001; v <= 25121; ++v) SetSplashProgress(v, 50000);
    SetSplashProgress(50001, 100000);  // another total, the same columns
  }).join();
  EXPECT_FALSE(splash->repaintQueued.load());
  // On the UI thread too: no render until a column changes, and that render
  // draws the latest pair.
  SetSplashProgress(50100, 100000);
  EXPECT_EQ(splash->renderCount.load(), before + 1);
  SetSplashProgress(100000, 100000);
  EXPECT_EQ(splash->renderCount.load(), before + 2);
  EXPECT_TRUE(Lit(Front(), 410));

  // The drawn width for the pairs a bar can be given.
  EXPECT_EQ(DrawnBarWidth(412, 5, 0), 0);
  EXPECT_EQ(DrawnBarWidth(412, -5, 100), 0);
  EXPECT_EQ(DrawnBarWidth(412, 121, 50000), 0);
  EXPECT_EQ(DrawnBarWidth(412, 122, 50000), 1);
  EXPECT_EQ(DrawnBarWidth(412, 101, 100), 412);
  EXPECT_EQ(DrawnBarWidth(412, 2000000000, 2147483647), 383);
  EXPECT_EQ(DrawnBarWidth(0, 50, 100), 0);
}

TEST_F(SplashRender, ATermsLinkClickDoesNotWaitForTheOpener) {
  // A browser opener first in PATH that records its process id and answers
  // only once the file "go" exists.
  char dirName[] = "/tmp/splash_opener.XXXXXX";
  ASSERT_NE(mkdtemp(dirName), nullptr);
  const std::string dir = dirName, go = dir + "/go", pidFile = dir + "/pid";
  std::ofstream(dir + "/xdg-open") << "#!/bin/sh\necho $$ > '" << pidFile << ".new'\nmv '" << pidFile << ".new' '"
                                   << pidFile << "'\nwhile [ ! -e '" << go << "' ]; do sleep 0.02; done\nexit 0\n";
  ASSERT_EQ(chmod((dir + "/xdg-open").c_str(), 0755), 0);
  const char* oldPath = getenv("PATH");
  const std::string savedPath = oldPath ? oldPath : "/usr/bin:/bin";
  setenv("PATH", (dir + ":" + savedPath).c_str(), 1);

  TextRun link;
  link.text = "Terms";
  link.url = "https://example.test/terms";
  link.rect = wxRect(100, 100, 60, 12);
  {
    MutexLock lock(splash->runsMutex);
    splash->textRuns = {link};
  }
  wxMouseEvent down(wxEVT_LEFT_DOWN);
  down.SetEventObject(splash);
  down.SetPosition(splash->origin + wxPoint(110, 105));
  splash->ProcessWindowEvent(down);
  // Back on the UI thread before the opener could answer: only now may it.
  std::ofstream(go) << "";

  pid_t pid = 0;
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (pid <= 0 && std::chrono::steady_clock::now() < until) {
    std::ifstream(pidFile) >> pid;
    if (pid <= 0) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  ASSERT_GT(pid, 0) << "the opener was not started";
  // Whoever waited for the answer also reaped the opener: not even a zombie
  // is left. A UI thread that had given up waiting would leave one.
  const std::string proc = "/proc/" + std::to_string(pid);
  while (access(proc.c_str(), F_OK) == 0 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_NE(access(proc.c_str(), F_OK), 0) << "the opener was not reaped";
  setenv("PATH", savedPath.c_str(), 1);
  std::filesystem::remove_all(dir);
}

TEST(SplashGone, WritersDoNothingWithoutASplash) {
  ASSERT_EQ(CurrentSplash.load(), nullptr);
  EXPECT_FALSE(SplashExists());
  SetSplashText("x");
  SetSplashProgress(1, 2);
  SetSplashTextFromKey("y");
  HideSplash();
  DestroySplash();
}

}  // namespace

int main(int argc, char** argv) { return RunWxTests(argc, argv); }
