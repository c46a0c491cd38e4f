// The two routes up from the lower layers into the windows, through the
// LauncherUi the application installs: the status line written on a worker
// thread, and the client's "window shown" read on the pipe reader thread.
// Each reaches the splash on the UI thread exactly once; with nothing
// installed nothing happens.
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>
#include <wx/app.h>

#include "foundation/thread.h"

#include "clientlink/client_link.h"

#include "windows/launcher_splash.h"
#include "windows/launcher_windows.h"
#include "windows/splash.h"

#include "tests/clientlink/link_test_kit.h"
#include "tests/support/wx_test_main.h"

namespace {

class Routes : public testing::Test {
 protected:
  void SetUp() override {
    CreateSplash();
    splash = CurrentSplash.load();
    ASSERT_NE(splash, nullptr);
  }
  void TearDown() override {
    InstallLauncherUi(nullptr);
    delete CurrentSplash.load();
  }
  // Runs the UI thread's queued work until `done` holds (or 10 s pass).
  template <typename F>
  bool PumpUntil(F done) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (!done()) {
      if (std::chrono::steady_clock::now() >= until) return false;
      wxTheApp->ProcessPendingEvents();
      wxMilliSleep(2);
    }
    return true;
  }
  wxString Status() {
    MutexLock lock(splash->textMutex);
    return splash->statusText;
  }

  LauncherWindows windows;
  LauncherSplash* splash = nullptr;
};

TEST_F(Routes, StatusFromAWorkerThreadIsDrawnOnTheUiThreadOnce) {
  InstallLauncherUi(&windows);
  std::thread([] {
    SetCurrentThreadName("Download");
    Ui().SetStatusText("Checking files");
    Ui().SetStatusText("Checking files");  // unchanged: no second repaint
  }).join();
  // Stored at once, drawn by one queued repaint.
  EXPECT_EQ(Status(), "Checking files");
  EXPECT_TRUE(splash->repaintQueued.load());
  ASSERT_TRUE(PumpUntil([&] { return !splash->repaintQueued.load(); }));

  // Nothing installed: the same call changes nothing.
  InstallLauncherUi(nullptr);
  std::thread([] { Ui().SetStatusText("Other"); }).join();
  EXPECT_EQ(Status(), "Checking files");
  EXPECT_FALSE(splash->repaintQueued.load());
}

TEST_F(Routes, ClientWindowShownHidesTheSplashAndTellsTheClientOnce) {
  const std::filesystem::path home =
      std::filesystem::temp_directory_path() / ("launcher_ui_route_" + std::to_string(getpid()));
  std::filesystem::create_directories(home);
  setenv("HOME", home.c_str(), 1);
  InstallLauncherUi(&windows);
  {
    ClientLink link;
    link.Start();
    RawClient client;
    ASSERT_TRUE(client.Join(LauncherConnection::NameForProcess(static_cast<uint64_t>(getpid()))));
    ASSERT_TRUE(client.SendFrame(Bytes({0, 0, 0, 4, 0, 4})));  // hello
    ASSERT_TRUE(client.ReadFrame());                           // its reply
    ASSERT_TRUE(client.ReadFrame());                           // the menu texts
    ASSERT_TRUE(PumpUntil([&] { return link.connection->linkState.load() == LinkState::Connected; }));

    ASSERT_TRUE(client.SendFrame(Bytes({0, 3, 0, 1})));  // the client's window is shown
    ASSERT_TRUE(PumpUntil([&] { return !splash->IsShown(); })) << "the splash stayed";
    std::optional<std::vector<uint8_t>> gone;
    ASSERT_TRUE(PumpUntil([&] { return (gone = client.ReadFrame(20)).has_value(); }));
    EXPECT_EQ(*gone, Bytes({0, 31, 0, 1, 1}));
    // Exactly once: nothing follows.
    for (int i = 0; i < 10; ++i) wxTheApp->ProcessPendingEvents();
    EXPECT_FALSE(client.ReadFrame(150));
    link.Shutdown();
  }

  // Nothing installed: nothing takes the call, and the splash stays.
  InstallLauncherUi(nullptr);
  splash->Show(true);
  EXPECT_FALSE(Ui().ClientWindowShown());
  for (int i = 0; i < 10; ++i) wxTheApp->ProcessPendingEvents();
  EXPECT_TRUE(splash->IsShown());
  std::filesystem::remove_all(home);
}

}  // namespace

int main(int argc, char** argv) { return RunWxTests(argc, argv); }
