// The wake latch over a real pipe: each way its wait ends.
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/wake_latch.h"

#include "tests/support/eventually.h"

namespace {

TEST(WakeLatch, TheWaitEndsForTheDescriptorTheLatchOrTheTime) {
  struct Case {
    const char* what;
    bool watchPipe;   // wait on the pipe's read end (else on the latch alone)
    bool dataBefore;  // a byte is in the pipe before the wait
    bool setBefore;   // the latch is set before the wait
    bool setDuring;   // another thread sets it while the wait sleeps
    int timeoutMs;
    int wantPolled;  // > 0, or 0 when the time ran out
    short wantRevents;
  };
  const Case cases[] = {
      {"data on the descriptor", true, true, false, false, -1, 1, POLLIN},
      {"set before the wait is not lost", true, false, true, false, -1, 1, 0},
      {"set while the wait sleeps, no limit", true, false, false, true, -1, 1, 0},
      {"the latch alone, set while it sleeps", false, false, false, true, -1, 1, 0},
      {"a look without waiting finds nothing", true, false, false, false, 0, 0, 0},
      {"the time runs out", false, false, false, false, 5, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WakeLatch latch;
    ASSERT_GE(latch.Fd(), 0);
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    if (c.dataBefore) {
      ASSERT_EQ(write(ends[1], "x", 1), 1);
    }
    if (c.setBefore) latch.Set();
    std::atomic<bool> waiting{false};
    std::thread setter;
    if (c.setDuring) {
      setter = std::thread([&] {
        while (!waiting.load()) std::this_thread::yield();
        latch.Set();
      });
    }
    waiting = true;
    short revents = -1;
    const int polled = latch.WaitForEventOrSet(c.watchPipe ? ends[0] : -1, POLLIN, c.timeoutMs, &revents);
    if (setter.joinable()) setter.join();
    EXPECT_EQ(polled > 0 ? 1 : polled, c.wantPolled);
    EXPECT_EQ(revents, c.wantRevents);
    close(ends[0]);
    close(ends[1]);
  }
}

TEST(WakeLatch, WithoutADescriptorAnUnlimitedWaitStillLooksAgain) {
  // In a child whose descriptor limit leaves none to give, the latch has no
  // descriptor: a wait without a limit, on a silent pipe or on nothing, must
  // still return within the look period, or its caller would never see its
  // own flags again (the child would hang until the test kills it).
  int ends[2];
  ASSERT_EQ(pipe(ends), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    const int lowest = dup(0);
    if (lowest < 0) _exit(10);
    close(lowest);
    const struct rlimit none = {static_cast<rlim_t>(lowest), static_cast<rlim_t>(lowest)};
    if (setrlimit(RLIMIT_NOFILE, &none) != 0) _exit(11);
    WakeLatch latch;
    if (latch.Fd() != -1) _exit(12);
    for (int fd : {ends[0], -1}) {
      short revents = -1;
      if (latch.WaitForEventOrSet(fd, POLLIN, -1, &revents) != 0 || revents != 0) _exit(13);
    }
    _exit(0);
  }
  int status = -1;
  const bool ended = Eventually(60000, [&] { return waitpid(child, &status, WNOHANG) == child; });
  if (!ended) {
    kill(child, SIGKILL);
    waitpid(child, &status, 0);
  }
  close(ends[0]);
  close(ends[1]);
  ASSERT_TRUE(ended) << "an unlatched wait without a limit did not come back";
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
}

}  // namespace
