// The download worker's frame: the pending state, the link hand-over, the
// address wait, the URL state, the update decision, and the shutdown of a
// running worker (stalled download, open update question).
#include <atomic>
#include <cerrno>
#include <chrono>

#include <gtest/gtest.h>

#include "foundation/http_global.h"
#include "foundation/thread.h"

#include "launcher/builtin_texts.h"
#include "launcher/download_worker.h"
#include "launcher/error_reporting.h"

#include "tests/support/content_server.h"
#include "tests/support/eventually.h"
#include "tests/support/recording_ui.h"
#include "tests/support/thread_start_failure.h"

namespace {

class DownloadWorkerTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { InitHttpGlobal(); }
  RecordingUi ui;

  static void StepUntilLeft(DownloadWorker& w, std::initializer_list<WorkerState> states, int timeoutMs) {
    auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    auto in = [&] {
      for (WorkerState s : states) {
        if (w.EffectiveState() == s) return true;
      }
      return false;
    };
    while (in() && std::chrono::steady_clock::now() < until) w.Step();
  }
};

TEST_F(DownloadWorkerTest, PendingStateIsTakenOverAtTheNextStep) {
  DownloadWorker w(nullptr);
  w.SetState(WorkerState::TrackClientDownload);
  w.SetPendingState(WorkerState::Stopped);
  EXPECT_EQ(w.EffectiveState(), WorkerState::Stopped);
  w.Step();
  EXPECT_EQ(w.GetState(), WorkerState::Stopped);
  EXPECT_EQ(w.GetPendingState(), WorkerState::None);
  // The tasks' hand-over never overwrites a stop.
  EXPECT_FALSE(w.AdvanceState(WorkerState::TrackClientDownload, WorkerState::ClientReady));
  EXPECT_EQ(w.GetState(), WorkerState::Stopped);
}

TEST_F(DownloadWorkerTest, LinkIsTakenOnlyUntilTheAddressIsSettled) {
  struct Case {
    WorkerState state;
    WorkerState pending;
    bool taken;
    WorkerState pendingAfter;
  };
  const Case cases[] = {
      {WorkerState::LoadPreferences, WorkerState::None, true, WorkerState::None},
      {WorkerState::WaitForConfigUri, WorkerState::None, true, WorkerState::BuildConfigUrl},
      {WorkerState::WaitForConfigUri, WorkerState::Stopped, false, WorkerState::Stopped},  // a stop survives
      {WorkerState::BuildConfigUrl, WorkerState::None, false, WorkerState::None},
      {WorkerState::PollConfigDownload, WorkerState::None, false, WorkerState::None},
      {WorkerState::Stopped, WorkerState::None, false, WorkerState::None},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.state));
    DownloadWorker w(nullptr);
    w.SetState(c.state);
    w.SetPendingState(c.pending);
    EXPECT_EQ(w.TryHandOverConfigUri("vt-launch://h/c"), c.taken);
    EXPECT_EQ(w.GetPendingState(), c.pendingAfter);
    EXPECT_EQ(w.ConfigUriSlot(), c.taken ? "vt-launch://h/c" : "");
  }
}

TEST_F(DownloadWorkerTest, LinkDuringTheWaitBuildsTheUrlUnexpandedQueryKept) {
  DownloadWorker w(nullptr);
  w.SetState(WorkerState::WaitForConfigUri);
  w.Step();  // first look: starts the 5 s wait
  EXPECT_EQ(w.GetState(), WorkerState::WaitForConfigUri);
  EXPECT_NE(w.configUriDeadline, 0);
  ASSERT_TRUE(w.TryHandOverConfigUri("vt-launch://h/c?p=$(k:v)&x=1"));
  w.Step();  // takes the pending 3 and builds the URL
  EXPECT_EQ(w.GetState(), WorkerState::StartConfigDownload);
  EXPECT_EQ(w.configUrl, "http://h/c?p=v&x=1&binaryType=3");
  EXPECT_EQ(w.binaryType, 3);
  ASSERT_EQ(w.uriQuery.size(), 2u);
  EXPECT_EQ(w.uriQuery[0], (UrlQueryPair{"p", "$(k:v)"}));
  EXPECT_EQ(w.uriQuery[1], (UrlQueryPair{"x", "1"}));
}

TEST_F(DownloadWorkerTest, NoAddressAfterTheWaitStopsTheWorker) {
  DownloadWorker w(nullptr);
  w.SetState(WorkerState::WaitForConfigUri);
  auto start = std::chrono::steady_clock::now();
  StepUntilLeft(w, {WorkerState::WaitForConfigUri}, 30000);
  auto waited = std::chrono::steady_clock::now() - start;
  EXPECT_GE(waited, std::chrono::seconds(4));
  EXPECT_LT(waited, std::chrono::seconds(20));  // loose: a loaded machine steps slowly
  EXPECT_EQ(w.GetState(), WorkerState::BuildConfigUrl);
  w.Step();  // no bundle default in a test: error 2 stops the worker
  EXPECT_EQ(w.GetPendingState(), WorkerState::Stopped);
}

TEST(DownloadWorkerVersion, NewerLaunchersNeedAnUpdate) {
  const struct {
    int32_t version, sub;
    bool update;
  } cases[] = {{0, 0, false},  {223, 9, false}, {224, 0, false}, {224, 1, false},
               {224, 2, true}, {225, 0, true},  {300, 0, true}};
  for (const auto& c : cases) {
    EXPECT_EQ(DownloadWorker::NeedsSelfUpdate(c.version, c.sub), c.update) << c.version << "/" << c.sub;
  }
}

