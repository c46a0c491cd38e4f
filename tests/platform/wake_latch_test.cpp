// The wake latch over a real pipe: each way its wait ends.
#include <poll.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include <gtest/gtest.h>

#include "platform/wake_latch.h"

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

}  // namespace
