// The splash built in-process: its frame, hit areas, the drawn progress bar
// and the writers from other threads.
#include <gtest/gtest.h>

#include <thread>

#include <wx/app.h>
#include <wx/image.h>

#include "windows/launcher_splash.h"
#include "windows/splash.h"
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
      {150, 100, 412},                  // above the total: the whole bar
      {-20, 100, 0},
      {2000000000, 2147483647, 383},    // 412 x value overflows 32 bits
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