TEST_F(DownloadWorkerTest, ThreadEndsWhenTheSplashIsGone) {
  DownloadWorker w(nullptr);
  ui.splashExists = false;
  ASSERT_TRUE(w.Start());
  w.Shutdown();
  EXPECT_EQ(w.GetState(), WorkerState::Stopped);
  EXPECT_FALSE(w.thread.joinable());
}

TEST_F(DownloadWorkerTest, AThreadThatCannotStartIsReportedAndStopsTheWorker) {
  ErrorRecord earlier;
  TakePendingError(earlier);
  DownloadWorker w(nullptr);
  bool started = true;
  {
    ThreadStartsFail noThreads;
    ASSERT_TRUE(noThreads.Active());
    started = w.Start();
  }
  EXPECT_FALSE(started);
  EXPECT_FALSE(w.thread.joinable());
  EXPECT_EQ(w.GetPendingState(), WorkerState::Stopped);
  ErrorRecord r;
  ASSERT_TRUE(TakePendingError(r));
  EXPECT_EQ(r.code, static_cast<uint32_t>(ErrorCode::ClientDownload));
  EXPECT_EQ(r.key, BuiltinText(BuiltinTextId::LoadingConfiguration));
  EXPECT_EQ(r.errnoValue, EAGAIN);
}

TEST_F(DownloadWorkerTest, ShutdownDuringAStalledDownloadReturnsQuickly) {
  ContentServer server;
  ASSERT_TRUE(server.StartWithRoutes("{\"routes\": {\"/stall\": {\"status\": 200, \"body\": \"x\", \"delay\": 60}}}"));
  DownloadWorker w(nullptr);
  w.ConfigUriSlot() = server.Url("/stall");
  ASSERT_TRUE(w.Start());
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (server.CountRequests("/stall") == 0 && std::chrono::steady_clock::now() < until) SleepMs(20);
  ASSERT_EQ(server.CountRequests("/stall"), 1);
  auto start = std::chrono::steady_clock::now();
  w.Shutdown();
  // Well before the server's 60 s delay ends.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  EXPECT_EQ(w.GetState(), WorkerState::Stopped);
  EXPECT_EQ(w.configAttempts, 1);
}

TEST_F(DownloadWorkerTest, WithoutFallbackPeriodsTheWorkerIsWokenByEachEnd) {
  // The waits' fallback periods off: a request's end that did not wake the
  // worker, or a loop's end that did not wake Shutdown, would now hang the
  // test (its bound, or the suite's time-out for Shutdown) instead of
  // slowing it by half a second or two.
  ContentServer server;
  ASSERT_TRUE(
      server.StartWithRoutes("{\"routes\": {\"/config\": {\"status\": 200, \"headers\": {\"Content-Type\": "
                             "\"text/plain; charset=ISO-8859-1\"}, \"body\": \"binary_name=kvr\\nbinary_count=0\\n\"}, "
                             "\"/stall\": {\"status\": 200, \"body\": \"x\", \"delay\": 60}}}"));
  for (const char* path : {"/config", "/stall"}) {
    SCOPED_TRACE(path);
    DownloadWorker w(nullptr);
    w.waitFallback = std::chrono::hours(1);
    w.stopLimit = std::chrono::hours(1);
    w.ConfigUriSlot() = server.Url(path);
    ASSERT_TRUE(w.Start());
    if (String(path) == "/config") {
      // The answer's end wakes the worker, which reports error 4 and stops.
      EXPECT_TRUE(Eventually(60000, [&] { return w.GetState() == WorkerState::Stopped; }));
      ErrorRecord r;
      EXPECT_TRUE(TakePendingError(r));
    } else {
      ASSERT_TRUE(Eventually(60000, [&] { return server.CountRequests(path) == 1; }));
    }
    // Aborted, the stalled request's end wakes the worker; its loop's end
    // wakes Shutdown.
    w.Shutdown();
    EXPECT_EQ(w.GetState(), WorkerState::Stopped);
  }
}

TEST_F(DownloadWorkerTest, ShutdownAnswersAnOpenUpdateQuestionNo) {
  DownloadWorker w(nullptr);
  w.SetState(WorkerState::AskForUpdate);
  ASSERT_TRUE(w.Start());
  auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (ui.updateQuestions == 0 && std::chrono::steady_clock::now() < until) SleepMs(5);
  ASSERT_EQ(ui.updateQuestions.load(), 1);
  w.Shutdown();  // would hang if the worker's wait did not end on quit
  EXPECT_EQ(w.updateAnswer.answer, UpdateAnswer::kDecline);
  EXPECT_EQ(w.GetState(), WorkerState::Stopped);
}

TEST_F(DownloadWorkerTest, AnAnswerGivenBeforeTheWaitIsNotLost) {
  DownloadWorker w(nullptr);
  w.SetState(WorkerState::AskForUpdate);
  w.updateAnswer.Give(UpdateAnswer::kInstall);
  w.updateAnswer.Give(UpdateAnswer::kDecline);  // the first answer stays
  w.Step();
  EXPECT_EQ(w.GetState(), WorkerState::StartUpdateDownload);
}

}  // namespace
