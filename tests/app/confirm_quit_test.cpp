// The confirm-quit question over a real client link: what each answer sends
// to the client, the check box's preference, and when no question is asked.
#include <gtest/gtest.h>

#include "tests/app/dialog_kit.h"

using dialogs::DialogRun;

namespace {

constexpr int kWindowGone = 31;
constexpr int kCloseRequest = 11;
constexpr long kMoveAndClose = 0x4 | 0x20;  // the Motif hints' functions

TEST(ConfirmQuit, NoAnswersLeaveTheClientRunning) {
  DialogRun run;
  ASSERT_NO_FATAL_FAILURE(run.Start());
  const char* ways[] = {"Return", "Escape", "close box"};
  for (const char* way : ways) {
    SCOPED_TRACE(way);
    const size_t before = run.Frames().size();
    const size_t gone = run.FramesOf(kWindowGone).size();
    run.Command("send 32");
    const unsigned long w = run.Window("Question");
    ASSERT_NE(w, 0u) << run.launcher->DialogLog();
    if (std::string(way) == "close box") {
      ASSERT_TRUE(run.CloseBox(w));
    } else {
      ASSERT_TRUE(run.Key(w, way));
    }
    ASSERT_TRUE(run.Gone(w));
    ASSERT_TRUE(run.WaitForFrame(kWindowGone, gone + 1));
    for (int type : run.TypesSince(before)) EXPECT_EQ(type, kWindowGone);
    for (const auto& f : run.FramesOf(kWindowGone)) EXPECT_EQ(f.payloadHex, "00");
  }
  EXPECT_EQ(run.launcher->WaitForExit(0), -1);  // still running
}

std::string ConfirmQuitPreference(const DialogRun& run) {
  return CommandOutput("grep '^confirm_quit=' " + dialogs::Quote(run.PreferencesPath()));
}

// How often the question was shown.
size_t Questions(const DialogRun& run) {
  const std::string log = run.launcher->DialogLog();
  size_t count = 0;
  for (size_t at = log.find("Question\tReally quit?"); at != std::string::npos;
       at = log.find("Question\tReally quit?", at + 1))
    ++count;
  return count;
}

TEST(ConfirmQuit, CheckBoxStoresAtOnceAndYesAsksTheClientToClose) {
  DialogRun run;
  ASSERT_NO_FATAL_FAILURE(run.Start());
  run.Command("send 32");
  unsigned long w = run.Window("Question");
  ASSERT_NE(w, 0u) << run.launcher->DialogLog();
  EXPECT_EQ(Questions(run), 1u) << run.launcher->DialogLog();
  // The window manager's view: movable and closable, above, over the splash.
  EXPECT_EQ(run.MotifFunctions(w), kMoveAndClose) << run.Property(w, "_MOTIF_WM_HINTS");
  run.ExpectAboveTheSplash(w);
  ASSERT_NO_FATAL_FAILURE(run.ExpectOnTopThroughARepaint(w));

  // A second request while it is open opens no second one, also after a
  // log-out and log-in. Those two come first: the link's reader takes them
  // at once, while the request waits for the UI thread, which would see the
  // client logged out between them and ask it to close without a question.
  run.Command("send 5");
  run.Command("send 4");
  run.Command("send 32");
  // Handled before the box is ticked: a request that comes after the tick
  // rightly asks the client to close at once, without a question.
  ASSERT_NO_FATAL_FAILURE(run.WaitForEarlierMessages());
  ASSERT_TRUE(run.Viewable(w));
  EXPECT_EQ(Questions(run), 1u) << run.launcher->DialogLog();

  // From No (the default), the focus goes to Yes and then to the check box;
  // space ticks it.
  ASSERT_TRUE(run.Key(w, "Tab"));
  ASSERT_TRUE(run.Key(w, "Tab"));
  ASSERT_TRUE(run.Key(w, "space"));
  EXPECT_TRUE(harness::WaitUntil([&] { return ConfirmQuitPreference(run) == "confirm_quit=0\n"; }, 20000))
      << ConfirmQuitPreference(run);
  ASSERT_TRUE(run.Key(w, "space"));
  EXPECT_TRUE(harness::WaitUntil([&] { return ConfirmQuitPreference(run) == "confirm_quit=1\n"; }, 20000))
      << ConfirmQuitPreference(run);

  // Yes: the dialog is gone for the client, then the client is asked to close.
  const size_t before = run.Frames().size();
  ASSERT_TRUE(run.Key(w, "shift+Tab"));
  ASSERT_TRUE(run.Key(w, "space"));
  ASSERT_TRUE(run.WaitForFrame(kCloseRequest)) << run.Frames().size();
  const std::vector<int> types = run.TypesSince(before);
  ASSERT_GE(types.size(), 2u);
  EXPECT_EQ(types[0], kWindowGone);
  EXPECT_EQ(types.back(), kCloseRequest);
  // The client ends on the close request, and the launcher with it.
  EXPECT_EQ(run.launcher->WaitForExit(60000), 0);
  EXPECT_EQ(Questions(run), 1u) << run.launcher->DialogLog();
}

TEST(ConfirmQuit, SwitchedOffTheClientIsAskedAtOnce) {
  DialogRun run;
  ASSERT_NO_FATAL_FAILURE(run.Start("confirm_quit=0\n"));
  run.Command("send 32");
  ASSERT_TRUE(run.WaitForFrame(kCloseRequest));
  EXPECT_TRUE(run.FramesOf(kWindowGone).empty());
  EXPECT_EQ(run.launcher->WaitForExit(60000), 0);
  EXPECT_EQ(run.launcher->DialogLog().find("Question"), std::string::npos) << run.launcher->DialogLog();
}

}  // namespace
