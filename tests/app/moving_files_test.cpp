// The client's folder-move reports over a real client link: the moving-files
// window (found by pid and size: it has no title) as the window system sees
// it, when it goes, what it tells the client, the error boxes' texts, and
// the quits and options refused while moves are incomplete.
#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>

#include <gtest/gtest.h>

#include "tests/app/dialog_kit.h"

using dialogs::DialogRun;

namespace {

constexpr int kWindowGone = 31;
constexpr int kCloseRequest = 11;

using dialogs::Begin;
using dialogs::Finished;
using dialogs::Queued;
using dialogs::Started;
using dialogs::Str;
using dialogs::U16;

// The visible untitled window of the launcher about the dialog's size.
unsigned long MovingWindow(DialogRun& run, int timeoutMs = 30000) {
  unsigned long found = 0;
  Eventually(timeoutMs, [&] {
    ToolResult r = RunTool(run.display, {"xdotool", "search", "--all", "--onlyvisible", "--pid",
                                         std::to_string(run.launcher->Pid()), "--name", "^$"});
    std::istringstream ids(r.out);
    unsigned long id;
    while (ids >> id) {
      WindowGeometry g;
      if (GetWindowGeometry(run.display, id, g) && g.width >= 341 && g.width < 600 && g.height < 200) {
        found = id;
        return true;
      }
    }
    return false;
  });
  return found;
}

std::string Strerror(int number) {
  return CommandOutput("python3 -c 'import os; print(os.strerror(" + std::to_string(number) + "), end=\"\")'");
}

TEST(MovingFiles, BatchesWindowAndWhatTheClientIsTold) {
  DialogRun run;
  // Not logged in: a quit request goes to the client without a question.
  ASSERT_NO_FATAL_FAILURE(run.Start("", false));

  // Three started and queued: the window is up, above the game, over the
  // splash, without a close function; a close request leaves it.
  run.Command(Begin());
  for (const char* f : {"a", "b", "c"}) run.Command(Started(std::string("/old/") + f, std::string("/new/") + f));
  run.Command(Queued());
  unsigned long w = MovingWindow(run);
  ASSERT_NE(w, 0u) << run.launcher->DialogLog();
  EXPECT_NE(run.launcher->DialogLog().find("\tkvr_moving_files"), std::string::npos) << run.launcher->DialogLog();
  run.ExpectAboveTheSplash(w);
  const std::string state = run.Property(w, "_NET_WM_STATE");
  EXPECT_NE(state.find("_NET_WM_STATE_SKIP_TASKBAR"), std::string::npos) << state;
  const std::string hints = run.Property(w, "_MOTIF_WM_HINTS");
  EXPECT_NE(hints.find("0x3, 0x4, 0x0"), std::string::npos) << hints;  // flags, functions: move only, no decorations
  ASSERT_TRUE(run.CloseBox(w));

  // A quit request while moves are incomplete gets no close request.
  run.Command("send 32");
  run.Command(Finished(0, "/old/a", "/new/a"));
  run.Command(Finished(0, "/old/b", "/new/b"));
  // The options are refused with the built-in text.
  run.Command("send 27");
  ASSERT_TRUE(
      harness::WaitUntil([&] { return run.launcher->DialogLog().find("Please wait") != std::string::npos; }, 30000))
      << run.launcher->DialogLog();
  EXPECT_EQ(MovingWindow(run, 0), w);  // still up after the close request
  const size_t gone = run.FramesOf(kWindowGone).size();
  run.Command(Finished(0, "/old/c", "/new/c"));  // the third result closes it
  ASSERT_TRUE(run.Gone(w));
  ASSERT_TRUE(run.WaitForFrame(kWindowGone, gone + 1));
  EXPECT_EQ(run.FramesOf(kWindowGone).back().payloadHex, "00");
  EXPECT_TRUE(run.FramesOf(kCloseRequest).empty());

  // A report after the batch closed opens nothing.
  run.Command(Started("/old/late", "/new/late"));

  // A second batch: a failure (its box over the window), a move error of
  // each kind, then an unmatched success after all are queued closes it.
  run.Command(Begin());
  run.Command(Started("/x/a/b/data.bin", "/y/data.bin"));
  run.Command(Started("/x/two", "/y/two"));
  ASSERT_TRUE(harness::WaitUntil(
      [&] { return run.launcher->DialogLog().rfind("\tkvr_moving_files") > run.launcher->DialogLog().find("Please"); },
      30000));
  const size_t goneBefore = run.FramesOf(kWindowGone).size();
  run.Command(Finished(13, "/x/a/b/data.bin", "/y/data.bin"));
  run.Command("send 15 01" + U16(28) + Str("/s/f") + Str("/d/f"));
  run.Command("send 15 00" + Str("disk gone"));
  run.Command("send 15 07");
  run.Command(Queued());
  run.Command(Finished(0, "/x/unknown", "/y/unknown"));
  // Gone: the client is told (the boxes over it make the window itself
  // hard to single out).
  ASSERT_TRUE(run.WaitForFrame(kWindowGone, goneBefore + 1));

  // The boxes' texts; the key stands for a missing localised text.
  const std::string failed = "kvr_cannot_move_file  " + Strerror(13) + "  kvr_retry_move_at_exit";
  const std::string toFile = "kvr_cannot_move_file_to_file  " + Strerror(28);
  for (const std::string& text : {failed, toFile, std::string("Error: disk gone")}) {
    EXPECT_TRUE(harness::WaitUntil([&] { return run.launcher->DialogLog().find(text) != std::string::npos; }, 30000))
        << text << "\n"
        << run.launcher->DialogLog();
  }

  // With nothing incomplete, the quit request reaches the client.
  EXPECT_TRUE(run.FramesOf(kCloseRequest).empty());
  run.Command("send 32");
  EXPECT_TRUE(run.WaitForFrame(kCloseRequest));
}

// At exit the launcher carries out the moves not reported done, failed and
// unfinished, in the order they were announced; a reported success is left.
TEST(MovingFiles, PendingMovesAreCarriedOutAtExit) {
  DialogRun run;
  ASSERT_NO_FATAL_FAILURE(run.Start("", false));
  const std::string from = run.home + "/from", to = run.home + "/to";
  ASSERT_EQ(mkdir(from.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(to.c_str(), 0755), 0);
  for (const char* f : {"one", "two", "three"}) ASSERT_TRUE(WriteTestFile(from + "/" + f, f));
  run.Command(Begin());
  run.Command(Started(from + "/one", to + "/same"));
  run.Command(Started(from + "/two", to + "/same"));
  run.Command(Started(from + "/three", to + "/three"));
  run.Command(Finished(13, from + "/one", to + "/same"));
  run.Command(Finished(0, from + "/three", to + "/three"));
  ASSERT_TRUE(harness::WaitUntil(
      [&] { return run.launcher->DialogLog().find("kvr_retry_move_at_exit") != std::string::npos; }, 30000))
      << run.launcher->DialogLog();
  ASSERT_TRUE(harness::WaitUntil([&] { return run.launcher->CloseErrorBoxes(); }, 30000));
  run.Command("exit 0");
  const int status = run.launcher->CloseErrorAndWait(120000);
  ASSERT_NE(status, -1) << "the launcher did not end";
  const std::string judge =
      "import os, sys\nf, t = sys.argv[1], sys.argv[2]\n"
      "assert not os.path.exists(f + '/one') and not os.path.exists(f + '/two'), 'sources gone'\n"
      "assert open(t + '/same').read() == 'two', 'the later move replaced the earlier one'\n"
      "assert os.path.exists(f + '/three') and not os.path.exists(t + '/three'), 'a reported move is left'\n";
  EXPECT_EQ(
      std::system(
          ("python3 -c " + dialogs::Quote(judge) + " " + dialogs::Quote(from) + " " + dialogs::Quote(to)).c_str()),
      0)
      << "exit status " << status;
}

// A client that reports whole batches faster than windows can come and go
// (20,000 in about a second, in a loop), and then the system's quit while
// the launcher may still have them queued: it ends within seconds, and at
// exit it carries out only the move that the last batch left unfinished.
TEST(MovingFiles, QuitAfterABurstOfBatches) {
  constexpr int kBatches = 20000;
  constexpr int kEndBoundMs = 15000;  // a bound of this test; the burst's own figures are benchmarked
  DialogRun run;
  ASSERT_NO_FATAL_FAILURE(run.Start("", false));
  const std::string from = run.home + "/from", to = run.home + "/to";
  ASSERT_EQ(mkdir(from.c_str(), 0755), 0);
  ASSERT_EQ(mkdir(to.c_str(), 0755), 0);
  ASSERT_TRUE(WriteTestFile(from + "/done", "done"));
  ASSERT_TRUE(WriteTestFile(from + "/left", "left"));
  const std::string batch = run.home + "/batch.txt";
  ASSERT_TRUE(WriteTestFile(batch, Begin() + "\n" + Started(from + "/done", to + "/done") + "\n" + Queued() + "\n" +
                                       Finished(0, from + "/done", to + "/done") + "\n"));
  const std::string last = run.home + "/last.txt";
  ASSERT_TRUE(WriteTestFile(last, Begin() + "\n" + Started(from + "/left", to + "/left") + "\n" + Queued() + "\n"));
  run.Command("script " + batch + " " + std::to_string(kBatches));
  run.Command("script " + last + " 1");
  // The client has written it all (the launcher may not have handled it).
  ASSERT_TRUE(harness::WaitUntil(
      [&] { return harness::ReadFile(run.home + "/client/done.log").find("script " + last) != std::string::npos; },
      120000));
  run.launcher->Signal(SIGTERM);
  const int status = run.launcher->WaitForExit(kEndBoundMs);
  ASSERT_EQ(status, 0) << "the launcher did not end within " << kEndBoundMs << " ms of the quit";
  const std::string judge =
      "import os, sys\nf, t = sys.argv[1], sys.argv[2]\n"
      "assert open(f + '/done').read() == 'done' and not os.path.exists(t + '/done'), 'a finished move was redone'\n"
      "assert not os.path.exists(f + '/left') and open(t + '/left').read() == 'left', 'the unfinished move is left'\n";
  EXPECT_EQ(
      std::system(
          ("python3 -c " + dialogs::Quote(judge) + " " + dialogs::Quote(from) + " " + dialogs::Quote(to)).c_str()),
      0);
}

// A failure box is modal: the reports queued behind it run inside its loop,
// and the launcher may have to end while it is up. Each way of ending leaves
// the box first and exits with the status the end brings (never a crash).
struct EndUnderABox {
  const char* name;
  bool newBatch;    // a new batch's reports run under the box first
  const char* end;  // a client command, or "SIGTERM"
  int wantStatus;
};

void PrintTo(const EndUnderABox& c, std::ostream* out) { *out << c.name; }

class EndingWhileAFailureBoxIsOpen : public ::testing::TestWithParam<EndUnderABox> {};

TEST_P(EndingWhileAFailureBoxIsOpen, EndsCleanly) {
  const EndUnderABox& c = GetParam();
  DialogRun run;
  ASSERT_NO_FATAL_FAILURE(run.Start("", false));
  auto movingDialogs = [&] {
    const std::string log = run.launcher->DialogLog();
    size_t n = 0;
    for (size_t at = log.find("\tkvr_moving_files"); at != std::string::npos;
         at = log.find("\tkvr_moving_files", at + 1))
      ++n;
    return n;
  };
  // A batch that ends with a failure: its window closes and the box opens.
  run.Command(Begin());
  run.Command(Started(run.home + "/none/a", run.home + "/new/a"));
  run.Command(Queued());
  run.Command(Finished(13, run.home + "/none/a", run.home + "/new/a"));
  ASSERT_NE(run.Window("Error"), 0u) << run.launcher->DialogLog();
  if (c.newBatch) {
    run.Command(Begin());
    run.Command(Started(run.home + "/none/b", run.home + "/new/b"));
    run.Command(Started(run.home + "/none/c", run.home + "/new/c"));
    run.Command(Finished(0, run.home + "/none/b", run.home + "/new/b"));
    ASSERT_TRUE(harness::WaitUntil([&] { return movingDialogs() == 2; }, 30000)) << run.launcher->DialogLog();
    EXPECT_NE(MovingWindow(run), 0u);
  }
  if (std::string(c.end) == "SIGTERM") {
    run.launcher->Signal(SIGTERM);
  } else {
    run.Command(c.end);
  }
  EXPECT_EQ(run.launcher->WaitForExit(120000), c.wantStatus) << run.launcher->DialogLog();
}

INSTANTIATE_TEST_SUITE_P(MovingFiles, EndingWhileAFailureBoxIsOpen,
                         ::testing::Values(EndUnderABox{"ClientEnds", true, "exit 7", 7},
                                           EndUnderABox{"ClientAsksToQuit", false, "send 32", 0},
                                           EndUnderABox{"SystemAsksToQuit", false, "SIGTERM", 0}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
