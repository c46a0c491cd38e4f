// The launcher on a desktop with a window manager, started by the test on
// its own display: the window the player switched to stays in front of the
// loading splash, and keeps the keyboard, whatever the splash draws.
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "tests/app/dialog_kit.h"

using dialogs::DialogRun;

namespace {

TEST(WindowManager, TheWindowThePlayerSwitchedToStaysOverTheLoadingSplash) {
  DialogRun run;
  run.windowManager = "openbox";
  ASSERT_NO_FATAL_FAILURE(run.Start());
  if (::testing::Test::IsSkipped()) return;
  const unsigned long splash = run.Window("Solvenna");
  ASSERT_NE(splash, 0u);
  // A browser, say, over the splash's top half (its bar stays in sight), to
  // which the player switches.
  WindowGeometry at;
  ASSERT_TRUE(GetWindowGeometry(run.display, splash, at));
  ChildProcess other;
  const unsigned long browser = run.OpenAnotherApplication(other, at.x + 60, at.y + 60, 600, 300);
  ASSERT_NE(browser, 0u);
  ASSERT_TRUE(run.Activate(browser));
  // The client reports its loading for a while; each report repaints the
  // splash, and after each the browser is still over it, with the focus.
  for (int percent = 5; percent <= 95; percent += 5) {
    SCOPED_TRACE(std::to_string(percent) + " %");
    ASSERT_TRUE(run.ReportProgress(splash, percent)) << "not shown";
    const std::vector<unsigned long> order = StackingOrder(run.display);
    std::ostringstream seen;
    for (unsigned long w : order) seen << std::hex << " 0x" << w;
    ASSERT_GT(run.Place(order, browser), run.Place(order, splash))
        << "the splash covers the browser; bottom to top:" << seen.str() << "; splash 0x" << std::hex << splash
        << ", browser 0x" << browser;
    ASSERT_TRUE(HasFocus(run.display, browser)) << std::hex << "focus 0x" << InputFocus(run.display);
  }
  // What the player types reaches the window in front.
  const size_t keys = run.KeysOfAnotherApplication();
  ASSERT_EQ(RunTool(run.display, {"xdotool", "key", "a"}).status, 0);
  EXPECT_TRUE(Eventually(30000, [&] { return run.KeysOfAnotherApplication() > keys; }));
}

}  // namespace
