// Handing calls to the UI thread: copies of the arguments, the call runs on
// the main thread, window calls drop themselves when the window is gone, and
// nothing is queued without an application object.
#include <atomic>
#include <chrono>
#include <cstring>
#include <thread>

#include <gtest/gtest.h>
#include <wx/evtloop.h>
#include <wx/frame.h>
#include <wx/init.h>

#include "foundation/ui_call.h"

namespace {

struct Seen {
  int calls = 0;
  bool onMain = false;
  String text;
  String other;
  int number = 0;
};
Seen seen;

void Record(const char* text, const String& other, int number) {
  if (HandOffToUiThread(&Record, text, other, number)) return;
  seen.calls++;
  seen.onMain = IsMainThread();
  seen.text = text;
  seen.other = other;
  seen.number = number;
}

class ProbeFrame : public wxFrame {
 public:
  ProbeFrame() : wxFrame(nullptr, wxID_ANY, "probe") {}
  void Mark(const String& text) {
    calls++;
    last = text;
    onMain = IsMainThread();
  }
  int calls = 0;
  bool onMain = false;
  String last;
};

// Runs the toolkit's pending work until done() or a generous time-out.
template <typename Pred>
bool PumpUntil(Pred done) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    wxTheApp->ProcessPendingEvents();
    wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
    wxMilliSleep(2);
  }
  return true;
}

// A few more turns, for calls that must not arrive.
void PumpAWhile() {
  for (int i = 0; i < 20; ++i) {
    wxTheApp->ProcessPendingEvents();
    wxEventLoopBase::GetActive()->YieldFor(wxEVT_CATEGORY_ALL);
    wxMilliSleep(2);
  }
}

}  // namespace

TEST(UiCall, OnTheUiThreadTheWorkIsDoneInPlace) {
  seen = {};
  Record("here", "b", 1);
  EXPECT_EQ(seen.calls, 1);
  EXPECT_TRUE(seen.onMain);
  PumpAWhile();
  EXPECT_EQ(seen.calls, 1);  // nothing was queued as well
}

TEST(UiCall, OffTheUiThreadACopyOfTheCallRunsOnTheUiThread) {
  seen = {};
  std::thread([] {
    char buffer[32];
    std::strcpy(buffer, "original");
    String other = "other";
    Record(buffer, other, 7);
    EXPECT_EQ(seen.calls, 0);  // queued, not run here
    std::strcpy(buffer, "CLOBBERED");
    other = "changed";
  }).join();
  ASSERT_TRUE(PumpUntil([] { return seen.calls > 0; }));
  EXPECT_EQ(seen.calls, 1);
  EXPECT_TRUE(seen.onMain);
  EXPECT_EQ(seen.text, "original");
  EXPECT_EQ(seen.other, "other");
  EXPECT_EQ(seen.number, 7);
}

TEST(UiCall, WindowCallRunsWhileTheWindowLives) {
  auto* frame = new ProbeFrame;
  std::thread([frame] { EXPECT_TRUE(HandOffToWindow(frame, &ProbeFrame::Mark, "from worker")); }).join();
  ASSERT_TRUE(PumpUntil([frame] { return frame->calls > 0; }));
  EXPECT_TRUE(frame->onMain);
  EXPECT_EQ(frame->last, "from worker");
  EXPECT_FALSE(HandOffToWindow(frame, &ProbeFrame::Mark, "on ui"));  // on the UI thread: work in place
  delete frame;
}

TEST(UiCall, WindowCallIsDroppedWhenTheWindowIsGone) {
  static std::atomic<int> marks{0};
  struct Counting : ProbeFrame {
    void Count(int) { marks++; }
  };

  // Deleted outright before the call runs.
  auto* deleted = new Counting;
  std::thread([deleted] { PostToWindow(deleted, &Counting::Count, 1); }).join();
  delete deleted;

  // Scheduled for deletion (Destroy) before the call runs.
  auto* destroyed = new Counting;
  std::thread([destroyed] { PostToWindow(destroyed, &Counting::Count, 2); }).join();
  destroyed->Destroy();

  // A live window posted after both: once its call has run, the others had their turn.
  auto* live = new ProbeFrame;
  std::thread([live] { PostToWindow(live, &ProbeFrame::Mark, String("last")); }).join();
  ASSERT_TRUE(PumpUntil([live] { return live->calls > 0; }));
  PumpAWhile();
  EXPECT_EQ(marks.load(), 0);
  delete live;
}

TEST(UiCall, NothingIsQueuedWithoutAnApplication) {
  wxAppConsole* app = wxTheApp;
  wxApp::SetInstance(nullptr);
  seen = {};
  bool posted = true;
  bool handedOff = false;
  std::thread([&] {
    posted = PostToUiThread(&Record, "x", String("y"), 1);
    handedOff = HandOffToUiThread(&Record, "x", String("y"), 1);  // still returns: the caller must not work off-thread
  }).join();
  wxApp::SetInstance(app);
  EXPECT_FALSE(posted);
  EXPECT_TRUE(handedOff);
  PumpAWhile();
  EXPECT_EQ(seen.calls, 0);
}

// Under LeakSanitizer: the toolkit's system libraries keep a few blocks for
// the life of the process, which are not leaks of ours.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libdbus-1.so\nleak:libglib-2.0.so\nleak:libgobject-2.0.so\nleak:libgtk-3.so\n"
         "leak:libgdk-3.so\nleak:libfontconfig.so\nleak:libpango\n";
}

int main(int argc, char** argv) {
  testing::InitGoogleTest(&argc, argv);
  if (GTEST_FLAG_GET(list_tests)) return RUN_ALL_TESTS();  // test discovery runs without a display
  wxApp::SetInstance(new wxApp);
  if (!wxEntryStart(argc, argv) || !wxTheApp->CallOnInit()) {
    std::fprintf(stderr, "cannot start the toolkit (no display?)\n");
    return 1;
  }
  int result;
  {
    wxEventLoop loop;
    wxEventLoopActivator active(&loop);
    result = RUN_ALL_TESTS();
  }
  wxTheApp->OnExit();
  wxEntryCleanup();
  return result;
}
